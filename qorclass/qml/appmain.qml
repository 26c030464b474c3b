import QtQuick 2.15
import QtQuick.Window 2.15
import "common"

// The QML root: a 1x1 frameless carrier that shows nothing itself. It
// follows the route manager's reload requests and creates, shows and
// destroys the real top-level windows.
Window {
    id: root
    objectName: "applicationWindow"
    width: 1
    height: 1
    flags: Qt.FramelessWindowHint | Qt.Tool
    color: "transparent"
    visible: true

    property var currentWindow: null
    property var splashScreenWnd: null
    property var loginWindow: null
    property var classroomWindow: null
    property var shareScreenWindow: null
    property var mainClassWindow: null
    property var kickoutWindow: null
    property var upgradeWindow: null
    property bool bFirstCheckUpgrade: true
    property string lastToast: ""

    readonly property var routeKeys: ["qlLogin", "qlClassroom", "classinterface", "desktopSharing", "qlKickout"]

    function createWindow(file, props) {
        var comp = Qt.createComponent(file)
        if (comp.status !== Component.Ready) {
            logger.warn("window " + file + " failed: " + comp.errorString())
            return null
        }
        var w = comp.createObject(root, props || {})
        if (!w) logger.warn("window " + file + " not created")
        return w
    }

    function destroyWindow(w) {
        if (!w) return
        w.hide()
        w.destroy()
    }

    function centred(area, w, h) {
        return { x: area.x + Math.round((area.width - w) / 2), y: area.y + Math.round((area.height - h) / 2),
                 width: w, height: h }
    }

    function showOnTop(w) {
        w.show()
        w.requestActivate()
        w.raise()
    }

    function showMessage(text, action, anchor) {
        var area = routeMgr.availableGeometry(anchor ? anchor : root)
        if (anchor) area = Qt.rect(anchor.x, anchor.y, anchor.width, anchor.height)
        var box = createWindow("qrc:/QLMessageWnd.qml", centred(area, 440, 220))
        if (!box) return null
        box.message = text
        box.action = action
        showOnTop(box)
        return box
    }

    function showToast(text) {
        lastToast = "" + text
        var area = routeMgr.availableGeometry(currentWindow ? currentWindow : root)
        var t = createWindow("qrc:/QLToastWnd.qml", centred(area, 360, 56))
        if (!t) return
        t.text = lastToast
        t.show()
    }

    function handleCourseEnd(reason) {
        var thirdAccount = qlApp.startupType === 1
        if (!routeMgr.hasLoginRecord() && !thirdAccount) return
        var action = function() {
            if (thirdAccount) qlApp.requestQuit()
            else routeMgr.openClassroom()
        }
        var text = routeMgr.courseEndMessage(reason)
        if (text === "") {
            action()
            return
        }
        showMessage(text, action, thirdAccount ? mainClassWindow : currentWindow)
    }

    // Where the members' videos are shown, for the media library: the
    // sharing window while it is up, else the class window, else nothing
    // (null: the question is not answered).
    function queryDisplaygUsersUIInfo() {
        if (shareScreenWindow && shareScreenWindow.visible)
            return shareScreenWindow.displayedUsersInfo(mainClassWindow ? mainClassWindow.videoUids() : [])
        if (mainClassWindow && mainClassWindow.visible) return mainClassWindow.displayedUsersInfo()
        return null
    }

    function reload(urlKey, param) {
        logger.info("app window reload, key = " + urlKey)
        if (routeKeys.indexOf(urlKey) < 0) {
            logger.warn("unknown route key: " + urlKey)
            return
        }
        var area = routeMgr.availableGeometry(currentWindow ? currentWindow : root)

        if (urlKey !== "qlKickout") {
            if (urlKey !== "qlClassroom" && classroomWindow) classroomWindow.hide()
            if (urlKey !== "qlLogin") { destroyWindow(loginWindow); loginWindow = null }
            if (urlKey !== "desktopSharing") { destroyWindow(shareScreenWindow); shareScreenWindow = null }
            if (urlKey !== "desktopSharing" && urlKey !== "classinterface") {
                destroyWindow(mainClassWindow); mainClassWindow = null
            }
            if (urlKey !== "desktopSharing" && urlKey !== "classinterface" && urlKey !== "qlClassroom") {
                destroyWindow(classroomWindow); classroomWindow = null
            }
            currentWindow = null
        }
        if (param === "sdk/kick" && mainClassWindow) mainClassWindow.handleKick()

        switch (urlKey) {
        case "qlClassroom":
            // After a kick there is no login record: the stage stays empty.
            if (!routeMgr.hasLoginRecord()) return
            if (!classroomWindow) classroomWindow = createWindow("qrc:/QLClassroomWnd.qml",
                                                                   centred(area, Theme.homeWidth, Theme.homeHeight))
            if (!classroomWindow) return
            showOnTop(classroomWindow)
            currentWindow = classroomWindow
            break
        case "qlKickout":
            if (!qlApp.isLaunched) return
            destroyWindow(kickoutWindow)
            kickoutWindow = createWindow("qrc:/QLKickoutWnd.qml", centred(area, 420, 220))
            if (kickoutWindow) showOnTop(kickoutWindow)
            break
        case "desktopSharing":
            var classArea = routeMgr.shareScreenGeometryFor(mainClassWindow)
            if (mainClassWindow) mainClassWindow.hide()
            shareScreenWindow = createWindow("qrc:/QLShareScreenWnd.qml",
                                             { x: classArea.x, y: classArea.y, width: classArea.width,
                                               height: classArea.height })
            if (!shareScreenWindow) return
            showOnTop(shareScreenWindow)
            currentWindow = shareScreenWindow
            break
        case "classinterface":
            if (!mainClassWindow) {
                mainClassWindow = createWindow("qrc:/QLMainClassWnd.qml",
                                               { x: area.x, y: area.y, width: area.width, height: area.height })
            }
            if (!mainClassWindow) return
            mainClassWindow.showMaximized()
            mainClassWindow.requestActivate()
            mainClassWindow.raise()
            currentWindow = mainClassWindow
            break
        case "qlLogin":
            if (!loginWindow) loginWindow = createWindow("qrc:/QLLoginWnd.qml", centred(area, Theme.loginWidth, Theme.loginHeight))
            if (!loginWindow) return
            loginWindow.restoreLastLogin()
            showOnTop(loginWindow)
            currentWindow = loginWindow
            break
        }

        if ((urlKey === "qlClassroom" || urlKey === "qlLogin") && currentWindow !== splashScreenWnd
                && typeof appController.requestCheckAppUpgrade === "function") {
            appController.requestCheckAppUpgrade(true)
        }
    }

    Connections {
        target: routeMgr
        function onAppWindowReload(urlKey, param) { root.reload(urlKey, param) }
        function onSplashFinished(loginFailed) {
            destroyWindow(splashScreenWnd)
            if (currentWindow === splashScreenWnd) currentWindow = null
            splashScreenWnd = null
            qlApp.isLaunched = true
            if (loginFailed) showMessage(qsTr("登录异常，请关闭后重试"), function() { qlApp.requestQuit() }, null)
        }
    }

    // The upgrade offer, over the window the user sees.
    Connections {
        target: appController
        ignoreUnknownSignals: true
        function onUpgradeInfoResponsed(bNeedUpdate, bForceUpdate, bShow, qsUpdateText, qsNewVersion) {
            if (!bNeedUpdate || !bShow) return
            destroyWindow(upgradeWindow)
            var area = routeMgr.availableGeometry(currentWindow ? currentWindow : root)
            upgradeWindow = createWindow("qrc:/QLUpgradeWnd.qml",
                                         centred(area, Theme.dialogWidth + 2 * Theme.spacingHuge, Theme.dialogWidth))
            if (!upgradeWindow) return
            upgradeWindow.version = qsNewVersion
            upgradeWindow.notes = qsUpdateText
            upgradeWindow.forced = bForceUpdate
            showOnTop(upgradeWindow)
        }
    }

    Connections {
        target: qlApp
        function onQuitAppRequestedWhenStartupCalled(reasonText) {
            showMessage(reasonText, function() { qlApp.requestQuit() },
                        shareScreenWindow ? shareScreenWindow : mainClassWindow)
        }
    }

    Connections {
        target: typeof viewModel !== "undefined" ? viewModel : null
        ignoreUnknownSignals: true
        function onCourseEnd(sessioinId, endReason) { root.handleCourseEnd(endReason) }
    }

    Connections {
        target: typeof loginMgr !== "undefined" ? loginMgr : null
        ignoreUnknownSignals: true
        function onLogouted() { routeMgr.openLogin() }
        function onKicked() { routeMgr.openKickOut() }
    }

    Component.onCompleted: {
        if (qlBrandConfig.isEnableSplashScreen) {
            var area = routeMgr.availableGeometry(root)
            splashScreenWnd = createWindow("qrc:/QLSplashWnd.qml", centred(area, Theme.minWindowWidth, Theme.minWindowHeight))
            if (splashScreenWnd) {
                currentWindow = splashScreenWnd
                splashScreenWnd.show()
            }
            root.hide()
            routeMgr.startSplash(qlBrandConfig.splashScreenDuration)
        } else {
            root.hide()
            routeMgr.routeWithoutSplash()
        }
    }
}
