import QtQuick 2.15
import "common"

// The sharer's small bar: what is shared, for how long, and Stop.
Rectangle {
    id: bar
    objectName: "shareBar"
    property var share: null            // the screen-share controller
    implicitWidth: row.implicitWidth + 2 * Theme.spacingLarge
    implicitHeight: Theme.controlHeight + 2 * Theme.spacingSmall
    radius: Theme.radiusMedium
    color: Theme.stageBar
    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacingMedium
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.recordDot
            height: width
            radius: width / 2
            color: Theme.success
        }
        QLText {
            objectName: "shareBarTarget"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Theme.sidePanelWidth)
            color: Theme.stageText
            text: bar.share && bar.share.targetName !== "" ? qsTr("正在共享：%1").arg(bar.share.targetName)
                                                           : qsTr("正在共享屏幕")
        }
        QLElapsed {
            objectName: "shareBarElapsed"
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.stageTextSecondary
            since: bar.share ? bar.share.sharingSince : 0
        }
        QLButton {
            objectName: "shareBarStop"
            anchors.verticalCenter: parent.verticalCenter
            danger: true
            text: qsTr("停止共享")
            onClicked: if (bar.share) bar.share.stopScreenShare()
        }
    }
}
