import QtQuick 2.15
import QtQuick.Controls 2.15
import "."

// A round button showing one glyph of the icon font, with a tooltip that
// names it. Pressed, checked (a switched-on state; red when `danger`, as a
// muted microphone) and unavailable states each look different. An
// unavailable button (`available: false`) ignores clicks but keeps its
// tooltip, which says what it is and why it cannot be used.
AbstractButton {
    id: control
    property string glyph: ""
    property string tip: ""
    property bool available: true
    // On a dark bar (the class window) or a light surface.
    property bool dark: true
    property bool danger: false
    property int size: Theme.iconButtonSize
    property int glyphSize: Theme.iconMedium
    implicitWidth: size
    implicitHeight: size
    hoverEnabled: true
    Accessible.name: tip

    readonly property bool usable: enabled && available
    readonly property color idleFill: dark ? Theme.stageRaised : Theme.surfaceAlt
    readonly property color hoverFill: dark ? Theme.stageHover : Theme.surfaceHover
    readonly property color pressedFill: dark ? Theme.stagePressed : Theme.border
    readonly property color glyphColour: !usable ? (dark ? Theme.stageTextDisabled : Theme.textDisabled)
                                                 : checked ? Theme.textOnAccent
                                                           : dark ? Theme.stageText : Theme.textPrimary
    readonly property color fill: !usable ? idleFill
                                          : checked ? (danger ? (pressed ? Theme.dangerPressed : Theme.danger)
                                                              : (pressed ? Theme.accentPressed : Theme.accent))
                                                    : pressed ? pressedFill : hovered ? hoverFill : idleFill

    contentItem: Text {
        text: control.glyph
        font.family: Theme.iconFontFamily
        font.pixelSize: control.glyphSize
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.glyphColour
    }
    background: Rectangle {
        radius: width / 2
        color: control.fill
        opacity: control.usable ? 1 : 0.6
        Behavior on color { ColorAnimation { duration: Theme.durationFast } }
    }
    // Over an unavailable button: takes the clicks, keeps the hover.
    MouseArea {
        id: blocker
        anchors.fill: parent
        visible: !control.available
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
    }
    ToolTip.visible: tip !== "" && (control.hovered || blocker.containsMouse)
    ToolTip.delay: Theme.tooltipDelay
    ToolTip.text: tip
}
