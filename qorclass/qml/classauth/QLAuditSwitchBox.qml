import QtQuick 2.15

// The class's join approval as a check box: it shows the audit controller's
// switch; a click asks the server for the other state and stays busy until
// the answer (a refusal puts the switch back, the box follows it).
// Deferred (a class still to be created): a click only changes the choice
// kept in wanted; its owner applies it once the class exists.
Item {
    id: box
    property var auditCtrl: null
    property bool busy: false
    property bool deferred: false
    property bool wanted: false
    readonly property bool checked: deferred ? wanted : (!!auditCtrl && auditCtrl.auditSwitch)
    width: 220
    height: 28

    function toggle() {
        if (deferred) {
            wanted = !wanted
            return
        }
        if (!auditCtrl || busy) return
        busy = true
        auditCtrl.requestSwitchClassroomAuditState(!checked)
    }

    Connections {
        target: box.auditCtrl
        function onClassAuditStateSwitchResp(httpRet, on) { box.busy = false }
    }

    Rectangle {
        id: mark
        objectName: "auditCheckMark"
        width: 18
        height: 18
        anchors.verticalCenter: parent.verticalCenter
        radius: 3
        color: box.checked ? "#2f7cf6" : "#ffffff"
        border.color: box.checked ? "#2f7cf6" : "#9e9e9e"
        Text {
            anchors.centerIn: parent
            visible: box.checked
            color: "#ffffff"
            font.pixelSize: 13
            text: "\u2713"
        }
    }
    Text {
        x: 26
        anchors.verticalCenter: parent.verticalCenter
        color: "#263238"
        font.pixelSize: 13
        text: qsTr("学生加入需要审核")
    }
    // Busy while the server decides.
    Rectangle {
        objectName: "auditBusy"
        visible: box.busy
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        radius: 7
        color: "transparent"
        border.width: 3
        border.color: "#ffa000"
        RotationAnimation on rotation {
            running: box.busy
            loops: Animation.Infinite
            from: 0
            to: 360
            duration: 800
        }
    }
    MouseArea {
        objectName: "auditSwitchArea"
        anchors.fill: parent
        onClicked: box.toggle()
    }
}
