import QtQuick 2.15
import "common"

// The account button of a window's header: its menu logs out. The logout
// waits for the log upload (at most a few seconds) before the login window
// opens; meanwhile the button says so and takes no second logout.
QLIconButton {
    id: button
    objectName: "accountMenuButton"
    glyph: Theme.icons.person
    tip: loggingOut ? qsTr("正在退出登录…") : qsTr("账号")
    available: !loggingOut
    property bool loggingOut: false
    readonly property var login: typeof loginMgr !== "undefined" ? loginMgr : null

    function logout() {
        if (loggingOut || !login) return
        loggingOut = true
        login.logout()
    }

    onClicked: menu.open()

    Connections {
        target: button.login
        ignoreUnknownSignals: true
        function onLogouted() { button.loggingOut = false }
    }

    QLMenu {
        id: menu
        objectName: "accountMenu"
        y: button.height
        QLMenuItem {
            objectName: "logoutItem"
            text: qsTr("退出登录")
            danger: true
            onTriggered: button.logout()
        }
    }
}
