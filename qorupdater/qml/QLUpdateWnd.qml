import QtQuick 2.15
import QtQuick.Window 2.15
import QLUpdateModel 1.0
import "BaseControl"

// The update window: versions, release notes, the step and the progress of
// the update, with cancel and re-download while downloading.
QLUpdateBaseWindow {
    id: updateWnd
    visible: false
    property int step: QLUpdateModel.STEP_DEFAULT
    property string stepText: ""
    property real progress: 0
    property bool downloadButtonVisible: false
    property bool reDownloadShown: false
    readonly property color barColor: reDownloadShown && downloadButtonVisible ? "#BDBDBD" : "#1E88E5"

    onCloseClicked: {
        if (updateWnd.step === QLUpdateModel.STEP_INSTALL_STARTED) return
        exitBox.show()
    }

    function withMsg(text, msg) { return msg.length > 0 ? text + "(" + msg + ")" : text }

    Connections {
        target: updaterModel
        function onUpdateModelStarted() {
            updateWnd.show()
            logger.debug("update window shown")
        }
        function onUpdateProgressChanged(rPercent) { updateWnd.progress = rPercent }
        function onUpdateStepChanged(iStep, qsMsg) {
            updateWnd.step = iStep
            switch (iStep) {
            case QLUpdateModel.STEP_DOWNLOAD_STARTED:
                updateWnd.stepText = withMsg(qsTr("正在下载"), qsMsg)
                updateWnd.downloadButtonVisible = true; updateWnd.reDownloadShown = false; break
            case QLUpdateModel.STEP_DOWNLOAD_FAILED:
                updateWnd.stepText = withMsg(qsTr("下载失败"), qsMsg)
                updateWnd.downloadButtonVisible = true; updateWnd.reDownloadShown = true; break
            case QLUpdateModel.STEP_DOWNLOAD_CANCELED:
                updateWnd.stepText = withMsg(qsTr("下载已取消"), qsMsg)
                updateWnd.downloadButtonVisible = true; updateWnd.reDownloadShown = true; break
            case QLUpdateModel.STEP_EXTRACT_STARTED:
                updateWnd.stepText = ""; updateWnd.downloadButtonVisible = false; break
            case QLUpdateModel.STEP_EXTRACT_FAILED:
                updateWnd.stepText = qsTr("解压失败")
                updateWnd.downloadButtonVisible = true; updateWnd.reDownloadShown = true; break
            case QLUpdateModel.STEP_CHECK_STARTED:
                updateWnd.stepText = ""; updateWnd.downloadButtonVisible = false; break
            case QLUpdateModel.STEP_CHECK_FAILED:
                updateWnd.stepText = qsTr("校验失败"); updateWnd.downloadButtonVisible = false; break
            case QLUpdateModel.STEP_INSTALL_STARTED:
                updateWnd.stepText = qsTr("正在快速安装"); updateWnd.downloadButtonVisible = false; break
            case QLUpdateModel.STEP_INSTALL_FAILED:
                updateWnd.stepText = withMsg(qsTr("安装失败"), qsMsg); updateWnd.downloadButtonVisible = false; break
            case QLUpdateModel.STEP_FINISH:
                updateWnd.stepText = qsTr("安装成功"); updateWnd.downloadButtonVisible = false
                updateWnd.hide()
                finishWnd.show()
                break
            }
            logger.debug("update step received " + iStep + " (" + updateWnd.stepText + ")")
        }
        function onStartNewVersionFailed() { restoreWnd.show() }
    }

    Image {
        id: logo
        x: 30 * updateWnd.ratio; y: 20 * updateWnd.ratio
        width: 64 * updateWnd.ratio; height: 64 * updateWnd.ratio
        source: "qrc:/res/image/logo.png"
        fillMode: Image.PreserveAspectFit
    }
    Column {
        anchors.left: logo.right
        anchors.leftMargin: 20 * updateWnd.ratio
        anchors.verticalCenter: logo.verticalCenter
        spacing: 8 * updateWnd.ratio
        Text {
            text: qsTr("检测到新版本V%1，更新可用。").arg(updaterModel ? updaterModel.newVersion : "")
            font.pixelSize: 18 * updateWnd.ratio
            color: "#333333"
        }
        Text {
            text: qsTr("当前版本号:V%1").arg(updaterModel ? updaterModel.currentVersion : "")
            font.pixelSize: 13 * updateWnd.ratio
            color: "#888888"
        }
    }
    Text {
        id: notesTitle
        x: 30 * updateWnd.ratio; y: 104 * updateWnd.ratio
        text: qsTr("更新内容:")
        font.pixelSize: 14 * updateWnd.ratio
        color: "#333333"
    }
    Rectangle {
        id: notesBox
        x: 30 * updateWnd.ratio
        anchors.top: notesTitle.bottom
        anchors.topMargin: 8 * updateWnd.ratio
        width: parent.width - 60 * updateWnd.ratio
        height: 150 * updateWnd.ratio
        border.color: "#E0E0E0"
        clip: true
        Flickable {
            id: notes
            anchors.fill: parent
            anchors.margins: 8 * updateWnd.ratio
            anchors.rightMargin: 16 * updateWnd.ratio
            contentHeight: notesText.paintedHeight
            clip: true
            TextEdit {
                id: notesText
                width: notes.width
                readOnly: true
                wrapMode: TextEdit.WrapAnywhere
                text: updaterModel ? updaterModel.upgradeContent : ""
                font.pixelSize: 13 * updateWnd.ratio
                color: "#555555"
            }
        }
        // Vertical scroll bar, always shown.
        Rectangle {
            anchors.right: parent.right
            anchors.rightMargin: 3 * updateWnd.ratio
            y: 4; width: 6 * updateWnd.ratio; height: parent.height - 8
            radius: width / 2
            color: "#F0F0F0"
            Rectangle {
                width: parent.width; radius: width / 2
                color: "#C0C0C0"
                height: Math.max(20, parent.height * Math.min(1, notes.height / Math.max(1, notes.contentHeight)))
                y: (parent.height - height) * (notes.contentHeight > notes.height
                        ? notes.contentY / (notes.contentHeight - notes.height) : 0)
            }
        }
    }
    Text {
        id: stepLabel
        objectName: "stepText"
        x: 30 * updateWnd.ratio
        anchors.top: notesBox.bottom
        anchors.topMargin: 16 * updateWnd.ratio
        text: updateWnd.stepText
        font.pixelSize: 13 * updateWnd.ratio
        color: "#333333"
    }
    Text {
        anchors.right: bar.right
        anchors.top: stepLabel.top
        visible: updateWnd.progress >= 3
        text: qsTr("%1%").arg(Math.floor(updateWnd.progress))
        font.pixelSize: 13 * updateWnd.ratio
        color: "#333333"
    }
    Rectangle {
        id: bar
        objectName: "progressBar"
        x: 30 * updateWnd.ratio
        anchors.top: stepLabel.bottom
        anchors.topMargin: 8 * updateWnd.ratio
        width: (updateWnd.downloadButtonVisible ? parent.width - 200 * updateWnd.ratio : parent.width - 60 * updateWnd.ratio)
        height: 14 * updateWnd.ratio
        color: "#FFFFFF"
        border.width: Math.max(1, 1 * updateWnd.ratio)
        border.color: updateWnd.barColor
        property real value: Math.max(0.01, Math.min(1, updateWnd.progress / 100))
        Rectangle {
            objectName: "progressFill"
            x: 0; y: 0
            height: parent.height
            width: parent.width * parent.value
            color: updateWnd.barColor
        }
    }
    QLUpdateBtn {
        objectName: "downloadButton"
        ratio: updateWnd.ratio
        visible: updateWnd.downloadButtonVisible
        anchors.right: parent.right
        anchors.rightMargin: 30 * updateWnd.ratio
        anchors.verticalCenter: bar.verticalCenter
        text: updateWnd.reDownloadShown ? qsTr("重新下载") : qsTr("取消")
        onClicked: {
            if (updateWnd.reDownloadShown) {
                updateWnd.reDownloadShown = false
                updaterModel.requestReDownload()
            } else {
                updateWnd.reDownloadShown = true
                updaterModel.requestCancel()
            }
        }
    }

    QLUpdateMsgBox {
        id: exitBox
        objectName: "exitBox"
        message: qsTr("您确认要退出更新？")
        onAccepted: { updaterModel.requestExit(); updateWnd.close() }
    }
    QLUpdateMsgWnd {
        id: finishWnd
        objectName: "finishWnd"
        title: qsTr("提示")
        message: qsTr("升级成功")
        buttonText: qsTr("立即体验")
        // Hidden, not closed: closing the last window would end the program
        // before the client answers.
        onButtonClicked: {
            finishWnd.hide()
            updateWnd.hide()
            updaterModel.requestStartNewVersion()
        }
        onCloseClicked: { finishWnd.close(); updateWnd.close() }
        onVisibleChanged: if (visible) logger.debug("finish window shown, button at " + finishWnd.buttonCentre())
    }
    QLUpdateMsgWnd {
        id: restoreWnd
        objectName: "restoreWnd"
        title: qsTr("提示")
        message: qsTr("启动失败，将执行恢复操作")
        buttonText: qsTr("确定")
        onButtonClicked: { restoreWnd.hide(); updaterModel.requestRestore() }
        onVisibleChanged: if (visible) logger.debug("restore window shown, button at " + restoreWnd.buttonCentre())
    }
}
