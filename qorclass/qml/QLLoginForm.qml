import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// The login forms of the login window: phone number with an SMS code (the
// code is sent from here, again after a countdown), and phone number or
// e-mail with a password. Both go through "loginMgr"; a success opens the
// classroom home, a failure says why in words under the form or its field
// and keeps what was typed. While the server is asked a spinner turns; a
// server that does not answer in time gets a message with Retry (a late
// answer is still taken).
Item {
    id: form
    width: Theme.fieldWidth
    height: content.implicitHeight
    // 0: SMS code, 1: password
    property int mode: 0
    property bool busy: false
    property bool noAnswer: false
    property string countryCode: "86"
    property string errorText: ""
    // Seconds left before another code may be sent.
    property int codeWait: 0
    readonly property int codeWaitSeconds: 60
    // How long a login may wait for the server before Retry is offered.
    property int answerWaitMs: 15000

    function submit() {
        errorText = ""
        noAnswer = false
        if (mode === 0) {
            phoneField.error = phoneField.text.length === 0 ? qsTr("请输入手机号") : ""
            codeField.error = codeField.text.length === 0 ? qsTr("请输入短信验证码") : ""
            if (phoneField.error !== "" || codeField.error !== "") return
            busy = true
            answerTimer.restart()
            loginMgr.login(phoneField.text, countryCode, "", codeField.text)
        } else {
            var account = accountField.text
            accountField.error = account.length === 0 ? qsTr("请输入手机号或邮箱") : ""
            passwordField.error = passwordField.text.length === 0 ? qsTr("请输入密码") : ""
            if (accountField.error !== "" || passwordField.error !== "") return
            busy = true
            answerTimer.restart()
            if (account.indexOf("@") >= 0) loginMgr.loginAccount(account, passwordField.text)
            else loginMgr.loginAccount(account, countryCode, passwordField.text)
        }
    }
    function sendCode() {
        if (codeWait > 0) return
        phoneField.error = phoneField.text.length === 0 ? qsTr("请输入手机号") : ""
        if (phoneField.error !== "") return
        codeField.error = ""
        codeWait = codeWaitSeconds
        countdown.start()
        loginMgr.sendSmsVerifyCode(phoneField.text, countryCode, 1)
    }

    Timer {
        id: countdown
        interval: 1000
        repeat: true
        onTriggered: {
            form.codeWait = Math.max(0, form.codeWait - 1)
            if (form.codeWait === 0) stop()
        }
    }
    Timer {
        id: answerTimer
        interval: form.answerWaitMs
        onTriggered: if (form.busy) form.noAnswer = true
    }

    Connections {
        target: loginMgr
        function onLoginResultResped(type, ret, statusCode) {
            // A success of any road (a registration too) opens the home; a
            // failure is this form's only when it asked.
            if (ret === 3 || ret === 4) {
                form.busy = false
                form.noAnswer = false
                answerTimer.stop()
                routeMgr.openClassroom()
                return
            }
            if (!form.busy) return
            form.busy = false
            form.noAnswer = false
            answerTimer.stop()
            if (statusCode === 802 && form.mode === 0) codeField.error = loginMgr.loginFailureText(statusCode)
            else form.errorText = loginMgr.loginFailureText(statusCode)
        }
        function onSmsVerifyCodeResped(ret, debugVCode, purpose) {
            if (purpose !== 1) return
            if (ret === 200) {
                codeField.error = ""
                // The test line hands the code back.
                if (debugVCode !== "") codeField.text = debugVCode
                codeField.field.forceActiveFocus()
                return
            }
            phoneField.error = loginMgr.errorCodeToText(ret)
            // A refused send may be tried again at once, unless the server
            // asked for the wait.
            if (ret !== 960) {
                countdown.stop()
                form.codeWait = 0
            }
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
        Row {
            visible: form.mode === 0
            spacing: Theme.spacingSmall
            QLTextField {
                id: codeField
                objectName: "codeField"
                width: form.width - sendCodeButton.width - Theme.spacingSmall
                label: qsTr("验证码")
                placeholderText: qsTr("请输入短信验证码")
                inputMethodHints: Qt.ImhDigitsOnly
                onAccepted: form.submit()
            }
            QLButton {
                id: sendCodeButton
                objectName: "sendCodeButton"
                y: codeField.field.y
                enabled: form.codeWait === 0
                tip: form.codeWait > 0 ? qsTr("验证码已发送，请稍后再试") : ""
                text: form.codeWait > 0 ? qsTr("%1 秒后重发").arg(form.codeWait) : qsTr("获取验证码")
                onClicked: form.sendCode()
            }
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
            BusyIndicator {
                objectName: "loginSpinner"
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                anchors.rightMargin: Theme.spacingSmall
                height: parent.height - Theme.spacingSmall
                width: height
                running: form.busy
                visible: form.busy
            }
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
        Row {
            objectName: "noAnswerBox"
            visible: form.noAnswer
            spacing: Theme.spacingSmall
            QLText {
                objectName: "noAnswerText"
                anchors.verticalCenter: parent.verticalCenter
                width: form.width - retryButton.width - Theme.spacingSmall
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
                color: Theme.danger
                text: qsTr("服务器没有响应，请检查网络")
            }
            QLButton {
                id: retryButton
                objectName: "retryButton"
                text: qsTr("重试")
                onClicked: form.submit()
            }
        }
    }
}
