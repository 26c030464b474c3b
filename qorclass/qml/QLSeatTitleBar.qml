import QtQuick 2.15
import "common"

// The class's title and its clock, on the class window's top bar.
Rectangle {
    id: bar
    objectName: "seatTitleBar"
    property var vm: null
    implicitWidth: clock.implicitWidth + 2 * Theme.spacingMedium
    width: Math.max(implicitWidth, Theme.clockWidth)
    height: Theme.controlHeight - Theme.spacingTiny
    radius: Theme.radiusSmall
    color: Theme.stageBar
    QLText {
        id: clock
        objectName: "classClock"
        anchors.verticalCenter: parent.verticalCenter
        x: Theme.spacingMedium
        color: Theme.stageText
        font.pixelSize: Theme.fontSubtitle
        elide: Text.ElideNone
        text: bar.vm ? bar.vm.classTitle + " " + bar.vm.meetingStartTS : ""
    }
}
