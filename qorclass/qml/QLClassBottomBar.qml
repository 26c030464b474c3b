import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// The class window's bottom bar: the own microphone and camera, the raised
// hand (students) and the invitation (teacher and assistant), then the
// class functions: screen share (through the picker), recording, class
// tools, board tools and breakout rooms. A function this window cannot start yet is shown greyed
// with a tooltip naming it.
Rectangle {
    id: bar
    objectName: "classBottomBar"
    property var classCtl: null
    property bool mayInvite: false
    // The board's tool palette: shown while the board is up, hidden and
    // shown again by the board tools button.
    property bool boardReady: false
    property bool boardToolsShown: true
    property var gadgetHost: null       // opens the class tools' windows
    property bool breakoutShown: false  // the breakout room panel is open
    signal inviteRequested()
    signal breakoutRequested()
    height: Theme.bottomBarHeight
    color: Theme.stageBar

    readonly property var me: classCtl ? classCtl.currentUserDataItem : null
    readonly property bool micOn: me !== null && me.micState === 1
    readonly property bool cameraOn: me !== null && me.cameraState === 1
    readonly property bool isStudent: classCtl !== null && classCtl.currentUserRole === 2
    readonly property bool teacherSide: classCtl !== null && (classCtl.currentUserRole === 1 || classCtl.currentUserRole === 3)
    // A student whose microphone the teacher holds may not switch it.
    readonly property bool micAllowed: !isStudent || (classCtl !== null && classCtl.currentUserAllowSelfOperaMic)

    Row {
        id: own
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacingHuge
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacingLarge
        QLBarButton {
            objectName: "selfMicButton"
            glyph: bar.micOn ? Theme.icons.mic : Theme.icons.micOff
            label: bar.micOn ? qsTr("静音") : qsTr("解除静音")
            tip: bar.micAllowed ? (bar.micOn ? qsTr("关闭麦克风") : qsTr("打开麦克风"))
                                : qsTr("麦克风由老师控制")
            checked: !bar.micOn
            danger: true
            available: bar.me !== null && bar.micAllowed
            onClicked: bar.classCtl.requestCtrlStuMicState(bar.me.uid, bar.micOn ? 0 : 1)
        }
        QLBarButton {
            objectName: "selfCameraButton"
            glyph: bar.cameraOn ? Theme.icons.camera : Theme.icons.cameraOff
            label: bar.cameraOn ? qsTr("关闭视频") : qsTr("开启视频")
            tip: bar.cameraOn ? qsTr("关闭摄像头") : qsTr("打开摄像头")
            checked: !bar.cameraOn
            danger: true
            available: bar.me !== null
            onClicked: bar.classCtl.requestCtrlStuCameraState(bar.me.uid, bar.cameraOn ? 0 : 1)
        }
        QLBarButton {
            objectName: "handButton"
            visible: bar.isStudent
            readonly property bool raised: bar.me !== null && bar.me.handup
            glyph: Theme.icons.hand
            label: raised ? qsTr("放下") : qsTr("举手")
            tip: raised ? qsTr("放下手") : qsTr("举手发言")
            checked: raised
            onClicked: bar.classCtl.notifyHungupState(!raised)
        }
        QLBarButton {
            objectName: "muteAllButton"
            visible: bar.teacherSide
            glyph: Theme.icons.micOff
            label: bar.classCtl && bar.classCtl.allMuted ? qsTr("解除全体静音") : qsTr("全体静音")
            tip: bar.classCtl && bar.classCtl.allMuted ? qsTr("允许学生打开麦克风") : qsTr("关闭所有学生的麦克风")
            checked: bar.classCtl !== null && bar.classCtl.allMuted
            onClicked: bar.classCtl.requestCtrlAllMicState(bar.classCtl.allMuted ? 1 : 0)
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacingLarge
        QLBarButton {
            id: shareCell
            objectName: "shareButton"
            readonly property var share: typeof appController !== "undefined" && appController
                                         ? appController.screenShareController : null
            readonly property bool sharing: share !== null && share.isStartBySelf
            readonly property bool othersShare: bar.classCtl !== null && bar.classCtl.hasShareScreen && !sharing
            readonly property bool mayShare: bar.teacherSide || (bar.isStudent && bar.classCtl.currentUserPaintAuth)
            glyph: Theme.icons.share
            label: sharing ? qsTr("停止共享") : qsTr("共享屏幕")
            tip: !mayShare ? qsTr("老师授予画笔权限后可共享屏幕") : othersShare ? qsTr("其他成员正在共享屏幕")
                 : sharing ? qsTr("停止共享屏幕") : qsTr("选择要共享的屏幕或窗口")
            checked: sharing
            available: share !== null && bar.me !== null && mayShare && !othersShare
            onClicked: sharing ? share.stopScreenShare() : sharePicker.open()
            QLSharePicker {
                id: sharePicker
                parent: Overlay.overlay
                share: shareCell.share
            }
        }
        QLBarButton {
            id: recordCell
            objectName: "recordButton"
            visible: bar.teacherSide
            readonly property var rec: typeof appController !== "undefined" && appController
                                       ? appController.recorderController : null
            readonly property bool isTeacher: bar.classCtl !== null && bar.classCtl.currentUserRole === 1
            // 0 cloud (starts with the class), 1 local, 2 not recorded.
            readonly property int recordType: rec ? rec.curScreenRecordType : 2
            readonly property bool recording: rec !== null && rec.curRecordStatus
            glyph: Theme.icons.record
            label: recordType === 0 ? qsTr("云端录制") : recording ? qsTr("停止录制") : qsTr("录制")
            tip: !isTeacher ? qsTr("只有老师可以录制课堂")
                 : recordType === 0 ? qsTr("本课堂由云端录制，上课后自动开始")
                 : recordType !== 1 ? qsTr("本课堂未开启录制")
                 : recording ? qsTr("停止录制并保存文件") : qsTr("录制课堂到本机")
            checked: recording
            danger: true
            available: rec !== null && isTeacher && recordType === 1
            onClicked: recording ? rec.requestStopRecording() : rec.requestStartRecording()
        }
        QLBarButton {
            id: toolsButton
            objectName: "toolsButton"
            visible: bar.teacherSide
            glyph: Theme.icons.tools
            label: qsTr("课堂工具")
            tip: qsTr("打开计时器、抢答器等课堂工具")
            available: bar.gadgetHost !== null
            // Above the bar, at the button's left edge.
            onClicked: toolsMenu.popup(toolsButton, 0, -toolsMenu.implicitHeight - Theme.spacingSmall
                                       - toolsButton.mapToItem(bar, 0, 0).y)
            QLClassToolsMenu {
                id: toolsMenu
                gadgetHost: bar.gadgetHost
            }
        }
        QLBarButton {
            objectName: "boardToolsButton"
            glyph: Theme.icons.boardTools
            label: qsTr("画板工具")
            tip: bar.isStudent && !(bar.classCtl && bar.classCtl.currentUserPaintAuth)
                 ? qsTr("画板工具：老师授权后可用") : bar.boardToolsShown ? qsTr("隐藏画板工具") : qsTr("显示画板工具")
            checked: bar.boardReady && bar.boardToolsShown
            available: bar.boardReady
            onClicked: bar.boardToolsShown = !bar.boardToolsShown
        }
        QLBarButton {
            objectName: "breakoutButton"
            visible: bar.teacherSide
            glyph: Theme.icons.rooms
            label: qsTr("分组讨论")
            tip: bar.classCtl && bar.classCtl.hasShareScreen ? qsTr("共享屏幕时不能分组讨论") : qsTr("分组讨论")
            checked: bar.breakoutShown
            available: !(bar.classCtl && bar.classCtl.hasShareScreen)
            onClicked: bar.breakoutRequested()
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingHuge
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacingLarge
        QLBarButton {
            objectName: "inviteButton"
            visible: bar.mayInvite
            glyph: Theme.icons.invite
            label: qsTr("邀请")
            tip: qsTr("邀请学生加入课堂")
            onClicked: bar.inviteRequested()
        }
    }
}
