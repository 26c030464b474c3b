import QtQuick 2.15
import "../common"
import "."

// One button of the board's palette: a glyph of the icon font (stretched
// sideways for the ellipse), pressed-looking while its tool is chosen.
QLIconButton {
    id: button
    property real stretch: 1
    size: BoardStyle.toolButtonSize
    glyphSize: BoardStyle.toolGlyphSize
    contentItem: Text {
        text: button.glyph
        font.family: Theme.iconFontFamily
        font.pixelSize: button.glyphSize
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.glyphColour
        transform: Scale {
            origin.x: button.width / 2
            xScale: button.stretch
        }
    }
}
