import QtQuick 2.15
import ALPaintedItem 1.0

// The board area: the pages of board `wbid` as images, the canvas above
// them. The canvas keeps the pages in the "painted" image provider and names
// each page it redrew; only that page's image is asked for again.
Item {
    id: paintBoard
    objectName: "paintBoard"
    property int wbid: 1
    property int pageCount: 3
    property real pageRatio: 1.0
    property bool ready: false
    // The view's scroll offset in pixels (the canvas's curContentY).
    property real contentY: 0
    readonly property real pageHeight: width / pageRatio
    property alias canvas: canvas
    clip: true

    Item {
        id: pages
        objectName: "boardPages"
        width: parent.width
        height: paintBoard.pageHeight * paintBoard.pageCount
        y: -paintBoard.contentY

        Repeater {
            id: pageRepeater
            model: paintBoard.pageCount
            delegate: Image {
                objectName: "boardPage" + index
                property int revision: 0
                x: 0
                y: index * paintBoard.pageHeight
                width: paintBoard.width
                height: paintBoard.pageHeight
                cache: false
                source: paintBoard.ready ? "image://painted/bgPaint/" + paintBoard.wbid + "/" + index + "/"
                                           + revision + "." + Math.floor(Math.random() * 1000000) : ""
            }
        }
    }

    ALPaintedItem {
        id: canvas
        objectName: "boardCanvas"
        anchors.fill: parent
        cellRadioWH: paintBoard.pageRatio
        totalPage: paintBoard.pageCount
        onImageChanged: {
            var page = pageRepeater.itemAt(index)
            if (page) page.revision += 1
        }
        onCurContentYChanged: paintBoard.contentY = contenty
    }

    function scrollBy(dy) {
        var limit = Math.max(0, pages.height - height)
        contentY = Math.min(limit, Math.max(0, contentY + dy))
        canvas.setContentY(contentY, true)
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: paintBoard.scrollBy(-wheel.angleDelta.y)
    }

    Component.onCompleted: {
        canvas.init()
        canvas.wbid = wbid
        ready = true
    }
}
