import QtQuick 2.15
import QtQuick.Window 2.15
import "common"

// A short notice that closes itself.
Window {
    id: toast
    objectName: "toastWindow"
    property string text: ""
    transientParent: null
    width: Theme.dialogWidth - Theme.spacingHuge - Theme.spacingLarge
    height: Theme.toastHeight + Theme.spacingMedium
    flags: Qt.ToolTip | Qt.FramelessWindowHint
    color: Theme.toast

    QLText {
        objectName: "toastWindowText"
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingLarge
        anchors.rightMargin: Theme.spacingLarge
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        color: Theme.stageText
        text: toast.text
    }
    Timer {
        interval: Theme.toastDuration
        running: true
        onTriggered: toast.destroy()
    }
}
