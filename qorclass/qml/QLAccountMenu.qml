import QtQuick 2.15
import "common"

// The account button of a window's header: its menu opens the user centre
// (one window at a time) and logs out. The logout
// waits for the log upload (at most a few seconds) before the login window
// opens; meanwhile the button says so and takes no second logout. In a
// running class (classCtl set) it asks first, and leaves the class before
// the logout goes on.
QLIconButton {
    id: button
    objectName: "accountMenuButton"
    glyph: Theme.icons.person
    tip: loggingOut ? qsTr("正在退出登录…") : qsTr("账号")
    available: !loggingOut
    property bool loggingOut: false
    property var classCtl: null
    property var userCentreWindow: null
    readonly property var login: typeof loginMgr !== "undefined" ? loginMgr : null

    function logout() {
        if (loggingOut || !login) return
        if (classCtl && classCtl.classroomIsRunning) logoutDialog.open()
        else startLogout()
    }
    function openUserCentre() {
        if (!userCentreWindow) {
            var comp = Qt.createComponent("QLUserCentreWnd.qml")
            if (comp.status !== Component.Ready) {
                console.warn("user centre failed: " + comp.errorString())
                return null
            }
            userCentreWindow = comp.createObject(button)
            if (!userCentreWindow) return null
        }
        userCentreWindow.show()
        userCentreWindow.raise()
        userCentreWindow.requestActivate()
        return userCentreWindow
    }
    function startLogout() {
        loggingOut = true
        login.logout()
    }

    onClicked: menu.open()

    Connections {
        target: button.login
        ignoreUnknownSignals: true
        function onLogouted() { button.loggingOut = false }
    }

    QLDialog {
        id: logoutDialog
        objectName: "logoutDialog"
        title: qsTr("退出登录")
        text: qsTr("退出登录将离开课堂。确定退出吗？")
        acceptText: qsTr("退出登录")
        destructive: true
        onAccepted: {
            button.classCtl.requestLeaveCourse(false)
            button.startLogout()
        }
    }

    QLMenu {
        id: menu
        objectName: "accountMenu"
        y: button.height
        QLMenuItem {
            objectName: "userCentreItem"
            text: qsTr("个人中心")
            enabled: !button.loggingOut
            onTriggered: button.openUserCentre()
        }
        QLMenuItem {
            objectName: "logoutItem"
            text: qsTr("退出登录")
            danger: true
            onTriggered: button.logout()
        }
    }
}
