import QtQuick 2.15
import QtQuick.Window 2.15

// The first window: the product's splash, frameless and on top, until the
// route manager decides where the start goes.
RouteWindow {
    objectName: "splashWindow"
    routeName: "splash"
    width: 1280
    height: 720
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Window
    color: "#6a1b9a"
}
