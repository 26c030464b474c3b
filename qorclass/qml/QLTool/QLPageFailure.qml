import QtQuick 2.15
import "../common"

// Covers a page of a tool window that did not load. The web engine's own
// error page would show the page's address, and the address carries the
// user's sign-in token: this shows what happened without it.
Rectangle {
    id: failure
    visible: false
    color: Theme.background
    signal retry()

    Column {
        anchors.centerIn: parent
        width: parent.width - Theme.spacingHuge * 2
        spacing: Theme.spacingLarge
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Theme.icons.warning
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconLarge
            color: Theme.warning
        }
        QLText {
            objectName: "pageFailureText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            text: qsTr("页面没有打开。请检查网络连接后重试。")
        }
        QLButton {
            objectName: "pageFailureRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("重试")
            onClicked: failure.retry()
        }
    }
}
