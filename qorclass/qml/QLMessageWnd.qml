import QtQuick 2.15
import QtQuick.Window 2.15
import "common"

// A modal message with two buttons; both run the same action.
RouteWindow {
    id: box
    objectName: "messageWindow"
    routeName: "message"
    stage: false
    width: Theme.dialogWidth + Theme.spacingHuge * 2
    height: Theme.dialogWidth / 2 + Theme.spacingLarge
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: Theme.surface
    titleText: ""
    property string message: ""
    property var action: null

    function accept() {
        var a = action
        box.hide()
        box.destroy()
        if (a) a()
    }

    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.spacingHuge
        spacing: Theme.spacingMedium
        Text {
            text: Theme.icons.info
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconLarge
            color: Theme.accent
        }
        QLText {
            objectName: "messageText"
            width: parent.width - Theme.iconLarge - Theme.spacingMedium
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            font.pixelSize: Theme.fontSubtitle
            text: box.message
        }
    }
    Row {
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: Theme.spacingHuge
        spacing: Theme.spacingSmall
        QLButton {
            objectName: "cancelButton"
            text: qsTr("取消")
            onClicked: box.accept()
        }
        QLButton {
            objectName: "okButton"
            primary: true
            text: qsTr("确定")
            onClicked: box.accept()
        }
    }
}
