import QtQuick 2.15
import QtQuick.Window 2.15

// A short notice that closes itself.
Window {
    id: toast
    objectName: "toastWindow"
    property string text: ""
    transientParent: null
    width: 360
    height: 56
    flags: Qt.ToolTip | Qt.FramelessWindowHint
    color: "#323232"

    Text {
        anchors.centerIn: parent
        color: "white"
        font.pixelSize: 14
        text: toast.text
    }
    Timer {
        interval: 2500
        running: true
        onTriggered: toast.destroy()
    }
}
