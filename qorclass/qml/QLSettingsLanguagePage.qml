import QtQuick 2.15
import "common"

// The settings window's language section: follow the system, or one of the
// languages the brand offers. The windows change language at once.
Column {
    id: language
    objectName: "languagePage"
    spacing: Theme.spacingLarge
    // -1 in the brand's list offers following the system; an empty list
    // offers everything.
    readonly property var offered: qlBrandConfig.isCustomLanguages ? qlBrandConfig.languageList : [-1, 0, 1]
    function offers(type) { return offered.indexOf(type) >= 0 }

    QLToggle {
        objectName: "autoLanguageToggle"
        visible: language.offers(-1)
        text: qsTr("跟随系统语言")
        checked: qlSettings.autoLanguage
        onToggled: qlSettings.autoLanguage = checked
    }
    Row {
        spacing: Theme.spacingMedium
        Repeater {
            model: [[0, "中文"], [1, "English"]]
            QLButton {
                objectName: "language_" + modelData[0]
                visible: language.offers(modelData[0])
                primary: qlSettings.languageType === modelData[0]
                enabled: !qlSettings.autoLanguage
                tip: qlSettings.autoLanguage ? qsTr("正在跟随系统语言") : ""
                text: modelData[1]
                onClicked: qlSettings.languageType = modelData[0]
            }
        }
    }
}
