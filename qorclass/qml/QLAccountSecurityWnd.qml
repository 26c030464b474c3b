import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import "common"

// Account security: the bound phone number and e-mail, and binding a phone,
// binding an e-mail or unbinding it. Each change first proves who the user
// is (the password, or a code sent to the bound phone), then makes the
// change; every refusal of the server is said under the form, and a refused
// change asks for the proof again (the server takes each proof once).
Window {
    id: wnd
    objectName: "accountSecurityWindow"
    title: qsTr("账号安全")
    width: Theme.fieldWidth + 2 * Theme.spacingHuge
    height: Theme.dialogWidth + 4 * Theme.spacingHuge
    color: Theme.surface
    readonly property var login: typeof loginMgr !== "undefined" ? loginMgr : null
    // "", "bindPhone", "bindEmail" or "unbindEmail"
    property string task: ""
    // "verify", "change", "done"
    property string stage: ""
    property bool waiting: false
    property string error: ""
    readonly property bool byPassword: login ? login.hasPassword : false
    // The login manager's AuthPurpose for the task.
    readonly property int purpose: task === "bindPhone" ? 0 : task === "bindEmail" ? 1 : 2

    function start(what) {
        task = what
        stage = "verify"
        error = ""
        verifyPassword.text = ""
    }
    function verify() {
        error = ""
        if (byPassword) {
            if (verifyPassword.text === "") { verifyPassword.error = qsTr("请输入密码"); return }
            verifyPassword.error = ""
            waiting = true
            login.requestAuthentication(verifyPassword.text, purpose)
        } else {
            if (!verifyCode.check()) return
            waiting = true
            login.requestAuth(verifyCode.phone, verifyCode.countryCode, verifyCode.code, purpose)
        }
    }
    function change() {
        error = ""
        if (task === "bindPhone") {
            if (!newPhone.check()) return
            waiting = true
            login.bindPhone(newPhone.phone, newPhone.countryCode, newPhone.code)
        } else if (task === "bindEmail") {
            newEmail.error = !login.validateEmailFormat(newEmail.text) ? qsTr("请输入正确的邮箱") : ""
            emailCode.error = emailCode.text === "" ? qsTr("请输入邮箱验证码") : ""
            if (newEmail.error !== "" || emailCode.error !== "") return
            waiting = true
            login.bingEmail(newEmail.text, emailCode.text)
        } else {
            waiting = true
            login.unbindEmail()
        }
    }
    // A refused change has spent the proof: the user proves it again.
    function answered(ret) {
        waiting = false
        if (ret === 200) {
            stage = "done"
            return
        }
        error = login.errorCodeToText(ret)
        stage = "verify"
    }

    Connections {
        target: wnd.login
        function onAuthResped(method, purpose, ret) {
            if (wnd.stage !== "verify" || !wnd.waiting || purpose !== wnd.purpose) return
            wnd.waiting = false
            if (ret === 200) wnd.stage = "change"
            else wnd.error = wnd.login.errorCodeToText(ret)
        }
        function onPhoneBindingResped(ret) { if (wnd.task === "bindPhone" && wnd.waiting) wnd.answered(ret) }
        function onEmailBindingResped(ret) { if (wnd.task === "bindEmail" && wnd.waiting) wnd.answered(ret) }
        function onEmailUnbindResped(ret) { if (wnd.task === "unbindEmail" && wnd.waiting) wnd.answered(ret) }
        function onEmailVerifyCodeResped(ret, debugVCode, purpose) {
            if (wnd.task !== "bindEmail") return
            if (ret === 200) { if (debugVCode !== "") emailCode.text = debugVCode }
            else newEmail.error = wnd.login.errorCodeToText(ret)
        }
    }

    Column {
        id: body
        x: Theme.spacingHuge
        y: Theme.spacingHuge
        width: Theme.fieldWidth
        spacing: Theme.spacingMedium

        // What is bound, and the changes.
        QLText {
            objectName: "boundPhone"
            text: qsTr("手机号：%1").arg(wnd.login && wnd.login.phone !== "" ? wnd.login.phone : qsTr("未绑定"))
        }
        QLText {
            objectName: "boundEmail"
            text: qsTr("邮箱：%1").arg(wnd.login && wnd.login.email !== "" ? wnd.login.email : qsTr("未绑定"))
        }
        Row {
            spacing: Theme.spacingSmall
            QLButton {
                objectName: "bindPhoneButton"
                text: wnd.login && wnd.login.phone !== "" ? qsTr("更换手机") : qsTr("绑定手机")
                onClicked: wnd.start("bindPhone")
            }
            QLButton {
                objectName: "bindEmailButton"
                text: wnd.login && wnd.login.email !== "" ? qsTr("更换邮箱") : qsTr("绑定邮箱")
                onClicked: wnd.start("bindEmail")
            }
            QLButton {
                objectName: "unbindEmailButton"
                enabled: wnd.login ? wnd.login.email !== "" : false
                tip: enabled ? "" : qsTr("还没有绑定邮箱")
                text: qsTr("解绑邮箱")
                onClicked: wnd.start("unbindEmail")
            }
        }

        // Step 1: who it is.
        Column {
            objectName: "verifyStep"
            visible: wnd.stage === "verify"
            width: body.width
            spacing: Theme.spacingMedium
            QLText {
                width: body.width
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                color: Theme.textSecondary
                text: wnd.byPassword ? qsTr("请输入登录密码验证身份") : qsTr("请用绑定的手机号验证身份")
            }
            QLTextField {
                id: verifyPassword
                objectName: "verifyPassword"
                visible: wnd.byPassword
                width: body.width
                label: qsTr("密码")
                echoMode: TextInput.Password
                onAccepted: wnd.verify()
            }
            QLPhoneCodeFields {
                id: verifyCode
                objectName: "verifyCode"
                visible: !wnd.byPassword
                width: body.width
                purpose: 2
                phone: wnd.login ? wnd.login.phone : ""
            }
            QLButton {
                objectName: "verifyButton"
                primary: true
                enabled: !wnd.waiting
                text: qsTr("下一步")
                onClicked: wnd.verify()
            }
        }

        // Step 2: the change.
        Column {
            objectName: "changeStep"
            visible: wnd.stage === "change"
            width: body.width
            spacing: Theme.spacingMedium
            QLPhoneCodeFields {
                id: newPhone
                objectName: "newPhone"
                visible: wnd.task === "bindPhone"
                width: body.width
                purpose: 3
            }
            QLTextField {
                id: newEmail
                objectName: "newEmail"
                visible: wnd.task === "bindEmail"
                width: body.width
                label: qsTr("邮箱")
            }
            Row {
                visible: wnd.task === "bindEmail"
                spacing: Theme.spacingSmall
                QLTextField {
                    id: emailCode
                    objectName: "emailCode"
                    width: body.width - sendEmailCode.width - Theme.spacingSmall
                    label: qsTr("邮箱验证码")
                }
                QLButton {
                    id: sendEmailCode
                    objectName: "sendEmailCode"
                    y: emailCode.field.y
                    text: qsTr("获取验证码")
                    onClicked: {
                        newEmail.error = !wnd.login.validateEmailFormat(newEmail.text) ? qsTr("请输入正确的邮箱") : ""
                        if (newEmail.error === "") wnd.login.sendEmailVerifyCode(newEmail.text, 2)
                    }
                }
            }
            QLText {
                visible: wnd.task === "unbindEmail"
                width: body.width
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                text: qsTr("解绑后将不能用邮箱登录。确定解绑吗？")
            }
            QLButton {
                objectName: "changeButton"
                primary: true
                danger: wnd.task === "unbindEmail"
                enabled: !wnd.waiting
                text: wnd.task === "unbindEmail" ? qsTr("解绑邮箱") : qsTr("确定")
                onClicked: wnd.change()
            }
        }

        QLText {
            objectName: "securityResult"
            width: body.width
            visible: wnd.error !== "" || wnd.stage === "done"
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: wnd.error !== "" ? Theme.danger : Theme.success
            text: wnd.error !== "" ? wnd.error : qsTr("已保存")
        }
    }

    Component.onCompleted: if (login) login.requestGeoInfo()
    onClosing: wnd.destroy()
}
