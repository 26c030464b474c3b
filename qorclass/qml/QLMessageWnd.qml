import QtQuick 2.15
import QtQuick.Window 2.15

// A modal message with two buttons; both run the same action.
RouteWindow {
    id: box
    objectName: "messageWindow"
    routeName: "message"
    width: 440
    height: 220
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: "#37474f"
    property string message: ""
    property var action: null

    function accept() {
        var a = action
        box.hide()
        box.destroy()
        if (a) a()
    }

    Text {
        objectName: "messageText"
        anchors.centerIn: parent
        width: parent.width - 40
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: "white"
        font.pixelSize: 16
        text: box.message
    }
    Row {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 20
        Rectangle {
            objectName: "okButton"
            width: 100; height: 32; radius: 4; color: "#607d8b"
            Text { anchors.centerIn: parent; color: "white"; text: qsTr("确定") }
            MouseArea { anchors.fill: parent; onClicked: box.accept() }
        }
        Rectangle {
            objectName: "cancelButton"
            width: 100; height: 32; radius: 4; color: "#607d8b"
            Text { anchors.centerIn: parent; color: "white"; text: qsTr("取消") }
            MouseArea { anchors.fill: parent; onClicked: box.accept() }
        }
    }
}
