import QtQuick 2.15

// The entry page's wait for the teacher's approval: shown when a join is
// held, it polls for the decision and can withdraw the application. An
// accepted application runs the join again.
Rectangle {
    id: box
    property var appCtl: null
    property var applyCtrl: null
    // What the last join asked for, run again once accepted.
    property var rejoin: null
    property bool waiting: false
    property bool confirmShown: false
    property string notice: ""
    signal noticeRequested(string text)
    visible: waiting
    width: 360
    height: 160
    radius: 6
    color: "#37474f"

    function start() {
        confirmShown = false
        waiting = !!applyCtrl && applyCtrl.startPollingAuditResult()
    }
    function show(text) {
        notice = text
        noticeRequested(text)
    }

    Connections {
        target: box.appCtl
        function onJoiningClassFlowErrorChanged() {
            if (box.appCtl.joiningClassFlowError === 974) box.start()
        }
    }
    Connections {
        target: box.applyCtrl
        function onAuditResultPollingResp(httpRet, ret) {
            box.waiting = false
            box.confirmShown = false
            if (ret === 1) {
                if (box.rejoin) box.rejoin()
            } else if (ret === 2) {
                box.show(qsTr("申请被拒绝"))
            } else if (ret === 3) {
                box.show(qsTr("教室已关闭"))
            }
        }
    }

    Text {
        objectName: "waitingText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 28
        color: "white"
        font.pixelSize: 15
        text: qsTr("正在等待老师批准...")
    }
    Rectangle {
        objectName: "withdrawButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: 100; height: 32; radius: 4; color: "#607d8b"
        Text { anchors.centerIn: parent; color: "white"; text: qsTr("取消申请") }
        MouseArea { anchors.fill: parent; onClicked: box.confirmShown = true }
    }

    // The withdrawal's confirmation.
    Rectangle {
        objectName: "withdrawConfirm"
        visible: box.confirmShown
        anchors.fill: parent
        radius: 6
        color: "#263238"
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 28
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            color: "white"
            font.pixelSize: 14
            text: qsTr("<b>正在等待老师批准，您确认取消申请?</b>")
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            spacing: 16
            Rectangle {
                objectName: "keepWaitingButton"
                width: 100; height: 32; radius: 4; color: "#607d8b"
                Text { anchors.centerIn: parent; color: "white"; text: qsTr("继续等待") }
                MouseArea { anchors.fill: parent; onClicked: box.confirmShown = false }
            }
            Rectangle {
                objectName: "confirmWithdrawButton"
                width: 100; height: 32; radius: 4; color: "#c62828"
                Text { anchors.centerIn: parent; color: "white"; text: qsTr("取消申请") }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        box.confirmShown = false
                        box.waiting = false
                        box.applyCtrl.cancelAuditApply()
                    }
                }
            }
        }
    }
}
