import QtQuick 2.15
import QtQuick.Controls 2.15
import Qt.labs.platform 1.1 as Platform
import "../common"
import "."

// The class window's board with its tools: the pages and canvas, the tool
// palette beside the board (outside this item, to its left), the text
// editor, the page bar with saving and opening, and their dialogs. Who may
// draw follows the class: the teacher and the assistant always, a student
// while it holds the drawing right.
Item {
    id: area
    objectName: "boardWorkspace"
    property var classCtl: null
    property int wbid: 1
    property int pageCount: 3
    // 1 teacher, 2 student, 3 assistant.
    property int role: classCtl ? classCtl.currentUserRole : 1
    property bool hasRight: classCtl ? classCtl.currentUserPaintAuth : true
    readonly property bool mayDraw: role === 1 || role === 3 || hasRight
    property bool toolsShown: true
    readonly property alias canvas: paintBoard.canvas
    readonly property alias toolPalette: toolPalette
    readonly property alias textEditor: textEditor
    readonly property string noRightTip: qsTr("老师授权后才能在画板上书写")

    QLPaintBoard {
        id: paintBoard
        anchors.fill: parent
        wbid: area.wbid
        pageCount: area.pageCount
        pageRatio: BoardStyle.pageRatio
    }
    Binding {
        target: paintBoard.canvas
        property: "drawingAllowed"
        value: area.mayDraw
    }
    // A member who lost the right: what it was drawing goes from this board
    // too (its last commands are no longer taken).
    Connections {
        target: area.classCtl
        ignoreUnknownSignals: true
        function onMemberPaintAuthChanged(item) {
            if (item && !item.paintAuth) paintBoard.canvas.stopMemberDrawing(item.uid)
        }
    }

    // A new board starts with the pen.
    Component.onCompleted: paintBoard.canvas.penMode = BoardStyle.modeDraw

    QLBoardTextEditor {
        id: textEditor
        canvas: paintBoard.canvas
        z: 2
    }

    QLBoardToolPalette {
        id: toolPalette
        x: -width - Theme.spacingMedium
        y: 0
        visible: area.toolsShown
        canvas: paintBoard.canvas
        mayDraw: area.mayDraw
        noRightTip: area.noRightTip
        onPictureRequested: pictureDialog.open()
        onClearRequested: clearDialog.open()
    }

    QLBoardPageBar {
        id: pageBar
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spacingSmall
        z: 3
        canvas: paintBoard.canvas
        mayOpen: area.mayDraw
        onSaveRequested: saveDialog.open()
        onOpenRequested: openDialog.open()
    }

    // Keys for the common tools and Delete for the selection; a text being
    // typed keeps its keys.
    Repeater {
        model: BoardStyle.tools
        delegate: Item {
            Shortcut {
                sequence: modelData.key
                enabled: area.mayDraw && area.toolsShown && !textEditor.editing
                onActivated: toolPalette.choose(modelData)
            }
        }
    }
    Shortcut {
        sequences: [StandardKey.Delete, "Backspace"]
        enabled: area.mayDraw && !textEditor.editing
        onActivated: paintBoard.canvas.deleteSelectElement()
    }

    // What the file commands answer (WbDataTransformer's codes).
    function fileError(code, saving) {
        switch (code) {
        case 2: return saving ? qsTr("无法写入这个文件。") : qsTr("无法打开这个文件。")
        case 3: return qsTr("这个文件已损坏或不是画板文件。")
        case 4: return saving ? qsTr("画板上没有可保存的内容。") : qsTr("这个文件里没有画板内容，或文件已损坏。")
        case 5: return qsTr("不支持这种文件，请选择 .QorJson 或 .QorDoc 画板文件。")
        }
        return qsTr("操作失败（错误 %1）。").arg(code)
    }
    function showError(title, text) {
        errorDialog.title = title
        errorDialog.text = text
        errorDialog.open()
    }
    // Saving and opening; the file dialogs end here. True on success.
    function saveTo(url) {
        var r = paintBoard.canvas.saveElementsToFile(url)
        if (r !== 1) showError(qsTr("保存画板失败"), fileError(r, true))
        return r === 1
    }
    function openFrom(url) {
        if (!area.mayDraw) return false
        var r = paintBoard.canvas.loadElementsFromFile(url)
        if (r !== 1) showError(qsTr("打开画板文件失败"), fileError(r, false) + "\n" + qsTr("画板内容没有改变。"))
        return r === 1
    }
    function placePicture(url) {
        var r = paintBoard.canvas.setImagePath(url)
        if (r === -1) showError(qsTr("无法插入图片"), qsTr("图片文件不能超过 10 MB。"))
        if (r === -2) showError(qsTr("无法插入图片"), qsTr("这个文件不是可以读取的图片。"))
        if (r === 1 && paintBoard.canvas.penMode !== BoardStyle.modeSelect)
            paintBoard.canvas.penMode = BoardStyle.modeSelect
        return r === 1
    }

    readonly property var boardFilters: [qsTr("画板文件 (*.QorJson *.QorDoc)")]
    Platform.FileDialog {
        id: saveDialog
        title: qsTr("保存画板")
        fileMode: Platform.FileDialog.SaveFile
        defaultSuffix: "QorJson"
        nameFilters: area.boardFilters
        onAccepted: area.saveTo(file)
    }
    Platform.FileDialog {
        id: openDialog
        title: qsTr("打开画板文件")
        fileMode: Platform.FileDialog.OpenFile
        nameFilters: area.boardFilters
        onAccepted: area.openFrom(file)
    }
    Platform.FileDialog {
        id: pictureDialog
        title: qsTr("插入图片")
        fileMode: Platform.FileDialog.OpenFile
        nameFilters: [qsTr("图片 (*.png *.jpg *.jpeg *.bmp *.gif *.webp)")]
        onAccepted: area.placePicture(file)
    }
    QLDialog {
        id: clearDialog
        objectName: "boardClearDialog"
        title: qsTr("清空画板")
        text: qsTr("画板上的全部内容将被清除，课堂里的每个人都会看到。确定清空吗？")
        acceptText: qsTr("清空")
        destructive: true
        onAccepted: paintBoard.canvas.clear(false)
    }
    QLDialog {
        id: errorDialog
        objectName: "boardErrorDialog"
        rejectText: ""
        acceptText: qsTr("知道了")
    }
}
