import QtQuick 2.15

// Filled text button.
Rectangle {
    id: btn
    property real ratio: 1.0
    property string text: ""
    property bool primary: true
    signal clicked()
    width: 120 * ratio
    height: 36 * ratio
    radius: 4 * ratio
    color: primary ? (area.pressed ? "#1565C0" : "#1E88E5") : "#FFFFFF"
    border.width: primary ? 0 : 1
    border.color: "#1E88E5"
    Text {
        anchors.centerIn: parent
        text: btn.text
        font.pixelSize: 14 * btn.ratio
        color: btn.primary ? "#FFFFFF" : "#1E88E5"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: btn.clicked()
    }
}
