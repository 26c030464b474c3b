import QtQuick 2.15
import QtQuick.Window 2.15

// The login window: the title and the code and password forms.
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
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 70
        color: "white"
        font.pixelSize: 28
        text: qsTr("登录")
    }

    QLLoginForm {
        objectName: "loginForm"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 140
    }
}
