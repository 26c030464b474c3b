import QtQuick 2.15
import QtQuick.Controls 2.15
import "."

// One entry of a QLMenu; `danger` for what cannot be undone.
MenuItem {
    id: item
    property bool danger: false
    implicitHeight: Theme.controlHeight
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    contentItem: QLText {
        leftPadding: Theme.spacingSmall
        text: item.text
        font: item.font
        color: !item.enabled ? Theme.textDisabled : item.danger ? Theme.danger : Theme.textPrimary
    }
    background: Rectangle {
        radius: Theme.radiusSmall
        color: item.highlighted ? Theme.surfaceAlt : "transparent"
    }
}
