import QtQuick 2.15
import QtQuick.Window 2.15
import "../common"

// Courseware opened from cloud storage: its pages (one picture address
// each) shown one at a time, the name on top. Created by QLGadgetHost
// from the tools' courseware map; a synchronised opening follows the
// teacher's page turns, showing, hiding and closing.
Window {
    id: cw
    objectName: "coursewareWindow"
    property var tools: null
    property var courseware: ({})
    readonly property var sources: courseware.sourceList || []
    property int page: 0
    readonly property var wid: courseware.wid || 0
    width: Theme.coursewareWidth
    height: Theme.coursewareHeight
    visible: true
    color: Theme.stage
    title: courseware.sourceName || ""

    function gotoPage(n) {
        if (n < 0 || n >= sources.length) return
        page = n
    }

    Connections {
        target: cw.tools
        function onCloudstorageWinPageBeSynced(winid, pagenum) { if (winid === cw.wid) cw.gotoPage(pagenum) }
        function onCloudstorageWinCloseBeSynced(winid) { if (winid === cw.wid) cw.destroy() }
        function onCloudstorageWinShowBeSynced(winid) { if (winid === cw.wid) cw.show() }
        function onCloudstorageWinHideBeSynced(winid) { if (winid === cw.wid) cw.hide() }
    }

    QLText {
        id: nameLabel
        objectName: "coursewareName"
        x: Theme.spacingMedium
        y: Theme.spacingSmall
        color: Theme.stageText
        text: cw.title + "  " + (cw.page + 1) + "/" + cw.sources.length
    }
    Image {
        objectName: "coursewarePage"
        anchors.fill: parent
        anchors.margins: Theme.spacingSmall
        anchors.topMargin: nameLabel.y + nameLabel.height + Theme.spacingSmall
        fillMode: Image.PreserveAspectFit
        cache: false
        source: cw.page < cw.sources.length ? cw.sources[cw.page] : ""
    }
}
