import QtQuick 2.15
import QtQuick.Controls 2.15
import "."

// A push button with a text: the accent colour for the main action of a
// form, a quiet outline otherwise, red for what cannot be undone.
Button {
    id: control
    property bool primary: false
    property bool danger: false
    // Tooltip text; a disabled button says here why it is disabled.
    property string tip: ""
    implicitHeight: Theme.controlHeight
    implicitWidth: Math.max(Theme.buttonMinWidth, label.implicitWidth + 2 * Theme.spacingLarge)
    hoverEnabled: true
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody

    readonly property color fill: danger ? (control.pressed ? Theme.dangerPressed : Theme.danger)
                                         : primary ? (control.pressed ? Theme.accentPressed
                                                                      : control.hovered ? Theme.accentHover : Theme.accent)
                                                   : (control.pressed ? Theme.surfaceHover
                                                                      : control.hovered ? Theme.surfaceAlt : Theme.surface)

    contentItem: QLText {
        id: label
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        color: !control.enabled ? Theme.textDisabled
                                : (control.primary || control.danger) ? Theme.textOnAccent : Theme.textPrimary
    }
    background: Rectangle {
        radius: Theme.radiusSmall
        color: control.enabled ? control.fill : Theme.surfaceAlt
        border.width: control.primary || control.danger ? 0 : Theme.borderWidth
        border.color: Theme.border
    }
    ToolTip.visible: tip !== "" && hovered
    ToolTip.delay: Theme.tooltipDelay
    ToolTip.text: tip
}
