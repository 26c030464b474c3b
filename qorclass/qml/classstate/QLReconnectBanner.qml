import QtQuick 2.15
import "../common"

// Shown while the class's connection is lost: what happens, for how long
// already, and a way out. The client reconnects by itself.
Rectangle {
    id: banner
    objectName: "reconnectBanner"
    property var connection: null
    visible: !!connection && connection.reconnecting === true
    width: Math.min(parent ? parent.width - 2 * Theme.spacingHuge : Theme.bannerWidth, Theme.bannerWidth)
    height: Theme.rowHeight
    radius: Theme.radiusMedium
    color: Theme.warning
    z: 100

    QLText {
        objectName: "reconnectText"
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacingLarge
        anchors.right: leaveButton.left
        anchors.rightMargin: Theme.spacingMedium
        anchors.verticalCenter: parent.verticalCenter
        // Dark on the amber: white on it is hard to read.
        color: Theme.textPrimary
        text: qsTr("与课堂的连接已断开，正在重新连接…已等待 %1 秒")
              .arg(banner.connection ? banner.connection.reconnectSeconds : 0)
    }

    QLButton {
        id: leaveButton
        objectName: "reconnectLeaveButton"
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingSmall
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("离开课堂")
        onClicked: if (banner.connection) banner.connection.leaveClass()
    }
}
