import QtQuick 2.15
import "../common"

// The join of the class's call got no answer: try again, or go back to the
// class list. Covers the class window until one is chosen.
Rectangle {
    id: dialog
    objectName: "joinTimeoutDialog"
    property var connection: null
    visible: !!connection && connection.joinTimedOut === true
    anchors.fill: parent
    color: Theme.scrim
    z: 110

    // Clicks do not reach the window below.
    MouseArea { anchors.fill: parent }

    Rectangle {
        anchors.centerIn: parent
        width: Theme.dialogWidth
        height: content.implicitHeight + 2 * Theme.spacingHuge
        radius: Theme.radiusLarge
        color: Theme.surface

        Column {
            id: content
            anchors.fill: parent
            anchors.margins: Theme.spacingHuge
            spacing: Theme.spacingLarge
            QLText {
                width: parent.width
                font.pixelSize: Theme.fontSubtitle
                font.bold: true
                text: qsTr("加入课堂超时")
            }
            QLText {
                objectName: "joinTimeoutText"
                width: parent.width
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
                color: Theme.textSecondary
                text: qsTr("服务器没有应答，未能加入课堂。请检查网络后重试。")
            }
            Row {
                anchors.right: parent.right
                spacing: Theme.spacingSmall
                QLButton {
                    objectName: "joinLeaveButton"
                    text: qsTr("离开")
                    onClicked: if (dialog.connection) dialog.connection.abandonJoin()
                }
                QLButton {
                    objectName: "joinRetryButton"
                    primary: true
                    text: qsTr("重试")
                    onClicked: if (dialog.connection) dialog.connection.retryJoin()
                }
            }
        }
    }
}
