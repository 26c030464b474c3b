import QtQuick 2.15

// The login forms of the login window: phone number with an SMS code, and
// phone number or e-mail with a password. Both go through "loginMgr"; a
// success opens the classroom home, a failure shows the server's status.
Item {
    id: form
    width: 360
    height: 320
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
            passwordField.text = ""
        }
    }

    Connections {
        target: loginMgr
        function onLoginResultResped(type, ret, statusCode) {
            form.busy = false
            if (ret === 3 || ret === 4) routeMgr.openClassroom()
            else form.errorText = qsTr("登录失败") + " (" + statusCode + ")"
        }
    }

    component FormButton: Rectangle {
        property alias text: label.text
        property bool selected: false
        signal clicked()
        height: 40
        radius: 4
        color: selected ? "#ffffff" : "#0d47a1"
        opacity: enabled ? 1.0 : 0.5
        Text {
            id: label
            anchors.centerIn: parent
            color: parent.selected ? "#0d47a1" : "white"
            font.pixelSize: 16
        }
        MouseArea {
            anchors.fill: parent
            onClicked: parent.clicked()
        }
    }

    component FormField: Rectangle {
        property alias text: input.text
        property alias echoMode: input.echoMode
        property alias inputMethodHints: input.inputMethodHints
        property string placeholder: ""
        signal accepted()
        height: 40
        radius: 4
        color: "white"
        TextInput {
            id: input
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: 16
            clip: true
            onAccepted: parent.accepted()
        }
        Text {
            anchors.fill: input
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 16
            color: "#9e9e9e"
            text: parent.placeholder
            visible: input.text.length === 0 && !input.activeFocus
        }
        function focusInput() { input.forceActiveFocus() }
    }

    Column {
        anchors.fill: parent
        spacing: 12

        Row {
            spacing: 12
            FormButton {
                objectName: "codeTab"
                width: (form.width - 12) / 2
                text: qsTr("验证码登录")
                selected: form.mode === 0
                onClicked: form.mode = 0
            }
            FormButton {
                objectName: "passwordTab"
                width: (form.width - 12) / 2
                text: qsTr("密码登录")
                selected: form.mode === 1
                onClicked: form.mode = 1
            }
        }

        // SMS code
        FormField {
            id: phoneField
            objectName: "phoneField"
            width: form.width
            visible: form.mode === 0
            placeholder: qsTr("手机号")
            inputMethodHints: Qt.ImhDialableCharactersOnly
        }
        FormField {
            id: codeField
            objectName: "codeField"
            width: form.width
            visible: form.mode === 0
            placeholder: qsTr("验证码")
            inputMethodHints: Qt.ImhDigitsOnly
            onAccepted: form.submit()
        }

        // Password
        FormField {
            id: accountField
            objectName: "accountField"
            width: form.width
            visible: form.mode === 1
            placeholder: qsTr("手机号或邮箱")
        }
        FormField {
            id: passwordField
            objectName: "passwordField"
            width: form.width
            visible: form.mode === 1
            placeholder: qsTr("密码")
            echoMode: TextInput.Password
            onAccepted: form.submit()
        }

        FormButton {
            objectName: "loginButton"
            width: form.width
            text: qsTr("登录")
            enabled: !form.busy
            onClicked: form.submit()
        }
        Text {
            objectName: "loginError"
            width: form.width
            color: "white"
            font.pixelSize: 14
            text: form.errorText
            visible: text.length > 0
        }
    }
}
