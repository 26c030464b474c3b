import QtQuick 2.15

// Shown while the class's connection is lost: what happens, for how long
// already, and a way out. The client reconnects by itself.
Rectangle {
    id: banner
    objectName: "reconnectBanner"
    property var connection: null
    visible: !!connection && connection.reconnecting === true
    width: Math.min(parent ? parent.width - 48 : 640, 640)
    height: 48
    radius: 6
    color: "#b26a00"
    z: 100

    Text {
        objectName: "reconnectText"
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: leaveButton.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        color: "white"
        font.pixelSize: 14
        elide: Text.ElideRight
        text: qsTr("与课堂的连接已断开，正在重新连接…已等待 %1 秒")
              .arg(banner.connection ? banner.connection.reconnectSeconds : 0)
    }

    Rectangle {
        id: leaveButton
        objectName: "reconnectLeaveButton"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(88, leaveText.implicitWidth + 24)
        height: 32
        radius: 4
        color: "#ffffff"
        Text {
            id: leaveText
            anchors.centerIn: parent
            color: "#b26a00"
            font.pixelSize: 13
            text: qsTr("离开课堂")
        }
        MouseArea {
            anchors.fill: parent
            onClicked: if (banner.connection) banner.connection.leaveClass()
        }
    }
}
