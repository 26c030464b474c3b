import QtQuick 2.15
import "common"

// Where the last local recording went, shown once it is written: its file
// name, Open folder, and a close button.
Rectangle {
    id: notice
    objectName: "recordSavedNotice"
    property var rec: null              // the recording controller
    property string path: ""
    readonly property string fileName: path.substring(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1)
    visible: path !== ""
    implicitWidth: row.implicitWidth + 2 * Theme.spacingLarge
    implicitHeight: Theme.controlHeight + 2 * Theme.spacingSmall
    radius: Theme.radiusMedium
    color: Theme.toast

    Connections {
        target: notice.rec
        function onLastSavedPathChanged() { notice.path = notice.rec.lastSavedPath }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacingMedium
        QLText {
            objectName: "recordSavedText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Theme.fieldWidth)
            color: Theme.stageText
            text: qsTr("录制已保存：%1").arg(notice.fileName)
        }
        QLButton {
            objectName: "recordOpenFolder"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("打开文件夹")
            tip: notice.path
            onClicked: if (notice.rec) notice.rec.openRecordFolder(notice.path)
        }
        QLIconButton {
            objectName: "recordSavedClose"
            anchors.verticalCenter: parent.verticalCenter
            glyph: Theme.icons.close
            tip: qsTr("关闭")
            onClicked: notice.path = ""
        }
    }
}
