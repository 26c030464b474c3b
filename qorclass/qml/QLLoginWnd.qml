import QtQuick 2.15
import QtQuick.Window 2.15

// The login window (its form comes with the login manager's pages).
RouteWindow {
    objectName: "loginWindow"
    routeName: "qlLogin"
    width: 900
    height: 600
    color: "#1565c0"
    property int lastLoginType: 0
    property string lastLoginPhone: ""
    property string lastLoginEmail: ""

    function restoreLastLogin() {
        lastLoginType = qlSettings.lastLoginType
        lastLoginPhone = qlSettings.lastLoginPhone
        lastLoginEmail = qlSettings.lastLoginEmail
    }

    Text {
        objectName: "loginTitle"
        anchors.centerIn: parent
        color: "white"
        font.pixelSize: 28
        text: qsTr("登录")
    }
}
