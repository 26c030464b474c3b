import QtQuick 2.15
import QtQuick.Window 2.15

// The main class window.
RouteWindow {
    objectName: "mainClassWindow"
    routeName: "classinterface"
    color: "#c62828"
    property bool kickHandled: false

    function handleKick() { kickHandled = true }

    // Opened by a join: the devices come next.
    onVisibleChanged: {
        if (visible && typeof appController !== "undefined" && appController && appController.isJoining)
            appController.handleClassDataPrepared()
    }

    QLClassMemberList {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.leftMargin: 40
        anchors.topMargin: 64
        anchors.bottomMargin: 40
        classCtl: typeof appController !== "undefined" && appController ? appController.classManCtlController : null
    }
}
