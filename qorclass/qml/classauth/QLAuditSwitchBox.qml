import QtQuick 2.15
import "../common"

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
    width: Theme.fieldWidth
    height: Theme.controlHeight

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
        width: Theme.iconMedium
        height: Theme.iconMedium
        anchors.verticalCenter: parent.verticalCenter
        radius: Theme.radiusSmall
        color: box.checked ? Theme.accent : Theme.surface
        border.width: Theme.borderWidth
        border.color: box.checked ? Theme.accent : Theme.textDisabled
        Text {
            anchors.centerIn: parent
            visible: box.checked
            color: Theme.textOnAccent
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconSmall
            text: Theme.icons.check
        }
    }
    QLText {
        anchors.left: mark.right
        anchors.leftMargin: Theme.spacingSmall
        anchors.right: busyMark.left
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("学生加入需要审核")
    }
    // Busy while the server decides.
    Rectangle {
        id: busyMark
        objectName: "auditBusy"
        visible: box.busy
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Theme.iconSmall
        height: Theme.iconSmall
        radius: width / 2
        color: "transparent"
        border.width: Theme.indicatorWidth
        border.color: Theme.warning
        RotationAnimation on rotation {
            running: box.busy
            loops: Animation.Infinite
            from: 0
            to: 360
            duration: 4 * Theme.durationNormal
        }
    }
    MouseArea {
        objectName: "auditSwitchArea"
        anchors.fill: parent
        onClicked: box.toggle()
    }
}
