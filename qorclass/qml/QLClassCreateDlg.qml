import QtQuick 2.15
import QLAppController 1.0
import "classauth"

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
    width: 360
    height: 232
    radius: 6
    color: "#fafafa"
    border.color: "#c8c8c8"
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

    Text { x: 16; y: 18; font.pixelSize: 13; color: "#606060"; text: qsTr("课堂名称") }
    Rectangle {
        x: 96; y: 12; width: 248; height: 28; color: "#ffffff"; border.color: "#d0d0d0"
        TextInput {
            id: titleInput
            objectName: "createTitleInput"
            anchors.fill: parent
            anchors.margins: 6
            font.pixelSize: 13
            maximumLength: 50
            clip: true
        }
    }
    Text { x: 16; y: 62; font.pixelSize: 13; color: "#606060"; text: qsTr("分辨率") }
    Row {
        x: 96
        y: 56
        spacing: 8
        Repeater {
            model: dlg.allowed
            delegate: Rectangle {
                objectName: "createResolution_" + modelData
                width: 64
                height: 28
                radius: 4
                color: dlg.resolution === modelData ? "#2f7cf6" : "#eef2f8"
                Text {
                    anchors.centerIn: parent
                    font.pixelSize: 13
                    color: dlg.resolution === modelData ? "#ffffff" : "#202020"
                    text: dlg.resolutionName(modelData)
                }
                MouseArea { anchors.fill: parent; onClicked: dlg.resolution = modelData }
            }
        }
    }
    Text { x: 16; y: 106; font.pixelSize: 13; color: "#606060"; text: qsTr("座位") }
    Row {
        x: 96
        y: 100
        spacing: 8
        Repeater {
            model: [2, 7]
            delegate: Rectangle {
                objectName: "createSeats_" + modelData
                width: 64
                height: 28
                radius: 4
                color: dlg.platformCount === modelData ? "#2f7cf6" : "#eef2f8"
                Text {
                    anchors.centerIn: parent
                    font.pixelSize: 13
                    color: dlg.platformCount === modelData ? "#ffffff" : "#202020"
                    text: modelData === 2 ? qsTr("1对1") : qsTr("1对6")
                }
                MouseArea { anchors.fill: parent; onClicked: dlg.platformCount = modelData }
            }
        }
    }
    QLAuditSwitchBox {
        id: auditBox
        objectName: "createAuditSwitch"
        x: 16
        y: 144
        width: 328
        auditCtrl: dlg.auditCtrl
        deferred: true
    }
    Rectangle {
        objectName: "createConfirmButton"
        x: 196; y: 188; width: 72; height: 32; radius: 4; color: "#2f7cf6"
        Text { anchors.centerIn: parent; font.pixelSize: 14; color: "#ffffff"; text: qsTr("确定") }
        MouseArea { anchors.fill: parent; onClicked: dlg.confirm() }
    }
    Rectangle {
        objectName: "createCancelButton"
        x: 276; y: 188; width: 72; height: 32; radius: 4; color: "#eef2f8"
        Text { anchors.centerIn: parent; font.pixelSize: 14; color: "#202020"; text: qsTr("取消") }
        MouseArea { anchors.fill: parent; onClicked: dlg.visible = false }
    }
}
