import QtQuick 2.15
import QLAppController 1.0
import "classauth"
import "common"

// The classroom configuration dialog of a new class: opened by the class
// home once the server proposed the settings (Reason_Create), filled from
// them; its confirmation creates the class and joins it. It also carries
// the join approval switch: there is no class to switch yet, so the box
// keeps the choice and the dialog turns the new class's approval to it
// once the class is joined.
Rectangle {
    id: dlg
    objectName: "classCreateDialog"
    property var scheduleMgr: null
    property var appCtl: null
    property var auditCtrl: null
    property int resolution: QLClassScheduleMgr.Resolution_1080p
    property var allowed: []
    // Seats: one teacher with one student, or with six.
    property int platformCount: 7
    // The approval choice waiting for the class being created.
    property bool awaitingClass: false
    property bool auditWanted: false
    width: Theme.dialogWidth
    height: form.implicitHeight + 2 * Theme.spacingHuge
    radius: Theme.radiusLarge
    color: Theme.surface
    border.width: Theme.borderWidth
    border.color: Theme.border
    visible: false

    function resolutionName(r) {
        return r === QLClassScheduleMgr.Resolution_480p ? "480P"
             : r === QLClassScheduleMgr.Resolution_720p ? "720P" : "1080P"
    }
    function confirm() {
        var t = scheduleMgr ? scheduleMgr.defaultClassSettings : null
        if (!t || !appCtl) return
        auditWanted = auditBox.wanted
        awaitingClass = true
        appCtl.requestCreateTrialClassroom(t.optimizeType, t.audioType, t.screenType, resolution, platformCount,
                                           titleInput.text, t.inherited)
        visible = false
    }

    // The class exists once joined: its approval follows the choice.
    Connections {
        target: dlg.appCtl
        ignoreUnknownSignals: true
        function onJoinClassFlowResult(ret, msg) {
            if (!dlg.awaitingClass) return
            dlg.awaitingClass = false
            if (ret !== 0 || !dlg.auditCtrl) return
            if (dlg.auditCtrl.auditSwitch !== dlg.auditWanted) dlg.auditCtrl.requestSwitchClassroomAuditState(dlg.auditWanted)
        }
    }

    Connections {
        target: dlg.scheduleMgr
        function onClassSettingsAndAbilityResponded(nReason) {
            if (nReason !== QLClassScheduleMgr.Reason_Create) return
            var t = dlg.scheduleMgr.defaultClassSettings
            titleInput.text = t.containsClassName ? t.className : ""
            // A plain array for the Repeater (the property is a C++ list).
            var source = dlg.scheduleMgr.classAbility_Resolution
            var allowed = []
            for (var i = 0; i < source.length; ++i)
                allowed.push(source[i])
            dlg.resolution = allowed.indexOf(t.resolutionType) >= 0 || allowed.length === 0 ? t.resolutionType
                                                                                           : allowed[allowed.length - 1]
            dlg.allowed = allowed
            auditBox.wanted = false
            dlg.visible = true
        }
    }

    Column {
        id: form
        anchors.fill: parent
        anchors.margins: Theme.spacingHuge
        spacing: Theme.spacingLarge

        QLTextField {
            id: titleInput
            objectName: "createTitleInput"
            width: parent.width
            label: qsTr("课堂名称")
            maximumLength: 50
        }
        Column {
            width: parent.width
            spacing: Theme.spacingTiny
            QLText {
                font.pixelSize: Theme.fontCaption
                color: Theme.textSecondary
                text: qsTr("分辨率")
            }
            Row {
                spacing: Theme.spacingSmall
                Repeater {
                    model: dlg.allowed
                    delegate: QLButton {
                        objectName: "createResolution_" + modelData
                        primary: dlg.resolution === modelData
                        text: dlg.resolutionName(modelData)
                        onClicked: dlg.resolution = modelData
                    }
                }
            }
        }
        Column {
            width: parent.width
            spacing: Theme.spacingTiny
            QLText {
                font.pixelSize: Theme.fontCaption
                color: Theme.textSecondary
                text: qsTr("座位")
            }
            Row {
                spacing: Theme.spacingSmall
                Repeater {
                    model: [2, 7]
                    delegate: QLButton {
                        objectName: "createSeats_" + modelData
                        primary: dlg.platformCount === modelData
                        text: modelData === 2 ? qsTr("1对1") : qsTr("1对6")
                        onClicked: dlg.platformCount = modelData
                    }
                }
            }
        }
        QLAuditSwitchBox {
            id: auditBox
            objectName: "createAuditSwitch"
            width: parent.width
            auditCtrl: dlg.auditCtrl
            deferred: true
        }
        Row {
            anchors.right: parent.right
            spacing: Theme.spacingSmall
            QLButton {
                objectName: "createCancelButton"
                text: qsTr("取消")
                onClicked: dlg.visible = false
            }
            QLButton {
                objectName: "createConfirmButton"
                primary: true
                text: qsTr("确定")
                onClicked: dlg.confirm()
            }
        }
    }
}
