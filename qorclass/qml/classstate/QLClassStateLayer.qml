import QtQuick 2.15

// Over the class window: the reconnect banner at the top, the device notice
// at the bottom, the join time-out dialog over everything.
Item {
    id: layer
    objectName: "classStateLayer"
    property var connection: null
    anchors.fill: parent
    z: 100

    QLReconnectBanner {
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        connection: layer.connection
    }
    QLDeviceNotice {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        connection: layer.connection
    }
    QLJoinTimeoutDialog {
        connection: layer.connection
    }
}
