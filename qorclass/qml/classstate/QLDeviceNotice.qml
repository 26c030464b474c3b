import QtQuick 2.15
import "../common"

// No microphone and speaker, or no camera: the class goes on; the notice
// says so and leads to the device settings.
Rectangle {
    id: notice
    objectName: "deviceNotice"
    property var connection: null
    property var settingsWindow: null
    visible: !!connection && connection.deviceNoticeVisible === true
    width: Math.min(parent ? parent.width - 2 * Theme.spacingHuge : Theme.bannerWidth, Theme.bannerWidth)
    height: Math.max(Theme.rowHeight, noticeText.implicitHeight + 2 * Theme.spacingMedium)
    radius: Theme.radiusMedium
    color: Theme.stageRaised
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

    QLText {
        id: noticeText
        objectName: "deviceNoticeText"
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacingLarge
        anchors.right: settingsLink.left
        anchors.rightMargin: Theme.spacingMedium
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.stageText
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        text: notice.connection ? notice.connection.deviceNoticeText : ""
    }
    QLText {
        id: settingsLink
        objectName: "deviceSettingsLink"
        anchors.right: closeButton.left
        anchors.rightMargin: Theme.spacingLarge
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.accentSoft
        font.underline: true
        text: qsTr("设备设置")
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: notice.openSettings() }
    }
    QLText {
        id: closeButton
        objectName: "deviceNoticeClose"
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingLarge
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.stageTextSecondary
        text: qsTr("知道了")
        MouseArea {
            anchors.fill: parent
            onClicked: if (notice.connection) notice.connection.dismissDeviceNotice()
        }
    }
}
