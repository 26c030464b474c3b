import QtQuick 2.15
import QtQuick.Controls 2.15
import "."

// A pop-up menu in the client's look; its entries are QLMenuItem.
Menu {
    id: menu
    implicitWidth: Theme.menuWidth
    padding: Theme.spacingTiny
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    background: Rectangle {
        implicitWidth: Theme.menuWidth
        radius: Theme.radiusMedium
        color: Theme.surface
        border.width: Theme.borderWidth
        border.color: Theme.border
    }
}
