pragma Singleton
import QtQuick 2.15

// The board's tools in one place: the tool list with its glyphs and
// shortcuts, the colour row, the stroke widths and the palette's sizes.
// Pen modes and element types are the canvas's (ALPaintedItem) numbers.
QtObject {
    // Pen modes.
    readonly property int modeDraw: 1
    readonly property int modeLaser: 2
    readonly property int modeSelect: 3
    readonly property int modeEraser: 4
    readonly property int modeText: 5
    // Element types drawn in draw mode.
    readonly property int shapeDoodle: 1
    readonly property int shapeLine: 10
    readonly property int shapeRect: 20
    readonly property int shapeCircle: 30
    readonly property int shapeEllipse: 32

    // The choosable tools: pen mode, element type (draw mode), glyph,
    // horizontal stretch of the glyph, shortcut key.
    readonly property var tools: [
        { name: "select", mode: modeSelect, shape: 0, glyph: "\ue569", stretch: 1, key: "V" },
        { name: "pen", mode: modeDraw, shape: shapeDoodle, glyph: "\ue155", stretch: 1, key: "P" },
        { name: "line", mode: modeDraw, shape: shapeLine, glyph: "\uf108", stretch: 1, key: "L" },
        { name: "rect", mode: modeDraw, shape: shapeRect, glyph: "\ue3c6", stretch: 1, key: "R" },
        { name: "circle", mode: modeDraw, shape: shapeCircle, glyph: "\ue836", stretch: 1, key: "C" },
        { name: "ellipse", mode: modeDraw, shape: shapeEllipse, glyph: "\ue836", stretch: 1.45, key: "O" },
        { name: "text", mode: modeText, shape: 0, glyph: "\ue262", stretch: 1, key: "T" },
        { name: "laser", mode: modeLaser, shape: 0, glyph: "\ue3e4", stretch: 1, key: "J" },
        { name: "eraser", mode: modeEraser, shape: 0, glyph: "\uf0ff", stretch: 1, key: "E" }
    ]
    readonly property string glyphPicture: "\ue3f4"
    readonly property string glyphDelete: "\ue872"
    readonly property string glyphClear: "\ue16c"
    readonly property string glyphPrevious: "\ue5cb"
    readonly property string glyphNext: "\ue5cc"
    readonly property string glyphSave: "\ue161"
    readonly property string glyphOpen: "\ue2c8"

    // The colour row; the first is the canvas's own starting colour.
    readonly property var colors: ["#000000", "#e53935", "#fb8c00", "#fdd835", "#43a047", "#1e88e5", "#8e24aa",
        "#ffffff"]
    // Stroke widths in thousandths of the board's width.
    readonly property var widths: [2, 5, 10, 16]
    // Text size in thousandths of the board's width.
    readonly property int textSize: 30
    // Pixels of a width preview dot per thousandth.
    readonly property real widthPreviewScale: 1.6

    // Pages as wide as the board frame's 4:3.
    readonly property real pageRatio: 4 / 3
    readonly property int toolButtonSize: 32
    readonly property int toolGlyphSize: 20
    readonly property int swatchSize: 20
    readonly property int swatchRing: 2
    readonly property int paletteColumns: 2
    readonly property int paletteWidth: 2 * toolButtonSize + 3 * 4
    readonly property int pageBarHeight: 36
    readonly property int editorMinWidth: 40
}
