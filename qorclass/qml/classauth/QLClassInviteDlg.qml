import QtQuick 2.15
import "../common"

// The invitation dialog of the class window: the class number and link to
// hand on, and the join approval switch for the teacher and the assistant.
Rectangle {
    id: dlg
    objectName: "classInviteDialog"
    property var session: null
    property var auditCtrl: null
    width: Theme.dialogWidth
    height: content.implicitHeight + 2 * Theme.spacingLarge
    radius: Theme.radiusMedium
    color: Theme.surface
    border.width: Theme.borderWidth
    border.color: Theme.border
    visible: false

    Column {
        id: content
        x: Theme.spacingLarge
        y: Theme.spacingLarge
        width: parent.width - 2 * Theme.spacingLarge
        spacing: Theme.spacingSmall
        QLText {
            width: parent.width
            font.pixelSize: Theme.fontSubtitle
            text: qsTr("邀请学生")
        }
        QLText {
            objectName: "inviteClassNum"
            width: parent.width
            color: Theme.textSecondary
            text: qsTr("教室号") + " " + (dlg.session ? dlg.session.formatClassroomNumString : "")
        }
        QLText {
            objectName: "inviteClassUrl"
            width: parent.width
            elide: Text.ElideMiddle
            color: Theme.textSecondary
            text: dlg.session ? dlg.session.classroomUrl : ""
        }
        QLAuditSwitchBox {
            objectName: "inviteAuditSwitch"
            width: parent.width
            auditCtrl: dlg.auditCtrl
        }
        Item {
            width: parent.width
            height: closeButton.height
            QLButton {
                id: closeButton
                objectName: "inviteCloseButton"
                anchors.right: parent.right
                text: qsTr("关闭")
                onClicked: dlg.visible = false
            }
        }
    }
}
