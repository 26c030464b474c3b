import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// The login forms of the login window: phone number with an SMS code, and
// phone number or e-mail with a password. Both go through "loginMgr"; a
// success opens the classroom home, a failure says why in words and keeps
// what was typed.
Item {
    id: form
    width: Theme.fieldWidth
    height: content.implicitHeight
    // 0: SMS code, 1: password
    property int mode: 0
    property bool busy: false
    property string countryCode: "86"
    property string errorText: ""

    function submit() {
        errorText = ""
        if (mode === 0) {
            if (phoneField.text.length === 0 || codeField.text.length === 0) return
            busy = true
            loginMgr.login(phoneField.text, countryCode, "", codeField.text)
        } else {
            var account = accountField.text
            if (account.length === 0 || passwordField.text.length === 0) return
            busy = true
            if (account.indexOf("@") >= 0) loginMgr.loginAccount(account, passwordField.text)
            else loginMgr.loginAccount(account, countryCode, passwordField.text)
        }
    }

    Connections {
        target: loginMgr
        function onLoginResultResped(type, ret, statusCode) {
            form.busy = false
            if (ret === 3 || ret === 4) routeMgr.openClassroom()
            else form.errorText = loginMgr.loginFailureText(statusCode)
        }
    }

    Column {
        id: content
        width: form.width
        spacing: Theme.spacingLarge

        TabBar {
            id: tabs
            width: form.width
            currentIndex: form.mode
            background: Rectangle { color: Theme.surface }
            QLTabButton {
                objectName: "codeTab"
                text: qsTr("验证码登录")
                onClicked: form.mode = 0
            }
            QLTabButton {
                objectName: "passwordTab"
                text: qsTr("密码登录")
                onClicked: form.mode = 1
            }
        }

        // SMS code
        QLTextField {
            id: phoneField
            objectName: "phoneField"
            width: form.width
            visible: form.mode === 0
            label: qsTr("手机号")
            placeholderText: qsTr("请输入手机号")
            inputMethodHints: Qt.ImhDialableCharactersOnly
        }
        QLTextField {
            id: codeField
            objectName: "codeField"
            width: form.width
            visible: form.mode === 0
            label: qsTr("验证码")
            placeholderText: qsTr("请输入短信验证码")
            inputMethodHints: Qt.ImhDigitsOnly
            onAccepted: form.submit()
        }

        // Password
        QLTextField {
            id: accountField
            objectName: "accountField"
            width: form.width
            visible: form.mode === 1
            label: qsTr("手机号或邮箱")
            placeholderText: qsTr("请输入手机号或邮箱")
        }
        QLTextField {
            id: passwordField
            objectName: "passwordField"
            width: form.width
            visible: form.mode === 1
            label: qsTr("密码")
            placeholderText: qsTr("请输入密码")
            echoMode: TextInput.Password
            onAccepted: form.submit()
        }

        QLButton {
            objectName: "loginButton"
            width: form.width
            primary: true
            text: form.busy ? qsTr("正在登录…") : qsTr("登录")
            enabled: !form.busy
            onClicked: form.submit()
        }
        QLText {
            objectName: "loginError"
            width: form.width
            color: Theme.danger
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            text: form.errorText
            visible: text.length > 0
        }
    }
}
