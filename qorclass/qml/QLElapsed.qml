import QtQuick 2.15
import "common"

// Time gone since `since` (milliseconds since the epoch) as m:ss, or
// h:mm:ss past the hour; empty while `since` is 0.
QLText {
    id: elapsed
    property double since: 0
    property double now: Date.now()
    elide: Text.ElideNone
    font.family: Theme.fontFamily
    readonly property int seconds: since > 0 ? Math.max(0, Math.floor((now - since) / 1000)) : 0
    function pad(n) { return n < 10 ? "0" + n : "" + n }
    text: {
        if (since <= 0) return ""
        var h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60
        return h > 0 ? h + ":" + pad(m) + ":" + pad(s) : m + ":" + pad(s)
    }
    Timer {
        running: elapsed.since > 0 && elapsed.visible
        repeat: true
        interval: 1000
        triggeredOnStart: true
        onTriggered: elapsed.now = Date.now()
    }
}
