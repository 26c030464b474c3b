import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// A member's call statistics: the resolution and frame rate its video
// arrives with here, and this client's own call figures (round trip, loss
// and bandwidth each way), refreshed while the panel is open.
Popup {
    id: panel
    objectName: "memberStatsPanel"
    property var member: null
    property var classCtl: null
    property var vm: null
    readonly property var stats: classCtl ? classCtl.callStatusDataItem : null
    // Read from the view model, which counts the frames as they come.
    property string resolution: ""
    property int fps: 0
    width: Theme.menuWidth + Theme.spacingHuge * 2
    padding: Theme.spacingLarge
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function showFor(m) {
        member = m
        refresh()
        open()
    }
    function refresh() {
        var uid = member ? member.uid : ""
        resolution = vm && uid !== "" ? vm.getVideoRes(uid) : ""
        fps = vm && uid !== "" ? vm.getVideoFps(uid) : 0
    }
    function shown(text) { return text && text !== "" ? text : "--" }

    Timer {
        interval: 1000
        repeat: true
        running: panel.opened
        onTriggered: panel.refresh()
    }

    background: Rectangle {
        radius: Theme.radiusMedium
        color: Theme.surface
        border.width: Theme.borderWidth
        border.color: Theme.border
    }
    contentItem: Column {
        spacing: Theme.spacingSmall
        QLText {
            objectName: "memberStatsTitle"
            width: parent.width
            text: qsTr("%1 的通话统计").arg(panel.member ? panel.member.name : "")
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
        }
        Grid {
            columns: 2
            columnSpacing: Theme.spacingMedium
            rowSpacing: Theme.spacingTiny
            QLText { text: qsTr("视频分辨率"); color: Theme.textSecondary }
            QLText { objectName: "statsResolution"; text: panel.shown(panel.resolution) }
            QLText { text: qsTr("视频帧率"); color: Theme.textSecondary }
            QLText { objectName: "statsFps"; text: panel.fps > 0 ? qsTr("%1 帧/秒").arg(panel.fps) : "--" }
            QLText { text: qsTr("往返延迟"); color: Theme.textSecondary }
            QLText { objectName: "statsRtt"; text: panel.shown(panel.stats ? panel.stats.formatRtt : "") }
            QLText { text: qsTr("上行丢包"); color: Theme.textSecondary }
            QLText { objectName: "statsLossUp"; text: panel.shown(panel.stats ? panel.stats.formatLossRateUp : "") }
            QLText { text: qsTr("下行丢包"); color: Theme.textSecondary }
            QLText { objectName: "statsLossDown"; text: panel.shown(panel.stats ? panel.stats.formatLossRateDown : "") }
            QLText { text: qsTr("上行带宽"); color: Theme.textSecondary }
            QLText { objectName: "statsBandwidthUp"; text: panel.shown(panel.stats ? panel.stats.formatBandwidthUp : "") }
            QLText { text: qsTr("下行带宽"); color: Theme.textSecondary }
            QLText { objectName: "statsBandwidthDown"; text: panel.shown(panel.stats ? panel.stats.formatBandwidthDown : "") }
        }
        QLText {
            width: parent.width
            text: qsTr("延迟、丢包和带宽为本机的通话数据")
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            font.pixelSize: Theme.fontCaption
            color: Theme.textSecondary
        }
    }
}
