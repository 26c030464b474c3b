import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// The members tab: a search field over the students and, for the teacher
// and the assistant, a menu of the class-wide operations (mute everyone,
// everyone back to the seats, cancel every drawing right, the next stage
// group, the timed stage rotation); below it the teacher, the assistant and
// the students as the controller lists them, one QLMemberRow each.
Rectangle {
    id: panel
    objectName: "classMemberList"
    property var classCtl: null
    // The class view model: the frame rate and resolution of each video.
    property var vm: null
    // Board placement is the video area's: asked of the window.
    signal backToSeatRequested(string uid)
    width: Theme.sidePanelWidth
    height: Theme.minWindowHeight / 2
    color: Theme.surface

    readonly property bool teacherSide: classCtl !== null && (classCtl.currentUserRole === 1 || classCtl.currentUserRole === 3)
    readonly property var course: classCtl ? classCtl.courseDataItem : null
    readonly property bool carouselOn: course ? course.carouselSwitch : false
    // The last class-wide operation that could not run, shown under the
    // header.
    property string notice: ""

    function nextStage() {
        var r = classCtl.requestNextStageMembers()
        notice = r === 1 ? qsTr("操作太频繁，请稍后再试")
               : r === 2 ? qsTr("有成员在黑板上，无法切换下一组") : ""
    }

    Item {
        id: header
        width: parent.width
        height: Theme.controlHeight + 2 * Theme.spacingSmall
        QLTextField {
            id: search
            objectName: "memberSearch"
            x: Theme.spacingSmall
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 3 * Theme.spacingSmall - (menuButton.visible ? menuButton.width : 0)
            placeholderText: qsTr("搜索学生")
            onTextChanged: if (panel.classCtl) panel.classCtl.searchInClassStudents(text)
        }
        QLIconButton {
            id: menuButton
            objectName: "memberHeaderMenuButton"
            visible: panel.teacherSide
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingSmall
            anchors.verticalCenter: parent.verticalCenter
            dark: false
            glyph: Theme.icons.more
            tip: qsTr("全体操作")
            onClicked: classMenu.popup(menuButton, 0, menuButton.height)
        }
    }
    QLText {
        id: noticeLine
        objectName: "memberListNotice"
        anchors.top: header.bottom
        x: Theme.spacingSmall
        width: parent.width - 2 * Theme.spacingSmall
        visible: panel.notice !== ""
        height: visible ? implicitHeight : 0
        text: panel.notice
        color: Theme.danger
        font.pixelSize: Theme.fontCaption
    }

    QLMenu {
        id: classMenu
        objectName: "memberHeaderMenu"
        // The English entries are long.
        width: panel.width - 2 * Theme.spacingSmall
        QLMenuItem {
            objectName: "muteAllItem"
            text: panel.classCtl && panel.classCtl.allMuted ? qsTr("解除全体静音") : qsTr("全体静音")
            onTriggered: panel.classCtl.requestCtrlAllMicState(panel.classCtl.allMuted ? 1 : 0)
        }
        QLMenuItem {
            objectName: "allBackSeatItem"
            text: qsTr("全体回到座位")
            onTriggered: panel.classCtl.requestAllBackSeatArea()
        }
        QLMenuItem {
            objectName: "cancelAllPaintItem"
            text: qsTr("取消全部画笔授权")
            onTriggered: panel.classCtl.requestCancelAllPaintAuth()
        }
        QLMenuItem {
            objectName: "nextStageItem"
            text: qsTr("下一组上台")
            onTriggered: panel.nextStage()
        }
        QLMenuItem {
            objectName: "carouselItem"
            text: panel.carouselOn ? qsTr("关闭定时轮换")
                  : panel.course && panel.course.carouselInterval > 0
                    ? qsTr("开启定时轮换（每 %1 秒）").arg(panel.course.carouselInterval) : qsTr("开启定时轮换")
            onTriggered: panel.classCtl.requestSetCarouselState(!panel.carouselOn)
        }
    }

    Flickable {
        id: flick
        anchors.top: noticeLine.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        contentHeight: rows.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        Column {
            id: rows
            width: flick.width
            QLMemberRow {
                objectName: "teacherRow"
                width: rows.width
                member: panel.classCtl ? panel.classCtl.teacherDataItem : null
                classCtl: panel.classCtl
                teacherSide: panel.teacherSide
                onStatsRequested: statsPanel.showFor(member)
                onBoardRequested: panel.classCtl.requestSetMemberInBoard(uid, true)
                onBackToSeatRequested: panel.backToSeatRequested(uid)
            }
            QLMemberRow {
                objectName: "assistantRow"
                width: rows.width
                member: panel.classCtl ? panel.classCtl.assistantDataItem : null
                classCtl: panel.classCtl
                teacherSide: panel.teacherSide
                onStatsRequested: statsPanel.showFor(member)
                onBoardRequested: panel.classCtl.requestSetMemberInBoard(uid, true)
                onBackToSeatRequested: panel.backToSeatRequested(uid)
            }
            Repeater {
                model: panel.classCtl ? panel.classCtl.studentsListModel : null
                delegate: QLMemberRow {
                    objectName: "studentRow"
                    width: rows.width
                    member: model.object
                    classCtl: panel.classCtl
                    teacherSide: panel.teacherSide
                    onStatsRequested: statsPanel.showFor(member)
                    onRemoveRequested: panel.confirmRemove(member)
                    onBoardRequested: panel.classCtl.requestSetMemberInBoard(uid, true)
                    onBackToSeatRequested: panel.backToSeatRequested(uid)
                }
            }
            QLText {
                objectName: "noStudentMatch"
                visible: search.text.trim() !== "" && panel.classCtl !== null
                         && panel.classCtl.studentsListModel.count === 0
                x: Theme.spacingMedium
                height: Theme.rowHeight
                text: qsTr("没有找到匹配的学生")
                color: Theme.textSecondary
            }
        }
    }

    QLMemberStatsPanel {
        id: statsPanel
        classCtl: panel.classCtl
        vm: panel.vm
        x: Math.round((panel.width - width) / 2)
        y: header.height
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
