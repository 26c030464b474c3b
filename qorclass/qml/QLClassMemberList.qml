import QtQuick 2.15

// The class's members: the teacher, the assistant, then the students as the
// member panel orders them; each row shows a tag in its role's colour and
// the member's name. Leave is for everyone, end for the teacher and the
// assistant.
Rectangle {
    id: panel
    objectName: "classMemberList"
    property var classCtl: null
    readonly property int rowHeight: 32
    // Role colours: teacher, assistant, student.
    readonly property var roleColours: ({ 1: "#1e63d6", 3: "#8e24aa", 2: "#2e9d3c" })
    width: 280
    height: 400
    color: "#ffffff"

    function roleColour(role) { return roleColours[role] !== undefined ? roleColours[role] : "#9e9e9e" }

    component MemberRow: Rectangle {
        property var member: null
        width: panel.width
        height: panel.rowHeight
        color: "#ffffff"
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
        Text {
            x: 40
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 16
            color: "#202020"
            text: member ? member.name : ""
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

    Row {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        Rectangle {
            objectName: "leaveButton"
            width: 100
            height: 32
            radius: 4
            color: "#616161"
            Text { anchors.centerIn: parent; color: "white"; text: qsTr("离开课堂") }
            MouseArea { anchors.fill: parent; onClicked: if (classCtl) classCtl.requestLeaveCourse(false) }
        }
        Rectangle {
            objectName: "endButton"
            width: 100
            height: 32
            radius: 4
            color: "#c62828"
            visible: classCtl !== null && (classCtl.currentUserRole === 1 || classCtl.currentUserRole === 3)
            Text { anchors.centerIn: parent; color: "white"; text: qsTr("结束课堂") }
            MouseArea { anchors.fill: parent; onClicked: if (classCtl) classCtl.requestLeaveCourse(true) }
        }
    }
}
