import QtQuick 2.15
import "common"

// The settings window's log section: sends the client's and the media
// library's logs to the service and says how it went.
Column {
    id: logs
    objectName: "logPage"
    spacing: Theme.spacingLarge
    // "", "sending", "done" or "failed"
    property string state: ""
    property int status: 0
    readonly property var uploader: appController.httpLog

    function describe(s) {
        if (s === -1) return qsTr("上一次上传还没有结束，请稍后再试")
        if (s === -2) return qsTr("没有找到日志文件夹")
        if (s === -3) return qsTr("日志打包失败")
        if (s === -4) return qsTr("服务器没有应答，请检查网络后重试")
        return qsTr("上传失败（%1）").arg(s)
    }

    QLText {
        width: logs.width
        wrapMode: Text.Wrap
        elide: Text.ElideNone
        color: Theme.textSecondary
        text: qsTr("遇到问题时，上传日志可以帮助我们找到原因。")
    }
    QLButton {
        objectName: "uploadLogButton"
        primary: true
        enabled: logs.state !== "sending"
        tip: logs.state === "sending" ? qsTr("正在上传") : ""
        text: qsTr("上传日志")
        onClicked: {
            logs.state = "sending"
            logs.uploader.qUploadLog(0)
        }
    }
    QLText {
        objectName: "uploadLogResult"
        visible: logs.state !== ""
        color: logs.state === "failed" ? Theme.danger : logs.state === "done" ? Theme.success : Theme.textSecondary
        text: logs.state === "sending" ? qsTr("正在上传日志…")
            : logs.state === "done" ? qsTr("日志已上传")
            : logs.state === "failed" ? logs.describe(logs.status) : ""
    }

    Connections {
        target: logs.uploader
        function onUploadResponse(status) {
            if (logs.state !== "sending") return
            logs.status = status
            logs.state = status === 200 || status === 0 ? "done" : "failed"
        }
    }
}
