import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import "common"

// The settings window, one tab per section. The devices tab tests the
// camera, the microphone and the speaker; its tests start when their
// device tab is chosen, and the device test page saves which devices are on
// when it is made and puts them back when the window closes (the window
// goes with its page). The other sections are page files loaded while
// their tab is chosen.
Window {
    id: settings
    objectName: "settingsWindow"
    title: qsTr("设置")
    width: Theme.settingsWidth
    height: Theme.settingsHeight
    color: Theme.background

    // The sections, in tab order. A section is its key, its tab's text and
    // its page file ("" for the devices, which the window holds itself).
    readonly property var sections: [
        { key: "devices", title: qsTr("设备"), source: "" },
        { key: "network", title: qsTr("网络"), source: "QLSettingsNetworkPage.qml" },
        { key: "share", title: qsTr("屏幕共享"), source: "QLSettingsSharePage.qml" },
        { key: "record", title: qsTr("录制"), source: "QLRecordOutputPage.qml" },
        { key: "storage", title: qsTr("存储"), source: "QLSettingsStoragePage.qml" },
        { key: "language", title: qsTr("语言"), source: "QLSettingsLanguagePage.qml" },
        { key: "log", title: qsTr("日志"), source: "QLSettingsLogPage.qml" },
        { key: "about", title: qsTr("关于"), source: "QLSettingsAboutPage.qml" }
    ]
    // The chosen section's key.
    property string section: "devices"
    // The chosen device test: "camera", "microphone", "speaker" or "".
    property string tab: ""
    readonly property var page: pageLoader.item
    readonly property var sectionPage: sectionLoader.item

    function sectionIndex(key) {
        for (var i = 0; i < sections.length; ++i)
            if (sections[i].key === key) return i
        return -1
    }
    function showSection(key) {
        var i = sectionIndex(key)
        if (i < 0) return false
        if (key !== "devices") leaveTests()
        section = key
        return true
    }
    function showTab(name) {
        showSection("devices")
        tab = name
        if (!page) return false
        if (name === "camera") return page.testCamera()
        if (name === "microphone") return page.testMicrophone()
        if (name === "speaker") return page.testSpeaker()
        page.stopTests()
        return false
    }
    function leaveTests() {
        tab = ""
        if (page) page.stopTests()
    }

    TabBar {
        id: sectionTabs
        objectName: "sectionTabs"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        currentIndex: settings.sectionIndex(settings.section)
        Repeater {
            model: settings.sections
            QLTabButton {
                objectName: "section_" + modelData.key
                text: modelData.title
                onClicked: settings.showSection(modelData.key)
            }
        }
    }

    Item {
        id: devices
        objectName: "devicesSection"
        anchors.top: sectionTabs.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: settings.section === "devices"

        Row {
            id: tabs
            objectName: "deviceTabs"
            x: Theme.spacingLarge
            y: Theme.spacingMedium
            spacing: Theme.spacingSmall
            Repeater {
                model: [["camera", qsTr("摄像头")], ["microphone", qsTr("麦克风")], ["speaker", qsTr("扬声器")]]
                delegate: QLButton {
                    objectName: "tab_" + modelData[0]
                    primary: settings.tab === modelData[0]
                    text: modelData[1]
                    onClicked: settings.showTab(modelData[0])
                }
            }
        }

        Loader {
            id: pageLoader
            objectName: "deviceTestLoader"
            x: Theme.spacingLarge
            anchors.top: tabs.bottom
            anchors.topMargin: Theme.spacingMedium
            source: "QLDeviceTestPage.qml"
            onStatusChanged: if (status === Loader.Error) console.warn("device test page failed to load")
        }
    }

    Loader {
        id: sectionLoader
        objectName: "sectionLoader"
        anchors.top: sectionTabs.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spacingHuge
        readonly property int index: settings.sectionIndex(settings.section)
        active: index >= 0 && settings.sections[index].source !== ""
        source: active ? settings.sections[index].source : ""
        onStatusChanged: if (status === Loader.Error) console.warn("settings page failed to load: " + source)
    }

    // Closing ends the tests and the window; the page restores the devices.
    // The window is destroyed with its close: a hidden settings window would
    // keep the devices it tests.
    onClosing: {
        close.accepted = false
        leaveTests()
        pageLoader.active = false
        settings.hide()
        settings.destroy()
    }
}
