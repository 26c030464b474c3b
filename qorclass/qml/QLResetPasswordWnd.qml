import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import "common"

// A new password for a forgotten one: the phone number proves who it is
// with an SMS code, then the new password is set. Each step's refusal is
// said under the form; success says so and the window may be closed.
Window {
    id: wnd
    objectName: "resetPasswordWindow"
    title: qsTr("重置密码")
    width: Theme.fieldWidth + 2 * Theme.spacingHuge
    height: Theme.dialogWidth + 2 * Theme.spacingHuge
    modality: Qt.ApplicationModal
    color: Theme.surface
    // "", "checking", "setting", "done"
    property string step: ""
    property string error: ""
    // The login manager's AuthToSetPassword.
    readonly property int purposeSetPassword: 3

    function submit() {
        error = ""
        var ok = codes.check()
        password.error = !loginMgr.validatePasswordFormat(password.text) ? qsTr("密码需为6-20位字母、数字或符号") : ""
        if (!ok || password.error !== "") return
        step = "checking"
        loginMgr.requestAuth(codes.phone, codes.countryCode, codes.code, purposeSetPassword)
    }

    Connections {
        target: loginMgr
        function onAuthResped(method, purpose, ret) {
            if (wnd.step !== "checking" || purpose !== wnd.purposeSetPassword) return
            if (ret !== 200) {
                wnd.step = ""
                wnd.error = loginMgr.errorCodeToText(ret)
                return
            }
            wnd.step = "setting"
            loginMgr.resetPassword(password.text)
        }
        function onPasswordResetResped(ret) {
            if (wnd.step !== "setting") return
            wnd.step = ret === 200 ? "done" : ""
            if (ret !== 200) wnd.error = loginMgr.errorCodeToText(ret)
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
            text: qsTr("重置密码")
        }
        QLPhoneCodeFields {
            id: codes
            objectName: "reset"
            purpose: 2
        }
        QLTextField {
            id: password
            objectName: "resetPassword"
            width: body.width
            label: qsTr("新密码")
            placeholderText: qsTr("6-20位字母、数字或符号")
            echoMode: TextInput.Password
            onAccepted: wnd.submit()
        }
        QLButton {
            objectName: "resetButton"
            width: body.width
            primary: true
            enabled: wnd.step === "" || wnd.step === "done"
            text: wnd.step === "checking" || wnd.step === "setting" ? qsTr("正在提交…") : qsTr("重置密码")
            onClicked: wnd.submit()
        }
        QLText {
            objectName: "resetResult"
            width: body.width
            visible: wnd.error !== "" || wnd.step === "done"
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            color: wnd.error !== "" ? Theme.danger : Theme.success
            text: wnd.error !== "" ? wnd.error : qsTr("密码已重置，请用新密码登录")
        }
    }

    onClosing: wnd.destroy()
}
