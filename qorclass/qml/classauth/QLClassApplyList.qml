import QtQuick 2.15
import "../common"

// The join applications of a class with approval: an entry with their
// number while approval is on, and the list with accept and reject per
// applicant and for all of them at once.
Item {
    id: panel
    property var auditCtrl: null
    property var session: null
    // The teacher or the assistant: only they decide on applications.
    property bool mayAudit: false
    property bool listOpen: false
    property string lastToast: ""
    signal toastRequested(string text)
    readonly property bool entryShown: mayAudit && !!auditCtrl && !!session && auditCtrl.auditSwitch
                                       && session.hasAudit
    readonly property int count: auditCtrl ? auditCtrl.applyDataItemCount : 0
    width: Theme.sidePanelWidth - 2 * Theme.spacingSmall
    height: entry.height + (listOpen && entryShown ? list.height + Theme.spacingTiny : 0)

    function toast(text) {
        lastToast = text
        toastRequested(text)
    }
    // Every listed applicant at once. The uids are taken first: each answer
    // takes its row out of the model.
    function decideAll(accept) {
        if (!auditCtrl) return
        var uids = []
        for (var i = 0; i < rows.count; ++i) {
            var row = rows.itemAt(i)
            if (row && row.apply) uids.push(row.apply.uid)
        }
        for (var j = 0; j < uids.length; ++j) auditCtrl.requestAudit(uids[j], accept)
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
        height: visible ? Theme.controlHeight : 0
        radius: Theme.radiusSmall
        color: entryArea.containsMouse ? Theme.surfaceHover : Theme.accentSoft
        QLText {
            objectName: "applyEntryText"
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingMedium
            anchors.right: badge.left
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.accent
            text: qsTr("加入申请(%1)").arg(panel.count)
        }
        QLBadge {
            id: badge
            objectName: "applyCountBadge"
            anchors.right: arrow.left
            anchors.rightMargin: Theme.spacingSmall
            anchors.verticalCenter: parent.verticalCenter
            count: panel.count
        }
        Text {
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingSmall
            anchors.verticalCenter: parent.verticalCenter
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconSmall
            color: Theme.accent
            text: Theme.icons.back
            rotation: panel.listOpen ? 90 : 270
        }
        MouseArea {
            id: entryArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: panel.listOpen = !panel.listOpen
        }
    }

    Column {
        id: list
        objectName: "applyList"
        visible: panel.listOpen && panel.entryShown
        anchors.top: entry.bottom
        anchors.topMargin: Theme.spacingTiny
        width: panel.width
        spacing: Theme.borderWidth
        QLText {
            objectName: "applyListEmpty"
            visible: panel.count === 0
            width: parent.width
            height: Theme.rowHeight
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textSecondary
            text: qsTr("暂无加入申请")
        }
        Repeater {
            id: rows
            model: panel.auditCtrl ? panel.auditCtrl.applyDataItemModel : null
            delegate: Rectangle {
                objectName: "applyRow"
                readonly property var apply: model.object
                width: list.width
                height: Theme.rowHeight
                color: Theme.surface
                border.width: Theme.borderWidth
                border.color: Theme.border
                radius: Theme.radiusSmall
                Column {
                    anchors.left: parent.left
                    anchors.leftMargin: Theme.spacingSmall
                    anchors.right: buttons.left
                    anchors.rightMargin: Theme.spacingTiny
                    anchors.verticalCenter: parent.verticalCenter
                    QLText {
                        objectName: "applyName"
                        width: parent.width
                        text: apply ? apply.nickname : ""
                    }
                    QLText {
                        width: parent.width
                        font.pixelSize: Theme.fontCaption
                        color: Theme.textSecondary
                        text: apply ? apply.displayAccount : ""
                    }
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.spacingSmall
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.spacingTiny
                    QLButton {
                        objectName: "acceptButton"
                        primary: true
                        implicitWidth: Math.max(Theme.iconButtonSize + Theme.spacingLarge,
                                                contentItem.implicitWidth + 2 * Theme.spacingSmall)
                        text: qsTr("通过")
                        onClicked: panel.auditCtrl.requestAudit(apply.uid, true)
                    }
                    QLButton {
                        objectName: "rejectButton"
                        danger: true
                        implicitWidth: Math.max(Theme.iconButtonSize + Theme.spacingLarge,
                                                contentItem.implicitWidth + 2 * Theme.spacingSmall)
                        text: qsTr("拒绝")
                        onClicked: panel.auditCtrl.requestAudit(apply.uid, false)
                    }
                }
            }
        }
        Row {
            visible: panel.count > 1
            anchors.right: parent.right
            spacing: Theme.spacingSmall
            topPadding: Theme.spacingTiny
            QLButton {
                objectName: "acceptAllButton"
                primary: true
                text: qsTr("全部通过")
                onClicked: panel.decideAll(true)
            }
            QLButton {
                objectName: "rejectAllButton"
                text: qsTr("全部拒绝")
                onClicked: panel.decideAll(false)
            }
        }
    }
}
