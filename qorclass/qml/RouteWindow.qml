import QtQuick 2.15
import QtQuick.Window 2.15

// A top-level window of the client: its own background colour and the
// product name at the top; the route windows put their content below.
Window {
    id: wnd
    property string routeName: ""
    property alias titleText: title.text
    transientParent: null
    color: "#202020"
    title: qlBrandConfig.product

    Text {
        id: title
        objectName: "productName"
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        color: "white"
        font.pixelSize: 22
        text: qlBrandConfig.product
    }
}
