import QtQuick 2.15
import "common"

// The settings window's network section: the server line (production or
// test; the client talks to the new line after a restart, which it offers)
// and the peer-to-peer switch for calls.
Column {
    id: network
    objectName: "networkPage"
    spacing: Theme.spacingLarge
    // The line chosen here, waiting for the restart.
    property bool restartNeeded: false

    QLToggle {
        objectName: "testLineToggle"
        text: qsTr("使用测试线路")
        checked: qlSettings.lineState === 1
        onToggled: {
            qlSettings.changeLineState(checked ? 1 : 0)
            network.restartNeeded = true
        }
    }
    Row {
        visible: network.restartNeeded
        spacing: Theme.spacingMedium
        QLText {
            objectName: "restartNote"
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.warning
            text: qsTr("线路切换在重新启动后生效")
        }
        QLButton {
            objectName: "quitForLineButton"
            text: qsTr("退出客户端")
            onClicked: appController.appExitMgr.customQuit()
        }
    }
    QLToggle {
        objectName: "p2pToggle"
        text: qsTr("允许点对点连接 (P2P)")
        checked: qlSettings.p2pEnable
        onToggled: qlSettings.p2pEnable = checked
    }
    QLText {
        width: network.width
        wrapMode: Text.Wrap
        elide: Text.ElideNone
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCaption
        text: qsTr("点对点连接在下一节课生效")
    }
}
