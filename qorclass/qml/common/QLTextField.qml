import QtQuick 2.15
import QtQuick.Controls 2.15
import "."

// A text field with its label above and, when `error` is set, the error
// under it in red (the field's frame turns red too).
Column {
    id: root
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias echoMode: field.echoMode
    property alias validator: field.validator
    property alias inputMask: field.inputMask
    property alias maximumLength: field.maximumLength
    property alias inputMethodHints: field.inputMethodHints
    property alias field: field
    property string label: ""
    property string error: ""
    signal accepted()
    width: Theme.fieldWidth
    spacing: Theme.spacingTiny

    QLText {
        visible: root.label !== ""
        width: parent.width
        text: root.label
        font.pixelSize: Theme.fontCaption
        color: Theme.textSecondary
    }
    TextField {
        id: field
        objectName: root.objectName === "" ? "" : root.objectName + "Input"
        width: parent.width
        implicitHeight: Theme.controlHeight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontBody
        color: Theme.textPrimary
        placeholderTextColor: Theme.textDisabled
        selectByMouse: true
        onAccepted: root.accepted()
        background: Rectangle {
            radius: Theme.radiusSmall
            color: Theme.surface
            border.width: field.activeFocus ? Theme.indicatorWidth : Theme.borderWidth
            border.color: root.error !== "" ? Theme.danger : field.activeFocus ? Theme.accent : Theme.border
        }
    }
    QLText {
        objectName: root.objectName === "" ? "" : root.objectName + "Error"
        visible: root.error !== ""
        width: parent.width
        text: root.error
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        font.pixelSize: Theme.fontCaption
        color: Theme.danger
    }
}
