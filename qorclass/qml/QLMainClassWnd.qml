import QtQuick 2.15
import QtQuick.Window 2.15
import Ql.DeviceManager 1.0
import "QLTool"
import "classauth"
import "classstate"

// The main class window.
RouteWindow {
    objectName: "mainClassWindow"
    routeName: "classinterface"
    color: "#c62828"
    // Recording and the picture monitor find the window by this title.
    title: typeof appController !== "undefined" && appController ? appController.mainClassWindowTitle
                                                                   : qlBrandConfig.product
    property bool kickHandled: false
    // A hand bubble was clicked: the raised hands are asked for.
    property bool handupListOpen: false

    function handleKick() { kickHandled = true }

    // The media library asks how large the class is shown: this window's
    // size, reported on every change.
    function reportUISize() {
        if (typeof appController !== "undefined" && appController && appController.uiAppHandler)
            appController.uiAppHandler.updateUISize(width, height)
    }
    onWidthChanged: reportUISize()
    onHeightChanged: reportUISize()
    Component.onCompleted: reportUISize()
    // Where the members' videos are shown (see QLVideoArea).
    function displayedUsersInfo() { return videoArea.displayedUsersInfo() }
    function videoUids() { return videoArea.tileUids() }

    // The web class tools' windows.
    property QLGadgetHost gadgetHost: QLGadgetHost {}

    QLSeatTitleBar {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 40
        anchors.topMargin: 24
        vm: typeof viewModel !== "undefined" ? viewModel : null
    }

    // The board area, set up once the call is up (the library forgets the
    // boards of a call that ended).
    Loader {
        id: boardArea
        objectName: "boardArea"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 340
        anchors.topMargin: 64
        width: 720
        height: 540
        active: typeof appController !== "undefined" && appController
                && appController.classManCtlController.classroomIsRunning
        source: "whiteboard/QLPaintBoard.qml"
    }

    QLVideoArea {
        id: videoArea
        anchors.left: boardArea.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.topMargin: 64
        anchors.rightMargin: 24
        anchors.bottomMargin: 40
        vm: typeof viewModel !== "undefined" ? viewModel : null
        classCtl: typeof appController !== "undefined" && appController ? appController.classManCtlController : null
        mayMove: typeof appController !== "undefined" && appController && appController.classManCtlController
                 ? appController.classManCtlController.currentUserRole === 1 : false
    }

    // Bubbles over the board's top right corner.
    QLClassInnerNotifies {
        id: bubbles
        objectName: "classInnerNotifies"
        anchors.right: boardArea.right
        anchors.top: boardArea.top
        anchors.rightMargin: 12
        anchors.topMargin: 12
        z: 10
        notifiesMgr: typeof appController !== "undefined" && appController ? appController.classInnerNotifiesMgr || null
                                                                            : null
        onApplyListRequested: applyList.listOpen = true
        onHandupListRequested: handupListOpen = true
    }

    // Join applications, under the board.
    QLClassApplyList {
        id: applyList
        objectName: "classApplyList"
        anchors.left: boardArea.left
        anchors.top: boardArea.bottom
        anchors.topMargin: 8
        auditCtrl: typeof appController !== "undefined" && appController ? appController.classAuthAuditCtrler || null
                                                                          : null
        // The session record stays the same object for the whole run.
        Component.onCompleted: {
            if (typeof appController !== "undefined" && appController)
                session = appController.classroomSession || null
        }
    }

    // The raised hands, opened from a hand bubble, under the bubbles.
    QLHandupList {
        id: handupList
        anchors.right: boardArea.right
        anchors.top: bubbles.bottom
        anchors.rightMargin: 12
        anchors.topMargin: 8
        z: 11
        visible: handupListOpen
        classCtl: typeof appController !== "undefined" && appController ? appController.classManCtlController : null
        onCloseRequested: handupListOpen = false
    }

    // The teacher and the assistant invite students and switch approval.
    readonly property bool mayInvite: typeof appController !== "undefined" && appController
                                      && appController.classManCtlController
                                      && (appController.classManCtlController.currentUserRole === 1
                                          || appController.classManCtlController.currentUserRole === 3)
    Rectangle {
        objectName: "inviteButton"
        visible: mayInvite
        anchors.right: boardArea.right
        anchors.top: boardArea.bottom
        anchors.topMargin: 8
        width: 72
        height: 32
        radius: 4
        color: "#00897b"
        Text { anchors.centerIn: parent; color: "white"; font.pixelSize: 13; text: qsTr("邀请") }
        MouseArea { anchors.fill: parent; onClicked: inviteDlg.visible = !inviteDlg.visible }
    }
    QLClassInviteDlg {
        id: inviteDlg
        anchors.centerIn: boardArea
        z: 12
        auditCtrl: applyList.auditCtrl
        session: applyList.session
    }

    // The class chat: its web page is loaded the first time the chat opens.
    property bool chatOpen: false
    property bool chatLoaded: false
    onChatOpenChanged: if (chatOpen) chatLoaded = true
    Rectangle {
        objectName: "chatButton"
        anchors.right: boardArea.right
        anchors.top: boardArea.bottom
        anchors.topMargin: 8
        anchors.rightMargin: 80
        width: 72
        height: 32
        radius: 4
        color: "#3949ab"
        Text { anchors.centerIn: parent; color: "white"; font.pixelSize: 13; text: qsTr("聊天") }
        MouseArea { anchors.fill: parent; onClicked: chatOpen = !chatOpen }
    }
    // The whole machine's CPU load, refreshed by the background ticker.
    Rectangle {
        objectName: "cpuUsageBox"
        anchors.right: boardArea.right
        anchors.top: boardArea.bottom
        anchors.topMargin: 8
        anchors.rightMargin: 240
        width: 72
        height: 32
        radius: 4
        color: "#263238"
        Text {
            objectName: "cpuUsageText"
            anchors.centerIn: parent
            color: "white"
            font.pixelSize: 13
            text: qsTr("%1%").arg(DeviceManager.totalCpuUsage)
        }
    }
    // The settings window with the device tests.
    QLSettingsButton {
        anchors.right: boardArea.right
        anchors.top: boardArea.bottom
        anchors.topMargin: 8
        anchors.rightMargin: 160
    }
    Loader {
        id: chatArea
        objectName: "chatArea"
        anchors.right: boardArea.right
        anchors.bottom: boardArea.bottom
        width: 320
        height: 400
        z: 12
        visible: chatOpen
        active: chatLoaded
        source: "QLTool/QLChatPanel.qml"
        onLoaded: {
            item.tools = typeof webNativeProtocolViewModel !== "undefined" ? webNativeProtocolViewModel : null
            item.chat = typeof appController !== "undefined" && appController ? appController.groupChatMgr : null
        }
    }

    QLClassMemberList {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.leftMargin: 40
        anchors.topMargin: 64
        anchors.bottomMargin: 40
        classCtl: typeof appController !== "undefined" && appController ? appController.classManCtlController : null
    }

    QLClassStateLayer {
        connection: typeof appController !== "undefined" && appController ? appController.classManCtlController.connectionState : null
    }
}
