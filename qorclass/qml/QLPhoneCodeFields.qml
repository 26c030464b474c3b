import QtQuick 2.15
import "common"

// A phone number and the SMS code sent to it for one purpose (the login
// manager's SmsVerifyCodePurpose): the send button counts down before the
// next send, and the server's refusal shows under the phone number.
Column {
    id: fields
    property int purpose: 0
    property string countryCode: "86"
    property alias phone: phoneField.text
    property alias code: codeField.text
    property alias phoneError: phoneField.error
    property alias codeError: codeField.error
    property int codeWait: 0
    readonly property int codeWaitSeconds: 60
    width: Theme.fieldWidth
    spacing: Theme.spacingMedium

    function sendCode() {
        if (codeWait > 0) return
        phoneField.error = phoneField.text.length === 0 ? qsTr("请输入手机号") : ""
        if (phoneField.error !== "") return
        codeField.error = ""
        codeWait = codeWaitSeconds
        countdown.start()
        loginMgr.sendSmsVerifyCode(phoneField.text, countryCode, purpose)
    }
    // False (with the errors shown) when something is missing.
    function check() {
        phoneField.error = phoneField.text.length === 0 ? qsTr("请输入手机号") : ""
        codeField.error = codeField.text.length === 0 ? qsTr("请输入短信验证码") : ""
        return phoneField.error === "" && codeField.error === ""
    }

    Timer {
        id: countdown
        interval: 1000
        repeat: true
        onTriggered: {
            fields.codeWait = Math.max(0, fields.codeWait - 1)
            if (fields.codeWait === 0) stop()
        }
    }
    Connections {
        target: loginMgr
        function onSmsVerifyCodeResped(ret, debugVCode, purpose) {
            if (purpose !== fields.purpose) return
            if (ret === 200) {
                if (debugVCode !== "") codeField.text = debugVCode
                return
            }
            phoneField.error = loginMgr.errorCodeToText(ret)
            if (ret !== 960) {
                countdown.stop()
                fields.codeWait = 0
            }
        }
    }

    QLTextField {
        id: phoneField
        objectName: fields.objectName + "Phone"
        width: fields.width
        label: qsTr("手机号")
        placeholderText: qsTr("请输入手机号")
        inputMethodHints: Qt.ImhDialableCharactersOnly
    }
    Row {
        spacing: Theme.spacingSmall
        QLTextField {
            id: codeField
            objectName: fields.objectName + "Code"
            width: fields.width - sendButton.width - Theme.spacingSmall
            label: qsTr("验证码")
            placeholderText: qsTr("请输入短信验证码")
            inputMethodHints: Qt.ImhDigitsOnly
        }
        QLButton {
            id: sendButton
            objectName: fields.objectName + "Send"
            y: codeField.field.y
            enabled: fields.codeWait === 0
            tip: fields.codeWait > 0 ? qsTr("验证码已发送，请稍后再试") : ""
            text: fields.codeWait > 0 ? qsTr("%1 秒后重发").arg(fields.codeWait) : qsTr("获取验证码")
            onClicked: fields.sendCode()
        }
    }
}
