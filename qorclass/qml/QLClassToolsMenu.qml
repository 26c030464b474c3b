import QtQuick 2.15
import QtQuick.Controls 2.15
import Qt.labs.platform 1.1 as Platform
import "common"

// The class tools a teacher or assistant opens from the bottom bar. Each
// web tool opens its window through the class window's tool host; the
// tool's page then tells the class, and closing the window closes the tool
// for everyone. The QR code, video playback and class music are this
// member's own: they open on this computer only.
QLMenu {
    id: menu
    objectName: "classToolsMenu"
    property var gadgetHost: null
    readonly property var tools: gadgetHost ? gadgetHost.tools : null
    function title(type) { return tools ? tools.getToolTitleName(type) : "" }
    function open_(type) { if (gadgetHost) gadgetHost.openTool(type) }
    // The picked file, from the file dialogs below.
    function play(file, inClass) { return gadgetHost ? gadgetHost.openPlayback(file, inClass) : false }
    readonly property var videoFilters: [qsTr("视频 (*.mp4 *.mkv *.avi *.mov *.flv *.wmv *.webm)"), qsTr("所有文件 (*)")]
    readonly property var musicFilters: [qsTr("音频 (*.mp3 *.wav *.aac *.m4a *.flac *.ogg *.wma)"), qsTr("所有文件 (*)")]

    Platform.FileDialog {
        id: videoDialog
        objectName: "playbackFileDialog"
        title: qsTr("选择要播放的视频")
        fileMode: Platform.FileDialog.OpenFile
        nameFilters: menu.videoFilters
        onAccepted: menu.play(file, false)
    }
    Platform.FileDialog {
        id: musicDialog
        objectName: "musicFileDialog"
        title: qsTr("选择在课堂播放的音乐")
        fileMode: Platform.FileDialog.OpenFile
        nameFilters: menu.musicFilters
        onAccepted: menu.play(file, true)
    }

    QLMenuItem {
        objectName: "toolQRCode"
        text: qsTr("二维码")
        enabled: menu.tools !== null
        onTriggered: if (menu.gadgetHost) menu.gadgetHost.openQRCode()
    }

    QLMenuItem {
        objectName: "toolCountdown"
        text: menu.title(1)
        enabled: menu.tools !== null
        onTriggered: menu.open_(1)
    }
    QLMenuItem {
        objectName: "toolResponder"
        text: menu.title(2)
        enabled: menu.tools !== null
        onTriggered: menu.open_(2)
    }
    QLMenuItem {
        objectName: "toolMultipleChoice"
        text: menu.title(3)
        enabled: menu.tools !== null
        onTriggered: menu.open_(3)
    }
    QLMenuItem {
        objectName: "toolClassTest"
        text: menu.title(4)
        enabled: menu.tools !== null
        onTriggered: menu.open_(4)
    }
    QLMenuItem {
        objectName: "toolCloudStorage"
        text: menu.title(5)
        enabled: menu.tools !== null
        onTriggered: menu.open_(5)
    }
    QLMenuItem {
        objectName: "toolPlayback"
        text: qsTr("视频播放")
        enabled: menu.tools !== null
        onTriggered: videoDialog.open()
    }
    QLMenuItem {
        objectName: "toolClassMusic"
        text: qsTr("课堂播放音乐")
        enabled: menu.tools !== null
        onTriggered: musicDialog.open()
    }
}
