import QtQuick 2.15
import QtQuick.Window 2.15
import "common"

// The user centre in a window of its own, opened from the account menu of
// the home and the class window; closing it destroys it.
Window {
    id: wnd
    objectName: "userCentreWindow"
    title: qsTr("个人中心")
    width: centre.width
    height: centre.height
    color: Theme.surface
    readonly property var centre: centre
    readonly property var login: typeof loginMgr !== "undefined" ? loginMgr : null

    QLUserCentre {
        id: centre
        loginMgr: wnd.login
    }

    onClosing: wnd.destroy()
}
