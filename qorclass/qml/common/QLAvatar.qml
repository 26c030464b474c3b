import QtQuick 2.15
import QtGraphicalEffects 1.15
import "."

// A member's picture in a circle, or the first letter of the name on a
// colour of its own when there is no picture (or it did not load).
Item {
    id: avatar
    property string name: ""
    property url source: ""
    property int size: Theme.avatarSmall
    implicitWidth: size
    implicitHeight: size

    function initial(text) {
        var t = String(text || "").trim()
        if (t === "") return "?"
        // A surrogate pair (an emoji) stays whole.
        var c = t.codePointAt(0)
        return String.fromCodePoint(c).toUpperCase()
    }
    function colourOf(text) {
        var h = 0
        var t = String(text || "")
        for (var i = 0; i < t.length; ++i) h = (h * 31 + t.charCodeAt(i)) % 65536
        return Theme.avatarColors[h % Theme.avatarColors.length]
    }

    Rectangle {
        id: disc
        anchors.fill: parent
        radius: width / 2
        color: avatar.colourOf(avatar.name)
        visible: picture.status !== Image.Ready
        QLText {
            anchors.centerIn: parent
            text: avatar.initial(avatar.name)
            color: Theme.textOnAccent
            font.pixelSize: Math.max(Theme.fontCaption, avatar.size * 0.42)
            font.bold: true
            elide: Text.ElideNone
        }
    }
    Image {
        id: picture
        anchors.fill: parent
        source: avatar.source
        fillMode: Image.PreserveAspectCrop
        visible: false
        asynchronous: true
    }
    OpacityMask {
        anchors.fill: parent
        source: picture
        maskSource: disc
        visible: picture.status === Image.Ready
    }
}
