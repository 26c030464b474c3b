import QtQuick 2.15

// Modal question with OK and cancel.
QLUpdateBaseWindow {
    id: box
    property string message: ""
    signal accepted()
    contentWidth: 460
    contentHeight: 260
    modality: Qt.ApplicationModal
    title: qsTr("提示")
    onCloseClicked: box.close()

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 60 * box.ratio
        text: box.message
        font.pixelSize: 16 * box.ratio
        color: "#333333"
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30 * box.ratio
        spacing: 20 * box.ratio
        QLUpdateBtn {
            ratio: box.ratio
            primary: false
            text: qsTr("取消")
            onClicked: box.close()
        }
        QLUpdateBtn {
            objectName: "exitOkButton"
            ratio: box.ratio
            text: qsTr("确定")
            onClicked: { box.close(); box.accepted() }
        }
    }
}
