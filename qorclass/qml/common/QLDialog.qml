import QtQuick 2.15
import QtQuick.Controls 2.15
import "."

// A modal question over the window: a title, a text and two buttons. The
// confirming button is red when the action cannot be undone (leaving,
// ending, removing). `accepted` or `rejected` tells the answer.
Popup {
    id: dialog
    property string title: ""
    property string text: ""
    property string acceptText: qsTr("确定")
    property string rejectText: qsTr("取消")
    property bool destructive: false
    signal accepted()
    signal rejected()
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Theme.dialogWidth
    padding: Theme.spacingHuge
    onClosed: if (!answered) rejected()
    onOpened: answered = false
    property bool answered: false

    // The answer goes out before the dialog closes (a handler of closed may
    // clear what the question was about).
    function answer(yes) {
        answered = true
        if (yes) accepted(); else rejected()
        close()
    }

    Overlay.modal: Rectangle { color: Theme.scrim }
    background: Rectangle { radius: Theme.radiusLarge; color: Theme.surface }
    contentItem: Column {
        width: dialog.availableWidth
        spacing: Theme.spacingLarge
        QLText {
            objectName: dialog.objectName === "" ? "" : dialog.objectName + "Title"
            width: parent.width
            text: dialog.title
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
        }
        QLText {
            objectName: dialog.objectName === "" ? "" : dialog.objectName + "Text"
            visible: dialog.text !== ""
            width: parent.width
            text: dialog.text
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            color: Theme.textSecondary
        }
        Row {
            anchors.right: parent.right
            spacing: Theme.spacingSmall
            QLButton {
                objectName: dialog.objectName === "" ? "" : dialog.objectName + "Reject"
                visible: dialog.rejectText !== ""
                text: dialog.rejectText
                onClicked: dialog.answer(false)
            }
            QLButton {
                objectName: dialog.objectName === "" ? "" : dialog.objectName + "Accept"
                text: dialog.acceptText
                primary: !dialog.destructive
                danger: dialog.destructive
                onClicked: dialog.answer(true)
            }
        }
    }
}
