import QtQuick 2.15

// The join of the class's call got no answer: try again, or go back to the
// class list. Covers the class window until one is chosen.
Rectangle {
    id: dialog
    objectName: "joinTimeoutDialog"
    property var connection: null
    visible: !!connection && connection.joinTimedOut === true
    anchors.fill: parent
    color: "#99000000"
    z: 110

    // Clicks do not reach the window below.
    MouseArea { anchors.fill: parent }

    Rectangle {
        anchors.centerIn: parent
        width: 420
        height: 190
        radius: 8
        color: "#263238"

        Text {
            id: title
            anchors.top: parent.top
            anchors.topMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            color: "white"
            font.pixelSize: 18
            text: qsTr("加入课堂超时")
        }
        Text {
            objectName: "joinTimeoutText"
            anchors.top: title.bottom
            anchors.topMargin: 14
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 24
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#eceff1"
            font.pixelSize: 14
            text: qsTr("服务器没有应答，未能加入课堂。请检查网络后重试。")
        }
        Row {
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            Rectangle {
                objectName: "joinRetryButton"
                width: Math.max(100, retryText.implicitWidth + 24)
                height: 34
                radius: 4
                color: "#1565c0"
                Text { id: retryText; anchors.centerIn: parent; color: "white"; font.pixelSize: 14; text: qsTr("重试") }
                MouseArea { anchors.fill: parent; onClicked: if (dialog.connection) dialog.connection.retryJoin() }
            }
            Rectangle {
                objectName: "joinLeaveButton"
                width: Math.max(100, leaveText.implicitWidth + 24)
                height: 34
                radius: 4
                color: "#546e7a"
                Text { id: leaveText; anchors.centerIn: parent; color: "white"; font.pixelSize: 14; text: qsTr("离开") }
                MouseArea { anchors.fill: parent; onClicked: if (dialog.connection) dialog.connection.abandonJoin() }
            }
        }
    }
}
