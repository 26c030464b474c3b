import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Layouts 1.15
import "common"
import "QLTool"
import "classauth"
import "classstate"

// The main class window: the top bar, the video strip over the board in the
// middle, the side panel with members, chat and hands, and the bottom bar
// of class functions. Closing it asks whether to leave; after leaving the
// home window opens.
RouteWindow {
    id: wnd
    objectName: "mainClassWindow"
    routeName: "classinterface"
    color: Theme.stage
    minimumWidth: Theme.minWindowWidth
    minimumHeight: Theme.minWindowHeight
    titleText: ""
    // Recording and the picture monitor find the window by this title.
    title: typeof appController !== "undefined" && appController ? appController.mainClassWindowTitle
                                                                   : qlBrandConfig.product
    readonly property var appCtl: typeof appController !== "undefined" ? appController || null : null
    readonly property var classCtl: appCtl ? appCtl.classManCtlController : null
    readonly property var vm: typeof viewModel !== "undefined" ? viewModel : null
    property bool kickHandled: false
    // A hand bubble was clicked: the raised hands are asked for.
    property bool handupListOpen: false

    function handleKick() { kickHandled = true }

    // The media library asks how large the class is shown: this window's
    // size, reported on every change.
    function reportUISize() {
        if (appCtl && appCtl.uiAppHandler) appCtl.uiAppHandler.updateUISize(width, height)
    }
    onWidthChanged: reportUISize()
    onHeightChanged: reportUISize()
    Component.onCompleted: {
        reportUISize()
        gadgetHost.recoverRunningTools(appCtl ? appCtl.classroomSession || null : null,
                                       classCtl ? classCtl.currentUserRole : -1)
    }
    // Where the members' videos are shown (see QLVideoArea).
    function displayedUsersInfo() { return videoArea.displayedUsersInfo() }
    function videoUids() { return videoArea.tileUids() }

    // The title bar's close button. During a class it asks whether to
    // leave; while leaving the window stays until the route manager opens
    // the home window; outside a class it goes to the home window (the
    // client does not quit with no window). Kicked out, the route manager
    // decides.
    onClosing: {
        if (kickHandled) return
        if (topBar.leaveControls.leaving) {
            close.accepted = false
            return
        }
        if (classCtl && classCtl.classroomIsRunning) {
            close.accepted = false
            topBar.leaveControls.confirmLeave()
            return
        }
        if (typeof routeMgr !== "undefined" && routeMgr && routeMgr.hasLoginRecord()) {
            close.accepted = false
            routeMgr.openClassroom()
        }
    }
    Connections {
        target: wnd.classCtl
        ignoreUnknownSignals: true
        function onCourseLeavingFinished(endClass) { topBar.leaveControls.leaving = false }
    }

    // The web class tools' windows.
    property QLGadgetHost gadgetHost: QLGadgetHost {}

    // The teacher and the assistant invite students and switch approval.
    readonly property bool mayInvite: classCtl !== null && (classCtl.currentUserRole === 1 || classCtl.currentUserRole === 3)

    QLClassTopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        vm: wnd.vm
        classCtl: wnd.classCtl
        // The session record stays the same object for the whole run.
        Component.onCompleted: session = wnd.appCtl ? wnd.appCtl.classroomSession || null : null
    }

    QLClassBottomBar {
        id: bottomBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        classCtl: wnd.classCtl
        mayInvite: wnd.mayInvite
        gadgetHost: wnd.gadgetHost
        onInviteRequested: inviteDlg.visible = !inviteDlg.visible
        breakoutShown: breakoutPanel.visible
        onBreakoutRequested: breakoutPanel.visible = !breakoutPanel.visible
        boardReady: boardArea.status === Loader.Ready
    }

    QLClassSidePanel {
        id: sidePanel
        anchors.right: parent.right
        anchors.top: topBar.bottom
        anchors.bottom: bottomBar.top
        classCtl: wnd.classCtl
        auditCtrl: wnd.appCtl ? wnd.appCtl.classAuthAuditCtrler || null : null
        chatMgr: wnd.appCtl ? wnd.appCtl.groupChatMgr : null
        rooms: wnd.appCtl ? wnd.appCtl.subClassroomMgr : null
        chatTools: typeof webNativeProtocolViewModel !== "undefined" ? webNativeProtocolViewModel : null
        vm: wnd.vm
        onMemberBackToSeatRequested: videoArea.backToSeat(uid)
        // The session record stays the same object for the whole run.
        Component.onCompleted: session = wnd.appCtl ? wnd.appCtl.classroomSession || null : null
    }

    // The middle: the video strip along the top, the board below it.
    Item {
        id: middle
        anchors.left: parent.left
        anchors.right: sidePanel.left
        anchors.top: topBar.bottom
        anchors.bottom: bottomBar.top
        anchors.margins: Theme.spacingMedium

        // The board keeps 4:3 within the space under the strip.
        readonly property real boardSpaceHeight: height - videoArea.boardTop
        readonly property real boardWidth: Math.floor(Math.min(width - 2 * paletteRoom, boardSpaceHeight * 4 / 3))
        // The board's tool palette stands left of the board.
        readonly property real paletteRoom: boardArea.item ? boardArea.item.toolPalette.width + Theme.spacingMedium : 0

        // The board area, set up once the call is up (the library forgets
        // the boards of a call that ended).
        Rectangle {
            id: boardFrame
            x: Math.round((middle.width - middle.boardWidth) / 2)
            y: videoArea.boardTop
            width: middle.boardWidth
            height: Math.floor(middle.boardWidth * 3 / 4)
            radius: Theme.radiusSmall
            color: Theme.board
            Loader {
                id: boardArea
                objectName: "boardArea"
                anchors.fill: parent
                active: wnd.classCtl !== null && wnd.classCtl.classroomIsRunning
                source: "whiteboard/QLBoardArea.qml"
                onLoaded: {
                    item.classCtl = Qt.binding(function() { return wnd.classCtl })
                    item.toolsShown = Qt.binding(function() { return bottomBar.boardToolsShown })
                }
            }
            QLText {
                anchors.centerIn: parent
                visible: !boardArea.active
                text: qsTr("课堂开始后显示画板")
                color: Theme.textSecondary
            }
        }

        QLVideoArea {
            id: videoArea
            x: boardFrame.x
            width: boardFrame.width
            height: parent.height
            // Tiles as high as the strip, in the camera's shape; narrower
            // when more members must fit in the one row.
            readonly property int stripHeight: Math.max(Theme.stripHeight, Math.round(middle.height * Theme.stripShare))
            readonly property int fullWidth: Math.round((stripHeight - Theme.spacingSmall) * Theme.tileAspect)
            readonly property int sharedWidth: Math.floor((middle.width - Theme.spacingSmall * (tileCount - 1))
                                                          / Math.max(1, tileCount))
            tileWidth: Math.max(Theme.tileMinWidth, Math.min(fullWidth, sharedWidth))
            tileHeight: Math.round(tileWidth / Theme.tileAspect)
            vm: wnd.vm
            // Tiles moved onto the board sit over the board's frame.
            board: boardFrame
            classCtl: wnd.classCtl
            mayMove: wnd.classCtl !== null && wnd.classCtl.currentUserRole === 1
        }

        // Bubbles over the board's top right corner.
        QLClassInnerNotifies {
            id: bubbles
            objectName: "classInnerNotifies"
            anchors.right: boardFrame.right
            anchors.top: boardFrame.top
            anchors.rightMargin: Theme.spacingMedium
            anchors.topMargin: Theme.spacingMedium
            z: 10
            notifiesMgr: wnd.appCtl ? wnd.appCtl.classInnerNotifiesMgr || null : null
            onApplyListRequested: sidePanel.applyList.listOpen = true
            onHandupListRequested: handupListOpen = true
        }

        // The raised hands, opened from a hand bubble, under the bubbles.
        QLHandupList {
            id: handupList
            anchors.right: boardFrame.right
            anchors.top: bubbles.bottom
            anchors.rightMargin: Theme.spacingMedium
            anchors.topMargin: Theme.spacingSmall
            z: 11
            visible: handupListOpen
            classCtl: wnd.classCtl
            onCloseRequested: handupListOpen = false
        }

        // Breakout room: the teacher's panel, and who is in the room.
        QLBreakoutPanel {
            id: breakoutPanel
            anchors.horizontalCenter: boardFrame.horizontalCenter
            anchors.bottom: boardFrame.bottom
            anchors.bottomMargin: Theme.spacingMedium
            z: 12
            visible: false
            classCtl: wnd.classCtl
            rooms: wnd.appCtl ? wnd.appCtl.subClassroomMgr || null : null
            onCloseRequested: visible = false
        }
        QLBreakoutBanner {
            anchors.horizontalCenter: boardFrame.horizontalCenter
            anchors.top: boardFrame.top
            anchors.topMargin: Theme.spacingMedium
            z: 9
            classCtl: wnd.classCtl
            rooms: wnd.appCtl ? wnd.appCtl.subClassroomMgr || null : null
        }

        QLClassInviteDlg {
            id: inviteDlg
            anchors.centerIn: boardFrame
            z: 12
            auditCtrl: sidePanel.auditCtrl
            session: sidePanel.session
        }
    }

    QLToast {
        id: toast
        objectName: "classToast"
    }
    QLRecordSavedNotice {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: bottomBar.top
        anchors.bottomMargin: Theme.spacingLarge
        rec: wnd.appCtl ? wnd.appCtl.recorderController : null
        z: 20
    }
    // The members tab puts a member on the board (a tile of the default
    // size at the board's corner), and a member the controller took off
    // the board (everyone back to the seats) leaves it here too.
    Connections {
        target: wnd.classCtl
        ignoreUnknownSignals: true
        function onMemberInBoardRequested(uid, inBoard) {
            if (inBoard) videoArea.moveTile(uid, 0, 0, videoArea.tileWidth * 2 / videoArea.boardWidth,
                                            videoArea.tileHeight * 2 / videoArea.boardWidth)
        }
        function onMemberInBoardChanged(item) {
            var i = item ? videoArea.indexOf(item.uid) : -1
            if (i >= 0 && !item.inBoard && videoArea.boardUids().indexOf(item.uid) >= 0)
                videoArea.place(item.uid, false, 0, 0, 0, 0)
        }
    }
    // A student learns what the teacher changed for it: stage, reward,
    // drawing right.
    function isSelf(member) { return member !== null && classCtl !== null && member.uid === classCtl.currentUserId }
    Connections {
        target: wnd.classCtl
        ignoreUnknownSignals: true
        function onStudentOnStageChanged(item) {
            if (wnd.isSelf(item)) toast.show(item.isOnStage ? qsTr("老师邀请你上台") : qsTr("你已回到座位"))
        }
        function onStudentRewarded(stu) {
            if (wnd.isSelf(stu)) toast.show(qsTr("老师奖励了你一个奖杯（共 %1 个）").arg(stu.rewardCount))
        }
        function onMemberPaintAuthChanged(item) {
            if (wnd.isSelf(item) && item.userRole === 2)
                toast.show(item.paintAuth ? qsTr("老师授予你画笔权限") : qsTr("老师收回了你的画笔权限"))
        }
    }
    Connections {
        target: sidePanel.applyList
        function onToastRequested(text) { toast.show(text) }
    }

    QLClassStateLayer {
        connection: typeof appController !== "undefined" && appController ? appController.classManCtlController.connectionState : null
    }
}
