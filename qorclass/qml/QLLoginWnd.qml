import QtQuick 2.15
import QtQuick.Window 2.15
import "common"

// The login window: the product's name, the title and the code and
// password forms on a card.
RouteWindow {
    id: loginWnd
    objectName: "loginWindow"
    routeName: "qlLogin"
    width: Theme.loginWidth
    height: Theme.loginHeight
    color: Theme.background
    titleText: ""
    property int lastLoginType: 0
    property string lastLoginPhone: ""
    property string lastLoginEmail: ""

    property var accountWindow: null

    // Registration or the password reset, one at a time over this window.
    function openAccountWindow(file) {
        if (accountWindow) accountWindow.close()
        var comp = Qt.createComponent(file)
        if (comp.status !== Component.Ready) {
            console.warn("account window failed: " + comp.errorString())
            return null
        }
        accountWindow = comp.createObject(loginWnd)
        if (!accountWindow) return null
        accountWindow.show()
        accountWindow.requestActivate()
        return accountWindow
    }

    function restoreLastLogin() {
        lastLoginType = qlSettings.lastLoginType
        lastLoginPhone = qlSettings.lastLoginPhone
        lastLoginEmail = qlSettings.lastLoginEmail
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Theme.fieldWidth + 2 * Theme.spacingHuge * 2
        height: cardContent.implicitHeight + 2 * Theme.spacingHuge * 1.5
        radius: Theme.radiusLarge
        color: Theme.surface
        border.width: Theme.borderWidth
        border.color: Theme.border

        Column {
            id: cardContent
            anchors.centerIn: parent
            width: Theme.fieldWidth
            spacing: Theme.spacingLarge
            QLText {
                objectName: "loginProduct"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qlBrandConfig.product
                color: Theme.accent
                font.pixelSize: Theme.fontTitle
                font.bold: true
            }
            QLText {
                objectName: "loginTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.fontHeadline
                text: qsTr("登录")
            }
            QLLoginForm {
                objectName: "loginForm"
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.spacingHuge
                QLButton {
                    objectName: "registerLink"
                    text: qsTr("注册账号")
                    onClicked: loginWnd.openAccountWindow("QLRegisterWnd.qml")
                }
                QLButton {
                    objectName: "resetPasswordLink"
                    text: qsTr("忘记密码")
                    onClicked: loginWnd.openAccountWindow("QLResetPasswordWnd.qml")
                }
            }
        }
    }
}
