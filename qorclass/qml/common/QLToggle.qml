import QtQuick 2.15
import QtQuick.Controls 2.15
import "."

// An on/off switch with its label.
Switch {
    id: control
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    indicator: Rectangle {
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 2 * Theme.iconMedium
        implicitHeight: Theme.iconMedium
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.border
        opacity: control.enabled ? 1 : 0.5
        Rectangle {
            x: control.checked ? parent.width - width - Theme.indicatorWidth : Theme.indicatorWidth
            anchors.verticalCenter: parent.verticalCenter
            width: parent.height - 2 * Theme.indicatorWidth
            height: width
            radius: width / 2
            color: Theme.surface
            Behavior on x { NumberAnimation { duration: Theme.durationFast } }
        }
    }
    contentItem: QLText {
        text: control.text
        font: control.font
        leftPadding: control.indicator.width + Theme.spacingSmall
        color: control.enabled ? Theme.textPrimary : Theme.textDisabled
    }
}
