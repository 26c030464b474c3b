import QtQuick 2.15
import QtQuick.Controls 2.15
import "../common"

// A chat photo at the size of the window, with its save button: saving puts
// a copy in the user's storage folder.
Popup {
    id: viewer
    signal saveRequested(string url)
    property string url: ""
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: Theme.spacingLarge

    function openWith(address) {
        url = address
        open()
    }

    background: Rectangle { color: Theme.scrim }
    contentItem: Item {
        Image {
            id: photo
            objectName: "chatPhoto"
            anchors.fill: parent
            anchors.bottomMargin: buttons.height + Theme.spacingMedium
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: viewer.url
        }
        QLText {
            anchors.centerIn: photo
            visible: photo.status === Image.Error
            color: Theme.stageText
            text: qsTr("图片加载失败")
        }
        Row {
            id: buttons
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: Theme.spacingSmall
            QLButton {
                objectName: "photoSaveButton"
                primary: true
                text: qsTr("保存图片")
                onClicked: viewer.saveRequested(viewer.url)
            }
            QLButton {
                objectName: "photoCloseButton"
                text: qsTr("关闭")
                onClicked: viewer.close()
            }
        }
    }
}
