import QtQuick 2.15
import "."

// A count in a small red pill, hidden at zero; counts above 99 read "99+".
Rectangle {
    id: badge
    property int count: 0
    visible: count > 0
    height: Theme.badgeHeight
    width: Math.max(height, label.implicitWidth + Theme.spacingSmall)
    radius: height / 2
    color: Theme.danger
    QLText {
        id: label
        objectName: badge.objectName === "" ? "" : badge.objectName + "Text"
        anchors.centerIn: parent
        text: badge.count > 99 ? "99+" : String(badge.count)
        color: Theme.textOnAccent
        font.pixelSize: Theme.fontCaption
        font.bold: true
        elide: Text.ElideNone
    }
}
