import QtQuick 2.15
import QtQuick.Controls 2.15
import TextInputFilter 1.0
import "../common"

// The class notice's editor for the teacher and the assistant: opens with
// the current notice; confirming publishes the typed text. One paste puts at
// most 200 characters in.
Popup {
    id: board
    signal confirmed(string text)
    property alias text: area.text
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    parent: Overlay.overlay
    anchors.centerIn: Overlay.overlay
    width: Math.min(Theme.dialogWidth, parent ? parent.width - 2 * Theme.spacingLarge : Theme.dialogWidth)
    padding: Theme.spacingLarge

    function openWith(content) {
        area.text = content
        open()
        area.forceActiveFocus()
        area.cursorPosition = area.length
    }

    Overlay.modal: Rectangle { color: Theme.scrim }
    background: Rectangle { radius: Theme.radiusLarge; color: Theme.surface }
    contentItem: Column {
        spacing: Theme.spacingMedium
        QLText {
            width: parent.width
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
            text: qsTr("班级公告")
        }
        ScrollView {
            width: parent.width
            height: 4 * Theme.controlHeight
            TextArea {
                id: area
                objectName: "noticeInput"
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                color: Theme.textPrimary
                placeholderText: qsTr("输入公告内容")
                background: Rectangle {
                    radius: Theme.radiusSmall
                    color: Theme.surface
                    border.width: area.activeFocus ? Theme.indicatorWidth : Theme.borderWidth
                    border.color: area.activeFocus ? Theme.accent : Theme.border
                }
                TextInputFilter {
                    target: area
                    pasteLengthLimit: 200
                }
            }
        }
        Row {
            anchors.right: parent.right
            spacing: Theme.spacingSmall
            QLButton {
                objectName: "noticeCancelButton"
                text: qsTr("取消")
                onClicked: board.close()
            }
            QLButton {
                objectName: "noticeConfirmButton"
                primary: true
                text: qsTr("发布")
                onClicked: {
                    board.confirmed(area.text)
                    board.close()
                }
            }
        }
    }
}
