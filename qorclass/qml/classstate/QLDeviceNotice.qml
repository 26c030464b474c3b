import QtQuick 2.15

// No microphone and speaker, or no camera: the class goes on; the notice
// says so and leads to the device settings.
Rectangle {
    id: notice
    objectName: "deviceNotice"
    property var connection: null
    property var settingsWindow: null
    visible: !!connection && connection.deviceNoticeVisible === true
    width: Math.min(parent ? parent.width - 48 : 720, 720)
    height: Math.max(48, noticeText.implicitHeight + 20)
    radius: 6
    color: "#37474f"
    z: 90

    function openSettings() {
        if (!settingsWindow) {
            var comp = Qt.createComponent("../QLSettingsWnd.qml")
            if (comp.status !== Component.Ready) {
                console.warn("settings window failed: " + comp.errorString())
                return null
            }
            settingsWindow = comp.createObject(notice)
            if (!settingsWindow) return null
        }
        settingsWindow.show()
        settingsWindow.raise()
        settingsWindow.requestActivate()
        settingsWindow.showTab(connection && connection.audioDeviceMissing ? "microphone" : "camera")
        return settingsWindow
    }

    Text {
        id: noticeText
        objectName: "deviceNoticeText"
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: settingsLink.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        color: "white"
        font.pixelSize: 13
        wrapMode: Text.WordWrap
        text: notice.connection ? notice.connection.deviceNoticeText : ""
    }
    Text {
        id: settingsLink
        objectName: "deviceSettingsLink"
        anchors.right: closeButton.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        color: "#90caf9"
        font.pixelSize: 13
        font.underline: true
        text: qsTr("设备设置")
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: notice.openSettings() }
    }
    Text {
        id: closeButton
        objectName: "deviceNoticeClose"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        color: "#cfd8dc"
        font.pixelSize: 13
        text: qsTr("知道了")
        MouseArea {
            anchors.fill: parent
            onClicked: if (notice.connection) notice.connection.dismissDeviceNotice()
        }
    }
}
