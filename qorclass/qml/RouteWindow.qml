import QtQuick 2.15
import QtQuick.Window 2.15
import "common"

// A top-level window of the client: the theme's background and, unless the
// window puts it elsewhere (titleText ""), the product name at the top.
Window {
    id: wnd
    property string routeName: ""
    // A stage window on screen keeps the client running when another of its
    // windows is closed; the client ends when the last one goes.
    property bool stage: true
    property alias titleText: title.text
    transientParent: null
    color: Theme.background
    title: qlBrandConfig.product

    QLText {
        id: title
        objectName: "productName"
        visible: text !== ""
        anchors.top: parent.top
        anchors.topMargin: Theme.spacingHuge
        anchors.horizontalCenter: parent.horizontalCenter
        color: Theme.textPrimary
        font.pixelSize: Theme.fontTitle
        font.bold: true
        text: qlBrandConfig.product
    }
}
