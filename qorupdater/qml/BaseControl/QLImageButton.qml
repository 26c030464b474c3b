import QtQuick 2.15

// An image that acts as a button, with another image while hovered.
Item {
    id: btn
    property url source
    property url hoverSource
    signal clicked()
    QLImage {
        anchors.fill: parent
        source: area.containsMouse && btn.hoverSource != "" ? btn.hoverSource : btn.source
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: btn.clicked()
    }
}
