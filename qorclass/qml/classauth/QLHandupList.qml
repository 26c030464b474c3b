import QtQuick 2.15
import "../common"

// The raised hands, opened from a hand bubble or shown in the side panel:
// one row per student whose hand is up, in the class controller's order.
// The teacher and the assistant bring the student on stage or lower the
// hand from its row; others see the names only.
Rectangle {
    id: panel
    objectName: "handupList"
    property var classCtl: null
    readonly property int count: rows.count
    // Opened from a bubble it closes; in the side panel it stays.
    property bool closable: true
    signal closeRequested()
    readonly property bool teacherSide: classCtl !== null && (classCtl.currentUserRole === 1 || classCtl.currentUserRole === 3)
    width: Theme.sidePanelWidth - 2 * Theme.spacingSmall
    height: head.height + Math.max(1, rows.count) * Theme.rowHeight + Theme.spacingSmall
    radius: Theme.radiusMedium
    color: Theme.surface
    border.width: Theme.borderWidth
    border.color: Theme.border

    Rectangle {
        id: head
        width: parent.width
        height: Theme.controlHeight
        radius: Theme.radiusMedium
        color: Theme.warning
        QLText {
            objectName: "handupListTitle"
            x: Theme.spacingMedium
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.textOnAccent
            text: qsTr("举手(%1)").arg(panel.classCtl ? panel.classCtl.handupStuCount : 0)
        }
        Text {
            objectName: "handupListClose"
            visible: panel.closable
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingMedium
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.textOnAccent
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconSmall
            text: Theme.icons.close
            MouseArea { anchors.fill: parent; anchors.margins: -Theme.spacingTiny; onClicked: panel.closeRequested() }
        }
    }
    QLText {
        objectName: "handupListEmpty"
        visible: rows.count === 0
        x: Theme.spacingMedium
        y: head.height
        height: Theme.rowHeight
        text: qsTr("暂无举手")
        color: Theme.textSecondary
    }
    Column {
        x: Theme.spacingSmall
        y: head.height
        width: parent.width - 2 * Theme.spacingSmall
        Repeater {
            id: rows
            model: panel.classCtl ? panel.classCtl.handupStudentsListModel : null
            delegate: Item {
                objectName: "handupRow"
                readonly property var student: model.object
                width: parent.width
                height: Theme.rowHeight
                QLAvatar {
                    id: avatar
                    anchors.verticalCenter: parent.verticalCenter
                    name: student ? student.name : ""
                    source: student ? student.avatarUrl : ""
                }
                QLText {
                    objectName: "handupName"
                    anchors.left: avatar.right
                    anchors.leftMargin: Theme.spacingSmall
                    anchors.right: actions.left
                    anchors.rightMargin: Theme.spacingTiny
                    anchors.verticalCenter: parent.verticalCenter
                    text: student ? student.name : ""
                }
                Row {
                    id: actions
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.spacingTiny
                    visible: panel.teacherSide
                    QLButton {
                        objectName: "handupStageButton"
                        readonly property bool onStage: student !== null && student.isOnStage
                        text: onStage ? qsTr("已上台") : qsTr("上台")
                        enabled: !onStage
                        onClicked: panel.classCtl.requestStuUpDown(student.uid, true)
                    }
                    QLButton {
                        objectName: "handupLowerButton"
                        text: qsTr("放下")
                        onClicked: panel.classCtl.lowerStudentHand(student.uid)
                    }
                }
            }
        }
    }
}
