import QtQuick 2.15
import QtQuick.Window 2.15

// The notice that this account signed in elsewhere.
RouteWindow {
    objectName: "kickoutWindow"
    routeName: "qlKickout"
    width: 420
    height: 220
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: "#00838f"

    Text {
        anchors.centerIn: parent
        color: "white"
        font.pixelSize: 16
        text: qsTr("您的账号已在其他设备登录")
    }
}
