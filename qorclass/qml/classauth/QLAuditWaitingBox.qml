import QtQuick 2.15
import "../common"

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
    width: Theme.dialogWidth
    height: content.implicitHeight + 2 * Theme.spacingHuge
    radius: Theme.radiusLarge
    color: Theme.surface
    border.width: Theme.borderWidth
    border.color: Theme.border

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

    Column {
        id: content
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.spacingHuge
        spacing: Theme.spacingLarge
        // Waiting, or the withdrawal's question.
        QLText {
            objectName: box.confirmShown ? "withdrawQuestion" : "waitingText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            textFormat: box.confirmShown ? Text.StyledText : Text.PlainText
            font.pixelSize: Theme.fontSubtitle
            text: box.confirmShown ? qsTr("<b>正在等待老师批准，您确认取消申请?</b>") : qsTr("正在等待老师批准...")
        }
        Row {
            visible: !box.confirmShown
            anchors.horizontalCenter: parent.horizontalCenter
            QLButton {
                objectName: "withdrawButton"
                text: qsTr("取消申请")
                onClicked: box.confirmShown = true
            }
        }
        // The withdrawal's confirmation.
        Row {
            objectName: "withdrawConfirm"
            visible: box.confirmShown
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: Theme.spacingLarge
            QLButton {
                objectName: "keepWaitingButton"
                primary: true
                text: qsTr("继续等待")
                onClicked: box.confirmShown = false
            }
            QLButton {
                objectName: "confirmWithdrawButton"
                danger: true
                text: qsTr("取消申请")
                onClicked: {
                    box.confirmShown = false
                    box.waiting = false
                    box.applyCtrl.cancelAuditApply()
                }
            }
        }
    }
}
