import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import "common"

// The first window: the product's splash, frameless and on top, until the
// route manager decides where the start goes.
RouteWindow {
    objectName: "splashWindow"
    routeName: "splash"
    width: Theme.minWindowWidth
    height: Theme.minWindowHeight
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Window
    color: Theme.stage
    titleText: ""

    Column {
        anchors.centerIn: parent
        spacing: Theme.spacingHuge
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Theme.icons.school
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.avatarLarge * 2
            color: Theme.accent
        }
        QLText {
            objectName: "splashProduct"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qlBrandConfig.product
            color: Theme.stageText
            font.pixelSize: Theme.fontHeadline
            font.bold: true
            elide: Text.ElideNone
        }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
        }
        QLText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("正在启动…")
            color: Theme.stageTextSecondary
            elide: Text.ElideNone
        }
    }
}
