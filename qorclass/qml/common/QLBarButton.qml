import QtQuick 2.15
import "."

// A round icon button of the class window's bars with its caption under it.
Column {
    id: cell
    property alias glyph: button.glyph
    property alias tip: button.tip
    property alias available: button.available
    property alias checked: button.checked
    property alias danger: button.danger
    property alias button: button
    property string label: ""
    signal clicked()
    spacing: Theme.spacingTiny / 2
    QLIconButton {
        id: button
        objectName: cell.objectName === "" ? "" : cell.objectName + "Icon"
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: cell.clicked()
    }
    QLText {
        objectName: cell.objectName === "" ? "" : cell.objectName + "Label"
        anchors.horizontalCenter: parent.horizontalCenter
        text: cell.label
        font.pixelSize: Theme.fontCaption
        color: button.available ? Theme.stageTextSecondary : Theme.stageTextDisabled
        elide: Text.ElideNone
    }
}
