import QtQuick 2.15
import "../../../../qorclass/qml/classstate"

// The class window's state layer over a plain stand-in for the class
// window, at the window's size.
Rectangle {
    id: root
    width: 1280
    height: 720
    color: "#c62828"
    property var connection: null

    Rectangle {
        // Where the board would be.
        x: 340; y: 64; width: 720; height: 540
        color: "white"
    }
    QLClassStateLayer {
        connection: root.connection
    }
}
