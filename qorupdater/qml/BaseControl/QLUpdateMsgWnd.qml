import QtQuick 2.15

// Small message window with one button.
QLUpdateBaseWindow {
    id: msgWnd
    property string message: ""
    property string buttonText: ""
    signal buttonClicked()
    contentWidth: 460
    contentHeight: 260
    modality: Qt.ApplicationModal

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 60 * msgWnd.ratio
        width: parent.width - 40 * msgWnd.ratio
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WrapAnywhere
        text: msgWnd.message
        font.pixelSize: 16 * msgWnd.ratio
        color: "#333333"
    }
    // Screen position of the button's centre, "x,y".
    function buttonCentre() {
        var p = msgBtn.mapToGlobal(msgBtn.width / 2, msgBtn.height / 2)
        return Math.round(p.x) + "," + Math.round(p.y)
    }
    QLUpdateBtn {
        id: msgBtn
        objectName: "msgButton"
        ratio: msgWnd.ratio
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30 * msgWnd.ratio
        text: msgWnd.buttonText
        onClicked: msgWnd.buttonClicked()
    }
}
