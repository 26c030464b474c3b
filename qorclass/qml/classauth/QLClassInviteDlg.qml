import QtQuick 2.15

// The invitation dialog of the class window: the class number and link to
// hand on, and the join approval switch for the teacher and the assistant.
Rectangle {
    id: dlg
    objectName: "classInviteDialog"
    property var session: null
    property var auditCtrl: null
    width: 320
    height: 176
    radius: 6
    color: "#fafafa"
    border.color: "#c8c8c8"
    visible: false

    Text {
        x: 16
        y: 14
        color: "#202020"
        font.pixelSize: 15
        text: qsTr("邀请学生")
    }
    Text {
        objectName: "inviteClassNum"
        x: 16
        y: 44
        color: "#606060"
        font.pixelSize: 13
        text: qsTr("教室号") + " " + (dlg.session ? dlg.session.formatClassroomNumString : "")
    }
    Text {
        objectName: "inviteClassUrl"
        x: 16
        y: 66
        width: parent.width - 32
        elide: Text.ElideMiddle
        color: "#606060"
        font.pixelSize: 13
        text: dlg.session ? dlg.session.classroomUrl : ""
    }
    QLAuditSwitchBox {
        objectName: "inviteAuditSwitch"
        x: 16
        y: 96
        width: parent.width - 32
        auditCtrl: dlg.auditCtrl
    }
    Rectangle {
        objectName: "inviteCloseButton"
        x: parent.width - 88
        y: parent.height - 44
        width: 72
        height: 30
        radius: 4
        color: "#eef2f8"
        Text { anchors.centerIn: parent; font.pixelSize: 13; color: "#202020"; text: qsTr("关闭") }
        MouseArea { anchors.fill: parent; onClicked: dlg.visible = false }
    }
}
