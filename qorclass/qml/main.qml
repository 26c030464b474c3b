import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    id: root
    objectName: "qorlenRoot"
    width: 480
    height: 320
    visible: true
    title: qsTr("Qorlen")
    color: "#1f6feb"

    Text {
        objectName: "startText"
        anchors.centerIn: parent
        color: "white"
        font.pixelSize: 24
        text: qsTr("Starting")
    }
}
