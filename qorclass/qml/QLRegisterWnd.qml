import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import "common"

// Registration with a phone number: the SMS code, a password, and the new
// account is signed in (the login window then opens the home). The
// server's refusal is said under the form.
Window {
    id: wnd
    objectName: "registerWindow"
    title: qsTr("注册账号")
    width: Theme.fieldWidth + 2 * Theme.spacingHuge
    height: Theme.dialogWidth + 2 * Theme.spacingHuge
    modality: Qt.ApplicationModal
    color: Theme.surface
    property bool busy: false
    property string error: ""

    function submit() {
        error = ""
        var ok = codes.check()
        password.error = !loginMgr.validatePasswordFormat(password.text) ? qsTr("密码需为6-20位字母、数字或符号") : ""
        if (!ok || password.error !== "") return
        busy = true
        loginMgr.reg(codes.phone, codes.countryCode, codes.code, password.text)
    }

    Connections {
        target: loginMgr
        function onLoginResultResped(type, ret, statusCode) {
            if (!wnd.busy) return
            wnd.busy = false
            if (ret === 3 || ret === 4) wnd.close()
            else wnd.error = loginMgr.loginFailureText(statusCode)
        }
    }

    Column {
        id: body
        x: Theme.spacingHuge
        y: Theme.spacingHuge
        width: Theme.fieldWidth
        spacing: Theme.spacingMedium
        QLText {
            font.pixelSize: Theme.fontTitle
            font.bold: true
            text: qsTr("注册账号")
        }
        QLPhoneCodeFields {
            id: codes
            objectName: "register"
            purpose: 0
        }
        QLTextField {
            id: password
            objectName: "registerPassword"
            width: body.width
            label: qsTr("密码")
            placeholderText: qsTr("6-20位字母、数字或符号")
            echoMode: TextInput.Password
            onAccepted: wnd.submit()
        }
        QLButton {
            objectName: "registerButton"
            width: body.width
            primary: true
            enabled: !wnd.busy
            text: wnd.busy ? qsTr("正在注册…") : qsTr("注册并登录")
            onClicked: wnd.submit()
        }
        QLText {
            objectName: "registerError"
            width: body.width
            visible: wnd.error !== ""
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            color: Theme.danger
            text: wnd.error
        }
    }

    onClosing: wnd.destroy()
}
