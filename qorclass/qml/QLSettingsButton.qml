import QtQuick 2.15
import "common"

// The button that opens the settings window (one at a time; a second click
// brings it to the front).
QLIconButton {
    id: button
    objectName: "settingsButton"
    property var window: null
    glyph: Theme.icons.settings
    tip: qsTr("设置")

    function open() {
        if (!window) {
            var comp = Qt.createComponent("QLSettingsWnd.qml")
            if (comp.status !== Component.Ready) {
                console.warn("settings window failed: " + comp.errorString())
                return null
            }
            window = comp.createObject(button)
            if (!window) return null
        }
        window.show()
        window.raise()
        window.requestActivate()
        return window
    }
    onClicked: button.open()
}
