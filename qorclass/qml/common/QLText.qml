import QtQuick 2.15
import "."

// Text in the client's font and colours; long texts elide at the right.
Text {
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    color: Theme.textPrimary
    elide: Text.ElideRight
    verticalAlignment: Text.AlignVCenter
}
