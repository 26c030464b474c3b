import QtQuick 2.15

// The raised hands, opened from a hand bubble: one row per student whose
// hand is up, in the class controller's order, with the student's name.
Rectangle {
    id: panel
    objectName: "handupList"
    property var classCtl: null
    readonly property int count: rows.count
    // Opened from a bubble it closes; in the side panel it stays.
    property bool closable: true
    signal closeRequested()
    width: 240
    height: 40 + Math.max(1, rows.count) * 32 + 8
    radius: 6
    color: "#fafafa"
    border.color: "#cfd8dc"

    Rectangle {
        width: parent.width
        height: 36
        radius: 6
        color: "#fb8c00"
        Text {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            color: "white"
            font.pixelSize: 14
            text: qsTr("举手(%1)").arg(panel.classCtl ? panel.classCtl.handupStuCount : 0)
        }
        Text {
            objectName: "handupListClose"
            visible: panel.closable
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            color: "white"
            font.pixelSize: 16
            text: "\u00d7"
            MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: panel.closeRequested() }
        }
    }
    Column {
        x: 8
        y: 40
        width: parent.width - 16
        Repeater {
            id: rows
            model: panel.classCtl ? panel.classCtl.handupStudentsListModel : null
            delegate: Rectangle {
                objectName: "handupRow"
                readonly property var student: model.object
                width: parent.width
                height: 32
                color: index % 2 ? "#ffffff" : "#fff3e0"
                Rectangle {
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    radius: 7
                    color: "#fb8c00"
                }
                Text {
                    x: 28
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 36
                    elide: Text.ElideRight
                    color: "#263238"
                    font.pixelSize: 13
                    text: student ? student.name : ""
                }
            }
        }
    }
}
