import QtQuick 2.15
import "../common"
import "."

// Under the board's corner: the previous and next page with the page
// number, and saving and opening board files. Turning a page scrolls the
// board for everyone in the class, as scrolling does.
Rectangle {
    id: bar
    objectName: "boardPageBar"
    property var canvas: null
    // Opening a file replaces everyone's board: only who may draw opens.
    property bool mayOpen: true
    signal saveRequested()
    signal openRequested()
    readonly property int page: canvas ? canvas.curPage : 0
    readonly property int pages: canvas ? canvas.totalPage : 0
    width: row.width + 2 * Theme.spacingTiny
    height: BoardStyle.pageBarHeight
    radius: height / 2
    color: Theme.stageBar
    opacity: 0.92

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacingTiny
        QLBoardToolButton {
            objectName: "boardPagePrevious"
            glyph: BoardStyle.glyphPrevious
            tip: qsTr("上一页")
            available: bar.page > 0
            onClicked: bar.canvas.goToPage(bar.page - 1)
        }
        QLText {
            objectName: "boardPageNumber"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("%1 / %2").arg(bar.page + 1).arg(bar.pages)
            color: Theme.stageText
            font.pixelSize: Theme.fontCaption
            elide: Text.ElideNone
        }
        QLBoardToolButton {
            objectName: "boardPageNext"
            glyph: BoardStyle.glyphNext
            tip: qsTr("下一页")
            available: bar.page + 1 < bar.pages
            onClicked: bar.canvas.goToPage(bar.page + 1)
        }
        QLBoardToolButton {
            objectName: "boardSave"
            glyph: BoardStyle.glyphSave
            tip: qsTr("保存画板到文件")
            onClicked: bar.saveRequested()
        }
        QLBoardToolButton {
            objectName: "boardOpen"
            glyph: BoardStyle.glyphOpen
            tip: bar.mayOpen ? qsTr("打开画板文件") : qsTr("打开画板文件：老师授权后可用")
            available: bar.mayOpen
            onClicked: bar.openRequested()
        }
    }
}
