import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "common"
import "classauth"

// The class window's side panel: the join applications (while approval is
// on) above three tabs, members, chat and raised hands, each with a count.
Rectangle {
    id: panel
    objectName: "classSidePanel"
    property var classCtl: null
    property var auditCtrl: null
    property var session: null
    property var chatMgr: null
    property var chatTools: null
    // The breakout rooms: inside one, the chat tab shows the room's chat.
    property var rooms: null
    property var vm: null
    signal memberBackToSeatRequested(string uid)
    property alias applyList: applyList
    property alias currentTab: tabs.currentIndex
    color: Theme.surface
    width: Theme.sidePanelWidth

    readonly property int memberCount: classCtl ? classCtl.memberInClassCount : 0
    readonly property int handCount: classCtl ? classCtl.handupStuCount : 0
    readonly property int applyCount: auditCtrl ? auditCtrl.applyDataItemCount : 0
    property int unreadChat: 0
    property bool chatLoaded: false
    // Chat texts that came before the chat page was first opened; the page
    // gets them when it loads.
    property var chatBacklog: []
    // The same for the room's chat, of the current room only.
    property var roomBacklog: []

    function showTab(index) { tabs.currentIndex = index }

    Connections {
        target: panel.chatMgr || null
        ignoreUnknownSignals: true
        // The new-message marker, while the chat is not shown.
        function onUnreadMsgCountChanged(num) {
            if (num > 0 && tabs.currentIndex !== 1) panel.unreadChat = Math.max(panel.unreadChat, num)
        }
        function onRecvDataAndSyncToJS(json) {
            if (!chatArea.item) panel.chatBacklog.push(json)
            if (tabs.currentIndex !== 1) panel.unreadChat++
        }
        function onRecvRoomDataAndSyncToJS(json) {
            if (!chatArea.item) panel.roomBacklog.push(json)
            if (tabs.currentIndex !== 1) panel.unreadChat++
        }
    }
    Connections {
        target: panel.rooms || null
        ignoreUnknownSignals: true
        function onIsCurrentUserInSubClassroomChanged() { panel.roomBacklog = [] }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Join applications: an entry with their number, the list below it.
        QLClassApplyList {
            id: applyList
            objectName: "classApplyList"
            Layout.leftMargin: Theme.spacingSmall
            Layout.topMargin: entryShown ? Theme.spacingSmall : 0
            Layout.preferredWidth: panel.width - 2 * Theme.spacingSmall
            Layout.preferredHeight: height
            width: panel.width - 2 * Theme.spacingSmall
            auditCtrl: panel.auditCtrl
            session: panel.session
            mayAudit: !!panel.classCtl && (panel.classCtl.currentUserRole === 1 || panel.classCtl.currentUserRole === 3)
        }

        TabBar {
            id: tabs
            objectName: "sidePanelTabs"
            Layout.fillWidth: true
            background: Rectangle { color: Theme.surface }
            onCurrentIndexChanged: {
                if (currentIndex === 1) {
                    panel.chatLoaded = true
                    panel.unreadChat = 0
                }
            }
            QLTabButton {
                objectName: "membersTab"
                text: qsTr("成员")
                glyph: Theme.icons.members
                count: panel.memberCount
            }
            QLTabButton {
                objectName: "chatTab"
                text: qsTr("聊天")
                glyph: Theme.icons.chat
                count: panel.unreadChat
            }
            QLTabButton {
                objectName: "handsTab"
                text: qsTr("举手")
                glyph: Theme.icons.hand
                count: panel.handCount + panel.applyCount
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            QLClassMemberList {
                classCtl: panel.classCtl
                vm: panel.vm
                onBackToSeatRequested: panel.memberBackToSeatRequested(uid)
            }
            Loader {
                id: chatArea
                objectName: "chatArea"
                active: panel.chatLoaded
                source: "QLTool/QLClassChat.qml"
                onLoaded: {
                    item.mayEditNotice = Qt.binding(function() {
                        return !!panel.classCtl && (panel.classCtl.currentUserRole === 1 || panel.classCtl.currentUserRole === 3)
                    })
                    item.inRoom = Qt.binding(function() { return !!panel.rooms && panel.rooms.isCurrentUserInSubClassroom })
                    item.classPanel.pending = panel.chatBacklog
                    panel.chatBacklog = []
                    item.chat = panel.chatMgr
                    // Loads the pages; the room's backlog goes to its fresh page.
                    item.tools = panel.chatTools
                    item.roomPanel.pending = panel.roomBacklog
                    panel.roomBacklog = []
                }
            }
            Item {
                QLHandupList {
                    objectName: "handupPanelList"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: Theme.spacingSmall
                    width: parent.width - 2 * Theme.spacingSmall
                    classCtl: panel.classCtl
                    closable: false
                }
            }
        }
    }
    Rectangle {
        anchors.left: parent.left
        width: Theme.borderWidth
        height: parent.height
        color: Theme.border
    }
}
