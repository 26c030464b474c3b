import QtQuick 2.15
import QtQuick.Window 2.15

// The settings window: its device tab tests the camera, the microphone and
// the speaker. The tests start when their tab is chosen; the device test
// page saves which devices are on when it is made and puts them back when
// the window closes (the window goes with its page).
Window {
    id: settings
    objectName: "settingsWindow"
    title: qsTr("设置")
    width: 672
    height: 552
    color: "#202124"
    // The chosen test tab: "camera", "microphone", "speaker" or "".
    property string tab: ""
    readonly property var page: pageLoader.item

    function showTab(name) {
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

    Row {
        id: tabs
        objectName: "deviceTabs"
        x: 16
        y: 12
        spacing: 8
        Repeater {
            model: [["camera", qsTr("摄像头")], ["microphone", qsTr("麦克风")], ["speaker", qsTr("扬声器")],
                    ["record", qsTr("录制")]]
            delegate: Rectangle {
                objectName: "tab_" + modelData[0]
                width: 104
                height: 32
                radius: 4
                color: settings.tab === modelData[0] ? "#1a73e8" : "#3c4043"
                Text { anchors.centerIn: parent; color: "white"; font.pixelSize: 14; text: modelData[1] }
                MouseArea { anchors.fill: parent; onClicked: settings.showTab(modelData[0]) }
            }
        }
    }

    Loader {
        id: pageLoader
        objectName: "deviceTestLoader"
        x: 16
        y: 56
        width: 640
        height: 480
        source: "QLDeviceTestPage.qml"
        visible: settings.tab !== "record"
        onStatusChanged: if (status === Loader.Error) console.warn("device test page failed to load")
    }
    Loader {
        objectName: "recordOutputLoader"
        anchors.fill: pageLoader
        active: settings.tab === "record"
        source: "QLRecordOutputPage.qml"
    }

    // Closing ends the tests and the window; the page restores the devices.
    // The close itself is declined and the window hidden and destroyed
    // instead: on an accepted close Qt looks for another visible window
    // that is not transient, and the client's windows are all transient for
    // the hidden root window, so Qt would take this for the last window
    // closed and the client would quit.
    onClosing: {
        close.accepted = false
        leaveTests()
        pageLoader.active = false
        settings.hide()
        settings.destroy()
    }
}
