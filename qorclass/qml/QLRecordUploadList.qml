import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// The recordings being uploaded: each file waiting, uploading with the
// pieces sent, done, or failed with Retry.
Item {
    id: list
    objectName: "recordUploadList"
    property var uploader: null         // the record upload controller
    readonly property var uploads: uploader ? uploader.uploads : null
    implicitHeight: view.count > 0 ? Math.min(view.contentHeight, 4 * Theme.rowHeight) : empty.implicitHeight

    function stateText(state, sent, pieces) {
        if (state === 1) return pieces > 0 ? qsTr("上传中 %1/%2").arg(sent).arg(pieces) : qsTr("上传中")
        if (state === 2) return qsTr("已上传")
        if (state === 3) return qsTr("上传失败")
        return qsTr("等待上传")
    }

    QLText {
        id: empty
        objectName: "recordUploadsEmpty"
        visible: view.count === 0
        text: qsTr("没有要上传的录制文件")
        color: Theme.stageTextSecondary
    }
    ListView {
        id: view
        objectName: "recordUploadsView"
        anchors.fill: parent
        clip: true
        model: list.uploads
        ScrollBar.vertical: ScrollBar {}
        delegate: Item {
            id: row
            objectName: "recordUpload_" + model.name
            width: view.width
            height: Theme.rowHeight
            QLText {
                anchors.left: parent.left
                anchors.right: status.left
                anchors.rightMargin: Theme.spacingMedium
                anchors.top: parent.top
                anchors.topMargin: Theme.spacingTiny
                text: model.name
                color: Theme.stageText
            }
            ProgressBar {
                objectName: row.objectName + "Progress"
                anchors.left: parent.left
                anchors.right: status.left
                anchors.rightMargin: Theme.spacingMedium
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Theme.spacingSmall
                from: 0
                to: Math.max(1, model.pieces)
                value: model.state === 2 ? to : model.sent
                visible: model.state === 1 || model.state === 2
            }
            QLText {
                id: status
                objectName: row.objectName + "State"
                anchors.right: retry.visible ? retry.left : parent.right
                anchors.rightMargin: retry.visible ? Theme.spacingSmall : 0
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideNone
                text: list.stateText(model.state, model.sent, model.pieces)
                color: model.state === 3 ? Theme.danger : model.state === 2 ? Theme.success : Theme.stageTextSecondary
            }
            QLButton {
                id: retry
                objectName: row.objectName + "Retry"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: model.state === 3
                text: qsTr("重试")
                onClicked: list.uploader.retryUpload(model.path)
            }
        }
    }
}
