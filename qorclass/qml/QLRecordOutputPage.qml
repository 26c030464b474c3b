import QtQuick 2.15
import QtQuick.Layouts 1.15
import "common"

// Settings of recording and video output: the folder local recordings go
// to (opened in the file manager), the recordings being uploaded, and the
// video output the class was created with (resolution, highest bitrate,
// codec), which the call and the recordings of this class use.
Item {
    id: page
    objectName: "recordOutputPage"
    readonly property var appCtl: typeof appController !== "undefined" ? appController || null : null
    readonly property var rec: appCtl ? appCtl.recorderController : null
    readonly property var course: appCtl && appCtl.classManCtlController ? appCtl.classManCtlController.courseDataItem : null
    readonly property bool inClass: course !== null && course.resolutionType !== ""

    function resolutionText(name) {
        var sizes = { "RESOLUTION_480P": "848 × 480", "RESOLUTION_720P": "1280 × 720",
                      "RESOLUTION_1080P": "1920 × 1080", "RESOLUTION_4K": "4096 × 2160" }
        return sizes[name] !== undefined ? sizes[name] : qsTr("未指定")
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacingLarge
        spacing: Theme.spacingMedium

        QLText {
            text: qsTr("录制文件")
            color: Theme.stageText
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
        }
        RowLayout {
            spacing: Theme.spacingMedium
            QLText { text: qsTr("保存位置"); color: Theme.stageTextSecondary; elide: Text.ElideNone }
            QLText {
                objectName: "recordFolderText"
                Layout.fillWidth: true
                text: page.rec ? page.rec.recordFolder() : ""
                color: Theme.stageText
                elide: Text.ElideMiddle
            }
            QLButton {
                objectName: "recordFolderOpen"
                text: qsTr("打开文件夹")
                enabled: page.rec !== null
                onClicked: page.rec.openRecordFolder("")
            }
        }

        QLText {
            Layout.topMargin: Theme.spacingLarge
            text: qsTr("录制上传")
            color: Theme.stageText
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
        }
        QLRecordUploadList {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            uploader: page.appCtl ? page.appCtl.recordUploadController : null
        }

        QLText {
            Layout.topMargin: Theme.spacingLarge
            text: qsTr("本课堂视频输出")
            color: Theme.stageText
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
        }
        QLText {
            objectName: "videoOutputNone"
            visible: !page.inClass
            text: qsTr("进入课堂后显示本课堂的视频输出设置")
            color: Theme.stageTextSecondary
        }
        GridLayout {
            visible: page.inClass
            columns: 2
            columnSpacing: Theme.spacingHuge
            rowSpacing: Theme.spacingSmall
            QLText { text: qsTr("分辨率"); color: Theme.stageTextSecondary }
            QLText {
                objectName: "videoOutputResolution"
                text: page.course ? page.resolutionText(page.course.resolutionType) : ""
                color: Theme.stageText
            }
            QLText { text: qsTr("最高码率"); color: Theme.stageTextSecondary }
            QLText {
                objectName: "videoOutputBitrate"
                text: page.course && page.course.bitrate > 0 ? qsTr("%1 kbps").arg(page.course.bitrate) : qsTr("默认")
                color: Theme.stageText
            }
            QLText { text: qsTr("编码"); color: Theme.stageTextSecondary }
            QLText {
                objectName: "videoOutputCodec"
                text: page.course && page.course.decodeMode.trim() === "AUTO" ? qsTr("自动") : "H.264"
                color: Theme.stageText
            }
        }
        Item { Layout.fillHeight: true }
    }
}
