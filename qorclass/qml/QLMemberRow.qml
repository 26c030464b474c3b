import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// One member of the class in the members tab: picture or initial, name,
// role badge, then microphone, camera, drawing right, raised hand and cups.
// For the teacher and the assistant the icons on a student's row are
// switches; on the own row the member switches its own microphone (while
// the teacher lets it), camera and speaker. The row menu holds the other
// one-member operations and the call statistics.
Rectangle {
    id: row
    property var member: null
    property var classCtl: null
    // The teacher or the assistant is looking at the list.
    property bool teacherSide: false
    signal statsRequested(var member)
    signal removeRequested(var member)
    signal backToSeatRequested(string uid)
    signal boardRequested(string uid)
    height: Theme.rowHeight
    color: hover.hovered ? Theme.surfaceAlt : Theme.surface
    visible: member !== null

    readonly property bool isStudent: member !== null && member.userRole === 2
    readonly property bool isSelf: member !== null && classCtl !== null && member.uid === classCtl.currentUserId
    readonly property bool isTeacher: classCtl !== null && classCtl.currentUserRole === 1
    // A student's devices and rights are the teacher's to switch.
    readonly property bool controls: teacherSide && isStudent
    readonly property bool micOn: member !== null && member.micState === 1
    readonly property bool cameraOn: member !== null && member.cameraState === 1
    readonly property bool selfMicAllowed: !(isSelf && classCtl !== null && classCtl.currentUserRole === 2)
                                           || classCtl.currentUserAllowSelfOperaMic
    readonly property int iconSize: Theme.iconMedium + Theme.spacingTiny
    readonly property string noRightTip: qsTr("只有老师和助教可以操作")

    function roleText(role) {
        return role === 1 ? qsTr("老师") : role === 3 ? qsTr("助教") : role === 2 ? qsTr("学生") : ""
    }
    function roleColour(role) { return role === 1 ? Theme.accent : role === 3 ? Theme.warning : Theme.textSecondary }

    HoverHandler { id: hover }

    QLAvatar {
        id: avatar
        objectName: "memberAvatar"
        x: Theme.spacingSmall
        anchors.verticalCenter: parent.verticalCenter
        name: row.member ? row.member.name : ""
        source: row.member ? row.member.avatarUrl : ""
    }
    Column {
        anchors.left: avatar.right
        anchors.leftMargin: Theme.spacingSmall
        anchors.right: icons.left
        anchors.rightMargin: Theme.spacingTiny
        anchors.verticalCenter: parent.verticalCenter
        QLText {
            objectName: "memberName"
            width: parent.width
            text: row.member ? row.member.name : ""
        }
        Rectangle {
            objectName: "roleBadge"
            width: roleLabel.implicitWidth + Theme.spacingSmall
            height: Theme.badgeHeight
            radius: Theme.radiusSmall
            color: row.roleColour(row.member ? row.member.userRole : -1)
            visible: roleLabel.text !== ""
            QLText {
                id: roleLabel
                objectName: "roleBadgeText"
                anchors.centerIn: parent
                text: row.roleText(row.member ? row.member.userRole : -1)
                color: Theme.textOnAccent
                font.pixelSize: Theme.fontCaption
                elide: Text.ElideNone
            }
        }
    }

    Row {
        id: icons
        objectName: "memberIcons"
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingTiny
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
        QLIconButton {
            objectName: "micButton"
            dark: false
            size: row.iconSize
            glyphSize: Theme.iconSmall
            glyph: row.micOn ? Theme.icons.mic : Theme.icons.micOff
            checked: !row.micOn
            danger: true
            available: row.controls || (row.isSelf && row.selfMicAllowed)
            tip: row.isSelf && !row.selfMicAllowed ? qsTr("麦克风由老师控制")
                 : !available ? (row.micOn ? qsTr("麦克风已打开") : qsTr("麦克风已关闭"))
                 : row.micOn ? qsTr("关闭麦克风") : qsTr("打开麦克风")
            onClicked: row.classCtl.requestCtrlStuMicState(row.member.uid, row.micOn ? 0 : 1)
        }
        QLIconButton {
            objectName: "cameraButton"
            dark: false
            size: row.iconSize
            glyphSize: Theme.iconSmall
            glyph: row.cameraOn ? Theme.icons.camera : Theme.icons.cameraOff
            checked: !row.cameraOn
            danger: true
            available: row.controls || row.isSelf
            tip: !available ? (row.cameraOn ? qsTr("摄像头已打开") : qsTr("摄像头已关闭"))
                 : row.cameraOn ? qsTr("关闭摄像头") : qsTr("打开摄像头")
            onClicked: row.classCtl.requestCtrlStuCameraState(row.member.uid, row.cameraOn ? 0 : 1)
        }
        QLIconButton {
            objectName: "speakerButton"
            visible: row.isSelf
            dark: false
            size: row.iconSize
            glyphSize: Theme.iconSmall
            readonly property bool on: row.member !== null && row.member.speakerState === 1
            glyph: Theme.icons.speaker
            checked: !on
            danger: true
            tip: on ? qsTr("关闭扬声器") : qsTr("打开扬声器")
            onClicked: row.classCtl.requestCtrlMemSpeaker(row.member.uid, on ? 0 : 1)
        }
        QLIconButton {
            objectName: "paintButton"
            visible: row.isStudent
            dark: false
            size: row.iconSize
            glyphSize: Theme.iconSmall
            readonly property bool given: row.member !== null && row.member.paintAuth
            glyph: Theme.icons.boardTools
            checked: given
            available: row.controls
            tip: !available ? (given ? qsTr("可以使用画笔") : qsTr("没有画笔权限"))
                 : given ? qsTr("收回画笔权限") : qsTr("授予画笔权限")
            onClicked: row.classCtl.requestStuPaintAuth(row.member.uid, !given)
        }
        QLIconButton {
            objectName: "handIcon"
            visible: row.member !== null && row.member.handup
            dark: false
            size: row.iconSize
            glyphSize: Theme.iconSmall
            glyph: Theme.icons.hand
            checked: true
            available: row.controls
            tip: available ? qsTr("放下手") : qsTr("已举手")
            onClicked: row.classCtl.lowerStudentHand(row.member.uid)
        }
        QLIconButton {
            id: cup
            objectName: "cupButton"
            visible: row.isStudent
            dark: false
            size: row.iconSize
            glyphSize: Theme.iconSmall
            glyph: Theme.icons.star
            available: row.controls
            tip: available ? qsTr("奖励一个奖杯（已有 %1 个）").arg(cupCount.text) : qsTr("奖杯 %1 个").arg(cupCount.text)
            onClicked: row.classCtl.requestRewardStu(row.member.uid)
        }
        QLText {
            id: cupCount
            objectName: "cupCount"
            visible: row.isStudent
            anchors.verticalCenter: parent.verticalCenter
            text: row.member ? String(row.member.rewardCount) : "0"
            font.pixelSize: Theme.fontCaption
            color: Theme.textSecondary
            elide: Text.ElideNone
        }
        QLIconButton {
            id: more
            objectName: "memberMenuButton"
            dark: false
            size: row.iconSize
            glyphSize: Theme.iconSmall
            glyph: Theme.icons.more
            tip: qsTr("更多操作")
            onClicked: menu.popup(more, 0, more.height)
        }
    }

    QLMenu {
        id: menu
        objectName: "memberMenu"
        width: Theme.menuWidth + 2 * Theme.spacingHuge
        readonly property var m: row.member
        QLMenuItem {
            objectName: "stageUpItem"
            visible: row.controls && menu.m && !menu.m.isOnStage
            height: visible ? implicitHeight : 0
            text: qsTr("邀请上台")
            onTriggered: row.classCtl.requestStuUpDown(menu.m.uid, true)
        }
        QLMenuItem {
            objectName: "speakerItem"
            visible: row.teacherSide && menu.m && menu.m.isOnStage
            height: visible ? implicitHeight : 0
            text: qsTr("设为主讲")
            onTriggered: row.classCtl.requestExchangeMembers("", menu.m.uid)
        }
        // One entry per member on stage: this member takes its place.
        Instantiator {
            id: exchangeItems
            model: row.controls && row.classCtl ? row.classCtl.stageMemberListModel : null
            delegate: QLMenuItem {
                objectName: "exchangeItem"
                readonly property var other: model.object
                visible: other !== null && row.member !== null && other.uid !== row.member.uid
                height: visible ? implicitHeight : 0
                text: qsTr("与 %1 交换").arg(other ? other.name : "")
                onTriggered: row.classCtl.requestExchangeMembers(row.member.uid, other.uid)
            }
            onObjectAdded: menu.insertItem(2 + index, object)
            onObjectRemoved: menu.removeItem(object)
        }
        QLMenuItem {
            objectName: "boardItem"
            visible: row.teacherSide && menu.m !== null
            height: visible ? implicitHeight : 0
            text: menu.m && menu.m.inBoard ? qsTr("回到座位") : qsTr("上黑板")
            onTriggered: {
                if (menu.m.inBoard) row.backToSeatRequested(menu.m.uid)
                else row.boardRequested(menu.m.uid)
            }
        }
        QLMenuItem {
            objectName: "rewardItem"
            visible: row.controls
            height: visible ? implicitHeight : 0
            text: qsTr("奖励奖杯")
            onTriggered: row.classCtl.requestRewardStu(menu.m.uid)
        }
        QLMenuItem {
            objectName: "assistantItem"
            // The teacher picks the assistant among the students.
            visible: row.isTeacher && row.isStudent
            height: visible ? implicitHeight : 0
            text: qsTr("设为助教")
            onTriggered: row.classCtl.requestSetAssistant(menu.m.uid)
        }
        QLMenuItem {
            objectName: "statsItem"
            text: qsTr("通话统计")
            onTriggered: row.statsRequested(menu.m)
        }
        QLMenuItem {
            objectName: "removeItem"
            visible: row.controls
            height: visible ? implicitHeight : 0
            danger: true
            text: qsTr("移出课堂")
            onTriggered: row.removeRequested(menu.m)
        }
    }
}
