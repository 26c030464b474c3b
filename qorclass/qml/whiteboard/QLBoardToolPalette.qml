import QtQuick 2.15
import QtQuick.Controls 2.15
import "../common"
import "."

// The board's tools beside the board: the tools (the chosen one pressed),
// a picture, deleting the selection and clearing the board, then the
// colour row and the stroke widths. Everything is read from and written to
// the canvas; without the drawing right the palette is greyed and its
// tooltips say why.
Rectangle {
    id: toolPalette
    objectName: "boardToolPalette"
    property var canvas: null
    property bool mayDraw: true
    property string noRightTip: ""
    signal pictureRequested()
    signal clearRequested()
    width: BoardStyle.paletteWidth
    height: column.height + 2 * Theme.spacingTiny
    radius: Theme.radiusMedium
    color: Theme.stageBar

    readonly property int penMode: canvas ? canvas.penMode : 0
    readonly property int penShape: canvas ? canvas.penShape : 0
    readonly property int penWidth: canvas ? canvas.penWidth : 0
    readonly property color penColor: canvas ? canvas.penColor : "transparent"
    readonly property bool hasSelection: canvas !== null && canvas.hasSelectedElement

    function toolTip(name) {
        switch (name) {
        case "select": return qsTr("选择和移动")
        case "pen": return qsTr("画笔")
        case "line": return qsTr("直线")
        case "rect": return qsTr("矩形")
        case "circle": return qsTr("圆")
        case "ellipse": return qsTr("椭圆")
        case "text": return qsTr("文字")
        case "laser": return qsTr("激光笔")
        case "eraser": return qsTr("橡皮擦")
        }
        return ""
    }
    function tipOf(text) { return toolPalette.mayDraw ? text : text + " - " + toolPalette.noRightTip }
    function isChosen(tool) {
        return toolPalette.penMode === tool.mode && (tool.mode !== BoardStyle.modeDraw || toolPalette.penShape === tool.shape)
    }
    function choose(tool) {
        if (!canvas || !mayDraw) return
        if (tool.mode === BoardStyle.modeDraw) canvas.penShape = tool.shape
        canvas.penMode = tool.mode
    }

    Column {
        id: column
        x: Theme.spacingTiny
        y: Theme.spacingTiny
        spacing: Theme.spacingTiny
        Grid {
            columns: BoardStyle.paletteColumns
            spacing: Theme.spacingTiny
            Repeater {
                model: BoardStyle.tools
                delegate: QLBoardToolButton {
                    objectName: "boardTool_" + modelData.name
                    glyph: modelData.glyph
                    stretch: modelData.stretch
                    tip: toolPalette.tipOf(toolPalette.toolTip(modelData.name) + " (" + modelData.key + ")")
                    available: toolPalette.mayDraw
                    checked: toolPalette.mayDraw && toolPalette.isChosen(modelData)
                    onClicked: toolPalette.choose(modelData)
                }
            }
            QLBoardToolButton {
                objectName: "boardTool_picture"
                glyph: BoardStyle.glyphPicture
                tip: toolPalette.tipOf(qsTr("插入图片"))
                available: toolPalette.mayDraw
                onClicked: toolPalette.pictureRequested()
            }
            QLBoardToolButton {
                objectName: "boardTool_delete"
                glyph: BoardStyle.glyphDelete
                tip: toolPalette.tipOf(qsTr("删除选中的内容 (Delete)"))
                available: toolPalette.mayDraw
                onClicked: if (toolPalette.canvas) toolPalette.canvas.deleteSelectElement()
            }
            QLBoardToolButton {
                objectName: "boardTool_clear"
                glyph: BoardStyle.glyphClear
                tip: toolPalette.tipOf(qsTr("清空画板"))
                available: toolPalette.mayDraw
                danger: true
                onClicked: toolPalette.clearRequested()
            }
        }
        Rectangle {
            width: column.width
            height: Theme.borderWidth
            color: Theme.stageRaised
        }
        Grid {
            objectName: "boardColors"
            columns: BoardStyle.paletteColumns
            spacing: Theme.spacingTiny
            Repeater {
                model: BoardStyle.colors
                delegate: AbstractButton {
                    id: swatch
                    objectName: "boardColor_" + index
                    width: BoardStyle.toolButtonSize
                    height: BoardStyle.swatchSize + 2 * BoardStyle.swatchRing
                    enabled: toolPalette.mayDraw
                    hoverEnabled: true
                    readonly property bool chosen: Qt.colorEqual(toolPalette.penColor, modelData)
                    checked: chosen
                    background: Rectangle {
                        radius: height / 2
                        color: swatch.chosen ? Theme.accent : "transparent"
                    }
                    contentItem: Item {
                        Rectangle {
                            anchors.centerIn: parent
                            width: BoardStyle.swatchSize
                            height: BoardStyle.swatchSize
                            radius: width / 2
                            color: modelData
                            border.width: Theme.borderWidth
                            border.color: Theme.stagePressed
                            opacity: toolPalette.mayDraw ? 1 : 0.4
                        }
                    }
                    onClicked: if (toolPalette.canvas) toolPalette.canvas.penColor = modelData
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.tooltipDelay
                    ToolTip.text: toolPalette.tipOf(qsTr("颜色"))
                }
            }
        }
        Rectangle {
            width: column.width
            height: Theme.borderWidth
            color: Theme.stageRaised
        }
        Grid {
            objectName: "boardWidths"
            columns: BoardStyle.paletteColumns
            spacing: Theme.spacingTiny
            Repeater {
                model: BoardStyle.widths
                delegate: AbstractButton {
                    id: widthButton
                    objectName: "boardWidth_" + index
                    width: BoardStyle.toolButtonSize
                    height: BoardStyle.toolButtonSize
                    enabled: toolPalette.mayDraw
                    hoverEnabled: true
                    readonly property bool chosen: toolPalette.penWidth === modelData
                    checked: chosen
                    background: Rectangle {
                        radius: width / 2
                        color: widthButton.chosen ? Theme.accent : widthButton.hovered ? Theme.stageHover
                                                                                        : Theme.stageRaised
                    }
                    contentItem: Item {
                        Rectangle {
                            anchors.centerIn: parent
                            // Widths as they look on a board of the palette's scale.
                            width: Math.max(BoardStyle.swatchRing, Math.round(modelData * BoardStyle.widthPreviewScale))
                            height: width
                            radius: width / 2
                            color: widthButton.chosen ? Theme.textOnAccent
                                                      : toolPalette.mayDraw ? Theme.stageText : Theme.stageTextDisabled
                        }
                    }
                    onClicked: if (toolPalette.canvas) toolPalette.canvas.penWidth = modelData
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.tooltipDelay
                    ToolTip.text: toolPalette.tipOf(qsTr("线条粗细"))
                }
            }
        }
    }
}
