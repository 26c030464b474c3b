import QtQuick 2.15
import "common"

// The class's members: the teacher, the assistant, then the students as the
// member panel orders them; each row shows a tag in its role's colour and
// the member's name. The teacher and the assistant get, on each student's
// row, stage, microphone, camera, drawing-rights, cup and removal buttons;
// everyone gets microphone, camera and speaker switches on the own row.
// Leaving, muting all and the raised hand are on the class window's bars.
Rectangle {
    id: panel
    objectName: "classMemberList"
    property var classCtl: null
    readonly property int rowHeight: 32
    // Role colours: teacher, assistant, student.
    readonly property var roleColours: ({ 1: "#1e63d6", 3: "#8e24aa", 2: "#2e9d3c" })
    width: 280
    height: 400
    color: Theme.surface

    function roleColour(role) { return roleColours[role] !== undefined ? roleColours[role] : "#9e9e9e" }
    readonly property bool teacherSide: classCtl !== null && (classCtl.currentUserRole === 1 || classCtl.currentUserRole === 3)
    readonly property color offColour: "#bdbdbd"

    // A small square switch; colour shows the state, a click runs the action.
    component OpButton: Rectangle {
        property string tip: ""
        property string label: ""
        signal clicked()
        width: 22
        height: 22
        radius: 3
        Text { anchors.centerIn: parent; font.pixelSize: 11; color: "white"; text: parent.label }
        MouseArea { anchors.fill: parent; onClicked: parent.clicked() }
    }

    component MemberRow: Rectangle {
        property var member: null
        width: panel.width
        height: panel.rowHeight
        color: Theme.surface
        visible: member !== null
        Rectangle {
            objectName: "roleTag"
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            radius: 4
            color: member ? panel.roleColour(member.userRole) : "transparent"
        }
        QLText {
            objectName: "memberName"
            x: 40
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, ops.x - x - Theme.spacingTiny)
            font.pixelSize: Theme.fontSubtitle
            text: member ? member.name : ""
        }
        readonly property bool isStudent: member !== null && member.userRole === 2
        readonly property bool isSelf: member !== null && classCtl !== null && member.uid === classCtl.currentUserId
        Row {
            id: ops
            objectName: "memberOps"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            OpButton {
                objectName: "stageButton"
                visible: panel.teacherSide && isStudent
                label: qsTr("台")
                color: member && member.isOnStage ? "#fb8c00" : panel.offColour
                onClicked: classCtl.requestStuUpDown(member.uid, !member.isOnStage)
            }
            OpButton {
                objectName: "micButton"
                visible: (panel.teacherSide && isStudent) || isSelf
                label: qsTr("麦")
                color: member && member.micState === 1 ? "#43a047" : panel.offColour
                onClicked: classCtl.requestCtrlStuMicState(member.uid, member.micState === 1 ? 0 : 1)
            }
            OpButton {
                objectName: "cameraButton"
                visible: (panel.teacherSide && isStudent) || isSelf
                label: qsTr("摄")
                color: member && member.cameraState === 1 ? "#1e88e5" : panel.offColour
                onClicked: classCtl.requestCtrlStuCameraState(member.uid, member.cameraState === 1 ? 0 : 1)
            }
            OpButton {
                objectName: "speakerButton"
                visible: isSelf
                label: qsTr("声")
                color: member && member.speakerState === 1 ? "#6d4c41" : panel.offColour
                onClicked: classCtl.requestCtrlMemSpeaker(member.uid, member.speakerState === 1 ? 0 : 1)
            }
            OpButton {
                objectName: "paintButton"
                visible: panel.teacherSide && isStudent
                label: qsTr("笔")
                color: member && member.paintAuth ? "#00897b" : panel.offColour
                onClicked: classCtl.requestStuPaintAuth(member.uid, !member.paintAuth)
            }
            OpButton {
                objectName: "cupButton"
                visible: panel.teacherSide && isStudent
                label: member ? String(member.rewardCount) : ""
                color: "#f9a825"
                onClicked: classCtl.requestRewardStu(member.uid)
            }
            OpButton {
                objectName: "kickButton"
                visible: panel.teacherSide && isStudent
                label: "×"
                color: "#e53935"
                onClicked: panel.confirmRemove(member)
            }
        }
    }

    Column {
        id: rows
        MemberRow { objectName: "teacherRow"; member: classCtl ? classCtl.teacherDataItem : null }
        MemberRow { objectName: "assistantRow"; member: classCtl ? classCtl.assistantDataItem : null }
        Repeater {
            model: classCtl ? classCtl.studentsListModel : null
            delegate: MemberRow { member: model.object }
        }
    }

    // Removing a student asks first.
    property var removing: null
    function confirmRemove(member) {
        removing = member
        removeDialog.open()
    }
    QLDialog {
        id: removeDialog
        objectName: "removeDialog"
        title: qsTr("移出学生")
        text: panel.removing ? qsTr("确定将 %1 移出课堂吗？").arg(panel.removing.name) : ""
        acceptText: qsTr("移出")
        destructive: true
        onAccepted: if (panel.removing && panel.classCtl) panel.classCtl.requestRmoveStu(panel.removing.uid)
        onClosed: panel.removing = null
    }
}
