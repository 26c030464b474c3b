import QtQuick 2.15
import QtQuick.Window 2.15

// The window shown while the screen is shared.
RouteWindow {
    objectName: "shareScreenWindow"
    routeName: "desktopSharing"
    flags: Qt.FramelessWindowHint | Qt.Window
    color: "#ef6c00"
}
