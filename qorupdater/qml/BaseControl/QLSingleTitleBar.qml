import QtQuick 2.15

// Title bar with a title and a close button; dragging it moves the window.
Rectangle {
    id: bar
    property real ratio: 1.0
    property string title: ""
    signal closeClicked()
    signal dragged(real dx, real dy)
    color: "#F5F7FA"

    MouseArea {
        anchors.fill: parent
        property point last
        onPressed: last = Qt.point(mouse.x, mouse.y)
        onPositionChanged: bar.dragged(mouse.x - last.x, mouse.y - last.y)
    }
    Text {
        anchors.left: parent.left
        anchors.leftMargin: 16 * bar.ratio
        anchors.verticalCenter: parent.verticalCenter
        text: bar.title
        font.pixelSize: 14 * bar.ratio
        color: "#333333"
    }
    QLImageButton {
        objectName: "closeButton"
        anchors.right: parent.right
        anchors.rightMargin: 8 * bar.ratio
        anchors.verticalCenter: parent.verticalCenter
        width: 24 * bar.ratio
        height: 24 * bar.ratio
        source: "qrc:/res/image/close_normal.png"
        hoverSource: "qrc:/res/image/close_hover.png"
        onClicked: bar.closeClicked()
    }
}
