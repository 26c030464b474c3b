import QtQuick 2.15
import "../common"

// The bubble stack beside the board, index 0 on top: raised hands, the
// teacher coming and going, the blackboard switched, join applications.
// The stack exists while the manager says it is shown; a click on a hand
// opens the hand-up list, on the applications the application list.
Item {
    id: stack
    property var notifiesMgr: null
    property bool shown: false
    readonly property int bubbleWidth: 200
    readonly property int bubbleHeight: 36
    readonly property int bubbleSpacing: 6
    // One icon colour per message type (hand, teacher in, teacher out,
    // counted hands, blackboard on, blackboard off, applications).
    readonly property var iconColors: ["#fb8c00", "#43a047", "#757575", "#fb8c00", "#1e88e5", "#546e7a", "#8e24aa"]
    signal handupListRequested()
    signal applyListRequested()
    width: bubbleWidth
    height: loader.item ? loader.item.height : 0

    // Bubbles shown before this stack was made are shown at once.
    onNotifiesMgrChanged: shown = !!notifiesMgr && notifiesMgr.messageListModel.count > 0
    Component.onCompleted: shown = !!notifiesMgr && notifiesMgr.messageListModel.count > 0

    function iconColor(type) {
        return type >= 0 && type < iconColors.length ? iconColors[type] : "#9e9e9e"
    }

    Connections {
        target: stack.notifiesMgr
        function onMsgContainerStateChanged(visible) { stack.shown = visible }
        function onMsgContainerRefreshed() { if (loader.item) loader.item.forceLayout() }
    }

    Loader {
        id: loader
        active: stack.shown && !!stack.notifiesMgr
        sourceComponent: Column {
            objectName: "bubbleColumn"
            width: stack.bubbleWidth
            spacing: stack.bubbleSpacing
            Repeater {
                model: stack.notifiesMgr ? stack.notifiesMgr.messageListModel : null
                delegate: Rectangle {
                    objectName: "bubble"
                    readonly property var bubble: model.object
                    width: stack.bubbleWidth
                    height: stack.bubbleHeight
                    radius: 6
                    color: "#fafafa"
                    border.color: "#cfd8dc"
                    // A new bubble fades in; a refreshed or moved one does not.
                    NumberAnimation on opacity {
                        id: fadeIn
                        running: false
                        from: 0
                        to: 1
                        duration: 200
                    }
                    Component.onCompleted: if (stack.notifiesMgr && stack.notifiesMgr.isRunAnimation) fadeIn.start()
                    Rectangle {
                        objectName: "bubbleIcon"
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        radius: 10
                        color: stack.iconColor(bubble ? bubble.msgType : -1)
                    }
                    QLText {
                        x: 36
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 44
                        elide: Text.ElideRight
                        color: Theme.textPrimary
                        font.pixelSize: Theme.fontBody
                        text: bubble ? bubble.msgText : ""
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            if (!bubble) return
                            if (bubble.msgType === 0 || bubble.msgType === 3) stack.handupListRequested()
                            else if (bubble.msgType === 6) stack.applyListRequested()
                        }
                    }
                }
            }
        }
    }
}
