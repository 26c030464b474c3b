import QtQuick 2.15
import "../../../../qorclass/qml"

// The video area beside a board, as the class window lays them out: tiles
// moved onto the board are placed in fractions of the board's width.
Rectangle {
    width: 1000
    height: 600
    color: "#c62828"
    property alias area: area
    Rectangle {
        id: board
        objectName: "board"
        x: 20
        y: 40
        width: 600
        height: 450
        color: "#fafafa"
    }
    QLVideoArea {
        id: area
        objectName: "videoArea"
        anchors.left: board.right
        anchors.leftMargin: 16
        anchors.right: parent.right
        y: 40
        height: 500
        board: board
    }
}
