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
    readonly property int bubbleWidth: Theme.noticeWidth
    readonly property int bubbleHeight: Theme.controlHeight
    readonly property int bubbleSpacing: Theme.spacingSmall
    signal handupListRequested()
    signal applyListRequested()
    width: bubbleWidth
    height: loader.item ? loader.item.height : 0

    // Bubbles shown before this stack was made are shown at once.
    onNotifiesMgrChanged: shown = !!notifiesMgr && notifiesMgr.messageListModel.count > 0
    Component.onCompleted: shown = !!notifiesMgr && notifiesMgr.messageListModel.count > 0

    function iconColor(type) {
        var known = Theme.noticeIconColors.length - 1
        return Theme.noticeIconColors[type >= 0 && type < known ? type : known]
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
                    radius: Theme.radiusMedium
                    color: Theme.surface
                    border.width: Theme.borderWidth
                    border.color: Theme.border
                    // A new bubble fades in; a refreshed or moved one does not.
                    NumberAnimation on opacity {
                        id: fadeIn
                        running: false
                        from: 0
                        to: 1
                        duration: Theme.durationNormal
                    }
                    Component.onCompleted: if (stack.notifiesMgr && stack.notifiesMgr.isRunAnimation) fadeIn.start()
                    Rectangle {
                        objectName: "bubbleIcon"
                        x: Theme.spacingSmall
                        anchors.verticalCenter: parent.verticalCenter
                        width: Theme.noticeIcon
                        height: Theme.noticeIcon
                        radius: width / 2
                        color: stack.iconColor(bubble ? bubble.msgType : -1)
                    }
                    QLText {
                        x: 2 * Theme.spacingSmall + Theme.noticeIcon
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - x - Theme.spacingSmall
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
