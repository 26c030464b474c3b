import QtQuick 2.15
import QtQuick.Window 2.15
import WindowTool 1.0

// Frameless window with a drop shadow around its content, a title bar that
// drags it and shows only a close button. Sizes are given at 1920 x 1080 and
// scaled by the window's initial screen ratio.
Window {
    id: baseWnd
    property real ratio: 1.0
    property int contentWidth: 660
    property int contentHeight: 460
    property string title: ""
    property int shadow: 8 * ratio
    default property alias content: body.data
    signal closeClicked()

    flags: Qt.FramelessWindowHint | Qt.Window
    color: "transparent"
    width: contentWidth * ratio + 2 * shadow
    height: contentHeight * ratio + 2 * shadow
    x: (Screen.width - width) / 2
    y: (Screen.height - height) / 2

    RatioProvider {
        id: ratioProvider
        Component.onCompleted: {
            var r = ratioProvider.initWndRatio()
            if (r > 0) baseWnd.ratio = r
        }
    }

    // Shadow: rings of falling opacity around the content.
    Repeater {
        model: baseWnd.shadow
        Rectangle {
            x: index; y: index
            width: baseWnd.width - 2 * index; height: baseWnd.height - 2 * index
            color: "transparent"
            radius: baseWnd.shadow - index
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.02 + 0.03 * index / Math.max(1, baseWnd.shadow))
        }
    }

    Rectangle {
        id: frame
        x: baseWnd.shadow; y: baseWnd.shadow
        width: baseWnd.contentWidth * baseWnd.ratio
        height: baseWnd.contentHeight * baseWnd.ratio
        color: "#FFFFFF"

        QLSingleTitleBar {
            id: titleBar
            width: parent.width
            height: 40 * baseWnd.ratio
            ratio: baseWnd.ratio
            title: baseWnd.title
            onCloseClicked: baseWnd.closeClicked()
            onDragged: { baseWnd.x += dx; baseWnd.y += dy }
        }
        Item {
            id: body
            anchors.top: titleBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }
}
