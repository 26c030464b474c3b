import QtQuick 2.15
import QLAppController 1.0
import "common"

// The teacher's booked classes: one row per class with its QR invitation,
// a date band above the first class of each day, joining by the class's
// number, editing and deleting, and the booking dialog filled from the
// settings the server proposes.
//
// Geometry: a 40-pixel header; each date band is 28 pixels high, each row
// 136 with its QR code (120 x 120, half the picture's size) at (12, 8).
Rectangle {
    id: page
    objectName: "classSchedule"
    property var scheduleMgr: null
    // Joins a class by its number (the home's join); null: no join button.
    property var joinClass: null
    // The class being edited; empty while booking a new one.
    property string editingId: ""
    property string toastText: ""
    width: 480
    height: 520
    color: "#ffffff"

    function timeText(ms) {
        return Qt.formatDateTime(new Date(ms), "hh:mm")
    }
    function dateText(ms) {
        return Qt.formatDateTime(new Date(ms), "yyyy-MM-dd")
    }
    function resolutionName(r) {
        return r === QLClassScheduleMgr.Resolution_480p ? "480P"
             : r === QLClassScheduleMgr.Resolution_720p ? "720P" : "1080P"
    }
    // Finished classes leave the list without a request.
    function dropFinished() {
        if (!scheduleMgr)
            return
        var model = scheduleMgr.listModelScheduleClass
        for (var i = model.count - 1; i >= 0; --i) {
            var item = model.get(i)
            if (item && item.realEndTime > 0)
                scheduleMgr.deleteScheduledClassLocalOnly(item.classID)
        }
    }
    function openEdit(classId) {
        editingId = classId
        scheduleMgr.setDefaultClassSettingsByClassID(classId)
        scheduleMgr.requestScheduledClassConfig(QLClassScheduleMgr.Reason_Edit)
    }
    function openBooking() {
        editingId = ""
        scheduleMgr.requestScheduledClassConfig(QLClassScheduleMgr.Reason_Booking)
    }
    function confirmDialog() {
        var t = scheduleMgr.defaultClassSettings
        var start = Date.fromLocaleString(Qt.locale("C"), startInput.text, "yyyy-MM-dd hh:mm")
        var startMs = isNaN(start.getTime()) ? 0 : start.getTime()
        if (editingId.length > 0)
            scheduleMgr.editScheduledClass(editingId, t.optimizeType, t.audioType, t.screenType, dialog.resolution,
                                           titleInput.text, startMs, t.noLimited, t.classDuration, t.inherited)
        else
            scheduleMgr.createScheduledClass(t.optimizeType, t.audioType, t.screenType, dialog.resolution,
                                             titleInput.text, startMs, t.noLimited, t.classDuration, t.inherited)
        dialog.visible = false
    }

    Component.onCompleted: if (scheduleMgr) scheduleMgr.refreshClassList(false)

    Connections {
        target: page.scheduleMgr
        function onClassSettingsAndAbilityResponded(nReason) {
            if (nReason !== QLClassScheduleMgr.Reason_Booking && nReason !== QLClassScheduleMgr.Reason_Edit)
                return
            var t = page.scheduleMgr.defaultClassSettings
            titleInput.text = (nReason === QLClassScheduleMgr.Reason_Edit || t.containsClassName) ? t.className : ""
            startInput.text = t.startTime > 0 ? Qt.formatDateTime(new Date(t.startTime), "yyyy-MM-dd hh:mm") : ""
            // A plain array for the Repeater (the property is a C++ list).
            var source = page.scheduleMgr.classAbility_Resolution
            var allowed = []
            for (var i = 0; i < source.length; ++i)
                allowed.push(source[i])
            dialog.resolution = allowed.indexOf(t.resolutionType) >= 0 || allowed.length === 0 ? t.resolutionType
                                                                                               : allowed[allowed.length - 1]
            dialog.allowed = allowed
            dialog.visible = true
        }
        function onClassCreateResponded(bSuccess) { if (bSuccess) page.scheduleMgr.refreshClassList(false) }
        function onClassEditResponded(bSuccess) { if (bSuccess) page.scheduleMgr.refreshClassList(false) }
        function onClassDeleteResponded(bSuccess) { if (bSuccess) page.scheduleMgr.refreshClassList(false) }
        function onWinToastToShow(strText) {
            page.toastText = strText
            toastTimer.restart()
        }
    }
    Connections {
        target: page.scheduleMgr ? page.scheduleMgr.listModelScheduleClass : null
        function onCountChanged() { page.dropFinished() }
    }

    Rectangle {
        id: header
        width: parent.width
        height: 40
        color: "#f5f6f8"
        Text {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 16
            color: "#202020"
            text: qsTr("预约课程")
        }
        Rectangle {
            objectName: "bookButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 72
            height: 28
            radius: 4
            color: "#2f7cf6"
            Text {
                anchors.centerIn: parent
                color: "#ffffff"
                font.pixelSize: 14
                text: qsTr("预约")
            }
            MouseArea {
                anchors.fill: parent
                onClicked: page.openBooking()
            }
        }
    }

    ListView {
        id: list
        objectName: "classList"
        y: header.height
        width: parent.width
        height: parent.height - header.height
        clip: true
        model: page.scheduleMgr ? page.scheduleMgr.listModelScheduleClass : null
        // The next page when the end is reached and the last page was full.
        onAtYEndChanged: {
            if (atYEnd && count > 0 && count % 20 === 0)
                page.scheduleMgr.refreshClassList(true)
        }
        delegate: Column {
            id: entry
            property var info: object
            width: list.width

            Rectangle {
                objectName: "dateBand_" + (entry.info ? entry.info.classID : "")
                visible: entry.info ? entry.info.isFirstClassOneDay : false
                width: parent.width
                height: visible ? 28 : 0
                color: "#e8f0fe"
                Text {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 13
                    color: "#3a5a9a"
                    text: entry.info ? page.dateText(entry.info.startTime) : ""
                }
            }
            Item {
                width: parent.width
                height: 136
                Image {
                    objectName: "qrCode_" + (entry.info ? entry.info.classID : "")
                    x: 12
                    y: 8
                    width: 120
                    height: 120
                    smooth: false
                    cache: false
                    source: entry.info && entry.info.classURL.length > 0
                            ? page.scheduleMgr.encodeAndReturnQRCodePath(entry.info.classURL) : ""
                }
                Text {
                    x: 148
                    y: 16
                    width: parent.width - 160
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    color: "#202020"
                    text: entry.info ? entry.info.className : ""
                }
                Text {
                    x: 148
                    y: 44
                    font.pixelSize: 13
                    color: "#606060"
                    text: entry.info ? page.timeText(entry.info.startTime) + "  " + qsTr("教室号") + " "
                                       + entry.info.classNumber + "  " + page.resolutionName(entry.info.resolutionType)
                                     : ""
                }
                Rectangle {
                    objectName: "editButton_" + (entry.info ? entry.info.classID : "")
                    x: 148
                    y: 92
                    width: 64
                    height: 28
                    radius: 4
                    color: "#eef2f8"
                    Text {
                        anchors.centerIn: parent
                        font.pixelSize: 13
                        color: "#2f7cf6"
                        text: qsTr("编辑")
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.openEdit(entry.info.classID)
                    }
                }
                Rectangle {
                    objectName: "deleteButton_" + (entry.info ? entry.info.classID : "")
                    x: 224
                    y: 92
                    width: 64
                    height: 28
                    radius: 4
                    color: "#fdeeee"
                    Text {
                        anchors.centerIn: parent
                        font.pixelSize: 13
                        color: "#e53935"
                        text: qsTr("删除")
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.scheduleMgr.deleteScheduledClass(entry.info.classID)
                    }
                }
                QLButton {
                    objectName: "joinButton_" + (entry.info ? entry.info.classID : "")
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.spacingMedium
                    y: 92 + 14 - height / 2
                    visible: page.joinClass !== null
                    primary: true
                    text: qsTr("进入课堂")
                    onClicked: if (entry.info) page.joinClass(entry.info.classNumber)
                }
            }
        }
    }

    // The booking and editing dialog.
    Rectangle {
        id: dialog
        objectName: "bookingDialog"
        property int resolution: QLClassScheduleMgr.Resolution_1080p
        property var allowed: []
        visible: false
        anchors.centerIn: parent
        width: 360
        height: 220
        radius: 6
        color: "#fafafa"
        border.color: "#c8c8c8"

        Text { x: 16; y: 18; font.pixelSize: 13; color: "#606060"; text: qsTr("课程名称") }
        Rectangle {
            x: 96; y: 12; width: 248; height: 28; color: "#ffffff"; border.color: "#d0d0d0"
            TextInput {
                id: titleInput
                objectName: "titleInput"
                anchors.fill: parent
                anchors.margins: 6
                font.pixelSize: 13
                maximumLength: 50
                clip: true
            }
        }
        Text { x: 16; y: 62; font.pixelSize: 13; color: "#606060"; text: qsTr("开课时间") }
        Rectangle {
            x: 96; y: 56; width: 248; height: 28; color: "#ffffff"; border.color: "#d0d0d0"
            TextInput {
                id: startInput
                objectName: "startInput"
                anchors.fill: parent
                anchors.margins: 6
                font.pixelSize: 13
                inputMask: "9999-99-99 99:99"
                clip: true
            }
        }
        Text { x: 16; y: 106; font.pixelSize: 13; color: "#606060"; text: qsTr("分辨率") }
        Row {
            x: 96
            y: 100
            spacing: 8
            Repeater {
                model: dialog.allowed
                delegate: Rectangle {
                    objectName: "resolution_" + modelData
                    width: 64
                    height: 28
                    radius: 4
                    color: dialog.resolution === modelData ? "#2f7cf6" : "#eef2f8"
                    Text {
                        anchors.centerIn: parent
                        font.pixelSize: 13
                        color: dialog.resolution === modelData ? "#ffffff" : "#202020"
                        text: page.resolutionName(modelData)
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: dialog.resolution = modelData
                    }
                }
            }
        }
        Rectangle {
            objectName: "confirmButton"
            x: 196; y: 172; width: 72; height: 32; radius: 4; color: "#2f7cf6"
            Text { anchors.centerIn: parent; font.pixelSize: 14; color: "#ffffff"; text: qsTr("确定") }
            MouseArea { anchors.fill: parent; onClicked: page.confirmDialog() }
        }
        Rectangle {
            objectName: "cancelButton"
            x: 276; y: 172; width: 72; height: 32; radius: 4; color: "#eef2f8"
            Text { anchors.centerIn: parent; font.pixelSize: 14; color: "#202020"; text: qsTr("取消") }
            MouseArea { anchors.fill: parent; onClicked: dialog.visible = false }
        }
    }

    // The manager's toasts, at the bottom for three seconds.
    Rectangle {
        objectName: "toast"
        visible: page.toastText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(parent.width - 32, toastLabel.implicitWidth + 32)
        height: 36
        radius: 4
        color: "#333333"
        Text {
            id: toastLabel
            anchors.centerIn: parent
            width: Math.min(implicitWidth, page.width - 64)
            elide: Text.ElideRight
            font.pixelSize: 13
            color: "#ffffff"
            text: page.toastText
        }
    }
    Timer {
        id: toastTimer
        interval: 3000
        onTriggered: page.toastText = ""
    }
}
