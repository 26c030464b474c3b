import QtQuick 2.15
import "../common"
import "."

// The editor the canvas opens for a text: typed where the board was
// clicked, in the text's colour and size; every change goes to the canvas,
// and the text is finished when the canvas asks, on Escape or when the
// editor loses the focus.
Item {
    id: editor
    objectName: "boardTextEditor"
    property var canvas: null
    // Size in thousandths of the board's width, as the element keeps it.
    property int size: BoardStyle.textSize
    property color textColor: BoardStyle.colors[0]
    readonly property bool editing: visible
    readonly property real pixelSize: canvas ? size * canvas.width / 1000 : size
    visible: false
    width: Math.max(BoardStyle.editorMinWidth, input.contentWidth + Theme.spacingSmall)
    height: input.contentHeight

    function rect() { return Qt.rect(x, y, Math.max(1, input.contentWidth), Math.max(1, input.contentHeight)) }
    function start(pos, pixelSize, color, text) {
        finish()
        x = pos.x
        y = pos.y
        size = pixelSize > 0 ? pixelSize : BoardStyle.textSize
        textColor = pixelSize > 0 ? color : (canvas ? canvas.penColor : textColor)
        input.text = text
        visible = true
        input.cursorPosition = input.length
        input.forceActiveFocus()
    }
    function finish() {
        if (!visible) return
        visible = false
        if (canvas) canvas.textInputFinished(input.text, size, textColor, rect())
        input.text = ""
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -Theme.spacingTiny / 2
        color: "transparent"
        border.width: Theme.borderWidth
        border.color: Theme.accent
        radius: Theme.radiusSmall
    }
    TextEdit {
        id: input
        objectName: "boardTextInput"
        width: Math.max(BoardStyle.editorMinWidth, contentWidth)
        font.family: Theme.fontFamily
        font.pixelSize: Math.max(1, Math.round(editor.pixelSize))
        color: editor.textColor
        selectByMouse: true
        onTextChanged: if (editor.visible && editor.canvas)
                           editor.canvas.textInputing(text, editor.size, editor.textColor, editor.rect())
        onActiveFocusChanged: if (!activeFocus) editor.finish()
        Keys.onEscapePressed: editor.finish()
    }
    Connections {
        target: editor.canvas
        ignoreUnknownSignals: true
        function onRequestToStartTextInput(pos, pixelSize, color, text) { editor.start(pos, pixelSize, color, text) }
        function onRequestToEndPrevTextInput() { editor.finish() }
    }
}
