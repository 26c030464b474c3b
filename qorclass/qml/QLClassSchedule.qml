import QtQuick 2.15
import QLAppController 1.0
import "common"

// The teacher's booked classes: one row per class with its QR invitation,
// a date band above the first class of each day, joining by the class's
// number, editing and deleting, and the booking dialog filled from the
// settings the server proposes.
Rectangle {
    id: page
    objectName: "classSchedule"
    property var scheduleMgr: null
    // Joins a class by its number (the home's join); null: no join button.
    property var joinClass: null
    // The class being edited; empty while booking a new one.
    property string editingId: ""
    property alias toastText: toast.text
    implicitWidth: Theme.toolWidth
    implicitHeight: Theme.toolHeight
    color: Theme.surface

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
        function onWinToastToShow(strText) { toast.show(strText) }
    }
    Connections {
        target: page.scheduleMgr ? page.scheduleMgr.listModelScheduleClass : null
        function onCountChanged() { page.dropFinished() }
    }

    Rectangle {
        id: header
        width: parent.width
        height: Theme.topBarHeight
        color: Theme.surfaceAlt
        QLText {
            x: Theme.spacingLarge
            anchors.verticalCenter: parent.verticalCenter
            width: bookButton.x - x - Theme.spacingMedium
            font.pixelSize: Theme.fontSubtitle
            text: qsTr("预约课程")
        }
        QLButton {
            id: bookButton
            objectName: "bookButton"
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingMedium
            anchors.verticalCenter: parent.verticalCenter
            primary: true
            text: qsTr("预约")
            onClicked: page.openBooking()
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
                height: visible ? Theme.controlHeight : 0
                color: Theme.accentSoft
                QLText {
                    x: Theme.spacingLarge
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: Theme.fontCaption
                    font.bold: true
                    color: Theme.accent
                    text: entry.info ? page.dateText(entry.info.startTime) : ""
                }
            }
            Item {
                width: parent.width
                height: Theme.qrCodeSize + 2 * Theme.spacingSmall
                Image {
                    id: qrCode
                    objectName: "qrCode_" + (entry.info ? entry.info.classID : "")
                    x: Theme.spacingMedium
                    y: Theme.spacingSmall
                    width: Theme.qrCodeSize
                    height: Theme.qrCodeSize
                    smooth: false
                    cache: false
                    source: entry.info && entry.info.classURL.length > 0
                            ? page.scheduleMgr.encodeAndReturnQRCodePath(entry.info.classURL) : ""
                }
                Column {
                    x: qrCode.x + qrCode.width + Theme.spacingLarge
                    y: Theme.spacingSmall
                    width: parent.width - x - Theme.spacingMedium
                    height: qrCode.height
                    spacing: Theme.spacingTiny
                    QLText {
                        width: parent.width
                        font.pixelSize: Theme.fontSubtitle
                        text: entry.info ? entry.info.className : ""
                    }
                    QLText {
                        width: parent.width
                        font.pixelSize: Theme.fontCaption
                        color: Theme.textSecondary
                        text: entry.info ? page.timeText(entry.info.startTime) + "  " + qsTr("教室号") + " "
                                           + entry.info.classNumber + "  " + page.resolutionName(entry.info.resolutionType)
                                         : ""
                    }
                }
                Row {
                    x: qrCode.x + qrCode.width + Theme.spacingLarge
                    y: qrCode.y + qrCode.height - height
                    spacing: Theme.spacingSmall
                    QLButton {
                        objectName: "editButton_" + (entry.info ? entry.info.classID : "")
                        text: qsTr("编辑")
                        onClicked: page.openEdit(entry.info.classID)
                    }
                    QLButton {
                        objectName: "deleteButton_" + (entry.info ? entry.info.classID : "")
                        danger: true
                        text: qsTr("删除")
                        onClicked: page.scheduleMgr.deleteScheduledClass(entry.info.classID)
                    }
                }
                QLButton {
                    objectName: "joinButton_" + (entry.info ? entry.info.classID : "")
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.spacingMedium
                    y: qrCode.y + qrCode.height - height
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
        width: Math.min(Theme.dialogWidth, parent.width)
        height: form.implicitHeight + 2 * Theme.spacingHuge
        radius: Theme.radiusLarge
        color: Theme.surface
        border.width: Theme.borderWidth
        border.color: Theme.border

        Column {
            id: form
            anchors.fill: parent
            anchors.margins: Theme.spacingHuge
            spacing: Theme.spacingLarge
            QLTextField {
                id: titleInput
                objectName: "titleInput"
                width: parent.width
                label: qsTr("课程名称")
                maximumLength: 50
            }
            QLTextField {
                id: startInput
                objectName: "startInput"
                width: parent.width
                label: qsTr("开课时间")
                inputMask: "9999-99-99 99:99"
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
                        model: dialog.allowed
                        delegate: QLButton {
                            objectName: "resolution_" + modelData
                            primary: dialog.resolution === modelData
                            text: page.resolutionName(modelData)
                            onClicked: dialog.resolution = modelData
                        }
                    }
                }
            }
            Row {
                anchors.right: parent.right
                spacing: Theme.spacingSmall
                QLButton {
                    objectName: "cancelButton"
                    text: qsTr("取消")
                    onClicked: dialog.visible = false
                }
                QLButton {
                    objectName: "confirmButton"
                    primary: true
                    text: qsTr("确定")
                    onClicked: page.confirmDialog()
                }
            }
        }
    }

    // The manager's toasts, at the bottom.
    QLToast {
        id: toast
        objectName: "toast"
        anchors.bottomMargin: Theme.spacingLarge
    }
}
