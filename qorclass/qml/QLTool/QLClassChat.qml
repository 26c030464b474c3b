import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../common"

// The chat tab: the class chat, and while the user is in a breakout room
// the room's own chat in its place, a fresh page for every room. The class
// chat keeps receiving meanwhile and is back as it was when the room ends.
Item {
    id: chats
    objectName: "classChat"
    property var tools: null
    property var chat: null
    property bool mayEditNotice: false
    property bool inRoom: false
    property alias classPanel: classPanel
    property alias roomPanel: roomPanel

    function openRoom() {
        if (!chats.inRoom || !chats.tools) return
        roomPanel.pending = []
        roomPanel.load()
    }
    onInRoomChanged: openRoom()
    onToolsChanged: openRoom()

    QLChatPanel {
        id: classPanel
        objectName: "classChatPanel"
        anchors.fill: parent
        visible: !chats.inRoom
        mayEditNotice: chats.mayEditNotice
        chat: chats.chat
        tools: chats.tools
    }
    ColumnLayout {
        anchors.fill: parent
        visible: chats.inRoom
        spacing: 0
        Rectangle {
            objectName: "roomChatBanner"
            Layout.fillWidth: true
            Layout.preferredHeight: roomChatText.implicitHeight + 2 * Theme.spacingSmall
            color: Theme.accentSoft
            QLText {
                id: roomChatText
                objectName: "roomChatText"
                anchors.fill: parent
                anchors.margins: Theme.spacingSmall
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                text: qsTr("分组讨论聊天：只有本组成员能看到")
            }
        }
        QLChatPanel {
            id: roomPanel
            objectName: "roomChatPanel"
            Layout.fillWidth: true
            Layout.fillHeight: true
            room: true
            chat: chats.chat
            tools: chats.tools
        }
    }
}
