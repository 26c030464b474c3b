import QtQuick 2.15

// The seat area's title bar: the class state's title and the class clock.
Rectangle {
    id: bar
    objectName: "seatTitleBar"
    property var vm: null
    width: 280
    height: 32
    color: "#263238"
    Text {
        objectName: "classClock"
        anchors.verticalCenter: parent.verticalCenter
        x: 12
        color: "#ffffff"
        font.pixelSize: 16
        text: bar.vm ? bar.vm.classTitle + " " + bar.vm.meetingStartTS : ""
    }
}
