import QtQuick 2.15

// The join applications of a class with approval: an entry with their
// number while approval is on, and the list with accept and reject per
// applicant.
Item {
    id: panel
    property var auditCtrl: null
    property var session: null
    property bool listOpen: false
    property string lastToast: ""
    signal toastRequested(string text)
    readonly property bool entryShown: !!auditCtrl && !!session && auditCtrl.auditSwitch
                                       && session.hasAudit
    width: 260
    height: entry.height + (listOpen ? list.height + 4 : 0)

    function toast(text) {
        lastToast = text
        toastRequested(text)
    }

    Connections {
        target: panel.auditCtrl
        function onAuditResp(httpRet) {
            if (httpRet === 976) panel.toast(qsTr("审核失败，对方已取消申请"))
        }
    }

    Rectangle {
        id: entry
        objectName: "applyEntry"
        visible: panel.entryShown
        width: panel.width
        height: visible ? 32 : 0
        radius: 4
        color: "#8e24aa"
        Text {
            anchors.centerIn: parent
            color: "white"
            font.pixelSize: 13
            text: qsTr("加入申请(%1)").arg(panel.auditCtrl ? panel.auditCtrl.applyDataItemCount : 0)
        }
        MouseArea { anchors.fill: parent; onClicked: panel.listOpen = !panel.listOpen }
    }

    Column {
        id: list
        objectName: "applyList"
        visible: panel.listOpen
        anchors.top: entry.bottom
        anchors.topMargin: 4
        width: panel.width
        spacing: 2
        Repeater {
            model: panel.auditCtrl ? panel.auditCtrl.applyDataItemModel : null
            delegate: Rectangle {
                objectName: "applyRow"
                readonly property var apply: model.object
                width: list.width
                height: 40
                color: "white"
                border.color: "#e0e0e0"
                Column {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Text { font.pixelSize: 13; color: "#212121"; text: apply ? apply.nickname : "" }
                    Text { font.pixelSize: 11; color: "#757575"; text: apply ? apply.displayAccount : "" }
                }
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Rectangle {
                        objectName: "acceptButton"
                        width: 44; height: 26; radius: 4; color: "#43a047"
                        Text { anchors.centerIn: parent; color: "white"; text: qsTr("通过") }
                        MouseArea { anchors.fill: parent; onClicked: panel.auditCtrl.requestAudit(apply.uid, true) }
                    }
                    Rectangle {
                        objectName: "rejectButton"
                        width: 44; height: 26; radius: 4; color: "#e53935"
                        Text { anchors.centerIn: parent; color: "white"; text: qsTr("拒绝") }
                        MouseArea { anchors.fill: parent; onClicked: panel.auditCtrl.requestAudit(apply.uid, false) }
                    }
                }
            }
        }
    }
}
