import QtQuick 2.15
import "."

// A short notice at the bottom of its parent that fades out by itself;
// show(text) replaces the one on screen.
Rectangle {
    id: toast
    property alias text: label.text
    function show(message) {
        label.text = message
        opacity = 1
        hideTimer.restart()
    }
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: Theme.bottomBarHeight + Theme.spacingHuge
    width: Math.min(label.implicitWidth + 2 * Theme.spacingHuge, parent ? parent.width - 2 * Theme.spacingHuge : 600)
    height: Theme.toastHeight
    radius: height / 2
    color: Theme.toast
    opacity: 0
    visible: opacity > 0
    z: 100
    Behavior on opacity { NumberAnimation { duration: Theme.durationNormal } }
    QLText {
        id: label
        objectName: toast.objectName === "" ? "" : toast.objectName + "Text"
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingHuge
        anchors.rightMargin: Theme.spacingHuge
        horizontalAlignment: Text.AlignHCenter
        color: Theme.stageText
    }
    Timer {
        id: hideTimer
        interval: Theme.toastDuration
        onTriggered: toast.opacity = 0
    }
}
