import QtQuick 2.15
import QtQuick.Window 2.15

// The main class window.
RouteWindow {
    objectName: "mainClassWindow"
    routeName: "classinterface"
    color: "#c62828"
    property bool kickHandled: false

    function handleKick() { kickHandled = true }
}
