import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// The teacher's breakout room: the room's state and members, the class's
// students to pick from, and opening the room with the picked ones (the
// teacher is always in it), changing its members, sending it again to
// every member (a client that missed it) and closing it. One room at a
// time; no room while the screen is shared.
Rectangle {
    id: panel
    objectName: "breakoutPanel"
    property var classCtl: null
    property var rooms: null   // the breakout room manager
    // Uids picked for the room, uid -> true.
    property var picked: ({})
    property int pickedCount: 0
    signal closeRequested()
    width: Theme.dialogWidth
    height: content.implicitHeight + 2 * Theme.spacingLarge
    radius: Theme.radiusMedium
    color: Theme.surface
    border.width: Theme.borderWidth
    border.color: Theme.border

    readonly property bool open: !!rooms && rooms.hasSubClassroom
    readonly property var roomUids: open && rooms.classroomData ? rooms.classroomData.uids : []
    readonly property string selfUid: classCtl ? classCtl.currentUserId : ""
    readonly property bool sharing: !!classCtl && classCtl.hasShareScreen

    function isPicked(uid) { return picked[uid] === true }
    function setPicked(uid, on) {
        var next = {}
        for (var k in picked) if (picked[k]) next[k] = true
        if (on) next[uid] = true; else delete next[uid]
        picked = next
        pickedCount = Object.keys(next).length
    }
    // The picks start from the room's members.
    function takeRoom() {
        var next = {}
        for (var i = 0; i < roomUids.length; ++i) if (roomUids[i] !== selfUid) next[roomUids[i]] = true
        picked = next
        pickedCount = Object.keys(next).length
    }
    function members() {
        var list = [selfUid]
        for (var k in picked) if (picked[k] && k !== selfUid) list.push(k)
        return list
    }
    function openRoom() { if (rooms && pickedCount > 0) rooms.requestCreateSubRoom(members()) }
    function syncRoom() {
        if (!rooms || !open || !classCtl) return
        var model = classCtl.studentsListModel
        for (var i = 0; i < model.count; ++i) {
            var s = model.get(i)
            if (s && s.uid !== selfUid) rooms.requestSyncSubRoom(roomUids, s.uid)
        }
        var a = classCtl.assistantDataItem
        if (a && a.uid !== "" && a.uid !== selfUid) rooms.requestSyncSubRoom(roomUids, a.uid)
    }
    function closeRoom() { if (rooms) rooms.requestDestroySubRoom() }
    onVisibleChanged: if (visible) takeRoom()
    onRoomUidsChanged: takeRoom()

    Column {
        id: content
        x: Theme.spacingLarge
        y: Theme.spacingLarge
        width: parent.width - 2 * Theme.spacingLarge
        spacing: Theme.spacingSmall
        Item {
            width: parent.width
            height: Theme.iconButtonSize
            QLText {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: Theme.fontSubtitle
                font.bold: true
                text: qsTr("分组讨论")
            }
            QLIconButton {
                objectName: "breakoutClose"
                anchors.right: parent.right
                dark: false
                glyph: Theme.icons.close
                tip: qsTr("关闭")
                onClicked: panel.closeRequested()
            }
        }
        QLText {
            objectName: "breakoutState"
            width: parent.width
            color: panel.open ? Theme.success : Theme.textSecondary
            text: panel.sharing ? qsTr("共享屏幕时不能分组讨论")
                                : panel.open ? qsTr("讨论进行中：%1 人").arg(panel.roomUids.length) : qsTr("未开始")
        }
        QLText {
            width: parent.width
            font.pixelSize: Theme.fontCaption
            color: Theme.textSecondary
            text: qsTr("选择和你一起讨论的成员")
        }
        ListView {
            id: list
            objectName: "breakoutMembers"
            width: parent.width
            height: Math.min(count, 5) * Theme.rowHeight
            clip: true
            model: panel.classCtl ? panel.classCtl.studentsListModel : null
            delegate: Rectangle {
                objectName: "breakoutMemberRow"
                readonly property var member: model.object
                readonly property bool chosen: !!member && panel.isPicked(member.uid)
                width: list.width
                height: Theme.rowHeight
                color: rowArea.containsMouse ? Theme.surfaceAlt : Theme.surface
                Rectangle {
                    id: box
                    objectName: "breakoutPick"
                    x: Theme.spacingSmall
                    anchors.verticalCenter: parent.verticalCenter
                    width: Theme.iconMedium
                    height: Theme.iconMedium
                    radius: Theme.radiusSmall
                    color: chosen ? Theme.accent : Theme.surface
                    border.width: Theme.borderWidth
                    border.color: chosen ? Theme.accent : Theme.textDisabled
                    Text {
                        anchors.centerIn: parent
                        visible: chosen
                        color: Theme.textOnAccent
                        font.family: Theme.iconFontFamily
                        font.pixelSize: Theme.iconSmall
                        text: Theme.icons.check
                    }
                }
                QLText {
                    objectName: "breakoutMemberName"
                    anchors.left: box.right
                    anchors.leftMargin: Theme.spacingSmall
                    anchors.right: inRoom.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: member ? member.name : ""
                }
                QLText {
                    id: inRoom
                    objectName: "breakoutInRoom"
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.spacingSmall
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!member && member.inSubClassroom
                    font.pixelSize: Theme.fontCaption
                    color: Theme.success
                    text: qsTr("讨论中")
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: if (member) panel.setPicked(member.uid, !chosen)
                }
            }
        }
        QLText {
            objectName: "breakoutNoStudents"
            visible: list.count === 0
            width: parent.width
            color: Theme.textSecondary
            text: qsTr("课堂里还没有学生")
        }
        Row {
            anchors.right: parent.right
            spacing: Theme.spacingSmall
            QLButton {
                objectName: "breakoutOpen"
                visible: !panel.open
                primary: true
                enabled: panel.pickedCount > 0 && !panel.sharing
                text: qsTr("开始讨论")
                tip: panel.sharing ? qsTr("共享屏幕时不能分组讨论") : panel.pickedCount > 0 ? "" : qsTr("请先选择成员")
                onClicked: panel.openRoom()
            }
            QLButton {
                objectName: "breakoutUpdate"
                visible: panel.open
                enabled: panel.pickedCount > 0
                text: qsTr("更新成员")
                onClicked: panel.openRoom()
            }
            QLButton {
                objectName: "breakoutSync"
                visible: panel.open
                text: qsTr("同步")
                tip: qsTr("把讨论组再发给课堂里的每个成员")
                onClicked: panel.syncRoom()
            }
            QLButton {
                objectName: "breakoutEnd"
                visible: panel.open
                danger: true
                text: qsTr("结束讨论")
                onClicked: panel.closeRoom()
            }
        }
    }
}
