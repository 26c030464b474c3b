import QtQuick 2.15
import QtQuick.Window 2.15
import "common"

// The notice that this account signed in elsewhere.
RouteWindow {
    objectName: "kickoutWindow"
    routeName: "qlKickout"
    width: Theme.dialogWidth + Theme.spacingLarge
    height: Theme.dialogWidth / 2 + Theme.spacingLarge
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: Theme.surface
    titleText: ""

    Column {
        anchors.centerIn: parent
        spacing: Theme.spacingMedium
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Theme.icons.warning
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconLarge
            color: Theme.warning
        }
        QLText {
            objectName: "kickoutText"
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: Theme.fontSubtitle
            elide: Text.ElideNone
            text: qsTr("您的账号已在其他设备登录")
        }
    }
}
