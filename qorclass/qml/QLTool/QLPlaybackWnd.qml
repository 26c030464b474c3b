import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtAV 1.7
import QLAudioQMLFilter 1.0
import "../common"

// The playback window: plays the media file a teacher picked from the class
// tools, its picture over the stage (a file without one shows its name),
// with pause, seek and the times. In class (music mode) the sound goes
// through the call's audio at the chosen volume; the window says who hears
// it, and says so when the file cannot be played or is damaged. Hidden
// until the tools open a file; closing stops the file.
Window {
    id: wnd
    objectName: "playbackWindow"
    transientParent: null
    width: Theme.playbackWidth
    height: Theme.playbackHeight
    visible: false
    color: Theme.stage
    title: fileName !== "" ? fileName : typeof qlBrandConfig !== "undefined" ? qlBrandConfig.product : ""

    property var tools: typeof webNativeProtocolViewModel !== "undefined" ? webNativeProtocolViewModel : null
    property bool inClass: false
    property string fileName: ""
    property real volume: 0.5
    property alias player: player
    property var musicFilter: null
    readonly property bool playing: player.playbackState === MediaPlayer.PlayingState
    readonly property bool opened: player.hasAudio || player.hasVideo

    function timeText(ms) {
        var s = Math.max(0, Math.floor(ms / 1000))
        var m = Math.floor(s / 60)
        s = s % 60
        return (m < 10 ? "0" : "") + m + ":" + (s < 10 ? "0" : "") + s
    }
    // Stops the file and takes the call's sound path off the player (the
    // filter leaves the player before it goes).
    function release() {
        player.stop()
        player.audioFilters = []
        if (musicFilter) {
            musicFilter.destroy()
            musicFilter = null
        }
    }
    function openFile(classMode) {
        if (!tools) return
        release()
        inClass = classMode
        fileName = tools.getTeacherPlaybackTitle()
        player.source = tools.getGadgetCallerUrl(7)
        if (classMode) {
            musicFilter = filterComponent.createObject(wnd, { volume: wnd.volume })
            player.audioFilters = [musicFilter]
        }
        show()
        raise()
        requestActivate()
        player.play()
    }
    onVolumeChanged: if (musicFilter) musicFilter.volume = volume
    onClosing: release()

    Connections {
        target: wnd.tools
        function onPlaybackOpened(classMode) { wnd.openFile(classMode) }
    }
    Component {
        id: filterComponent
        QLAudioQMLFilter {}
    }
    MediaPlayer {
        id: player
        objectName: "playbackPlayer"
    }

    VideoOutput2 {
        id: picture
        objectName: "playbackPicture"
        anchors.fill: stageArea
        source: player
        fillMode: VideoOutput2.PreserveAspectFit
        visible: player.hasVideo
    }

    // A file without a picture: its name over its kind.
    Column {
        objectName: "playbackNoPicture"
        visible: !player.hasVideo
        anchors.centerIn: stageArea
        spacing: Theme.spacingMedium
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: wnd.inClass ? Theme.icons.music : Theme.icons.movie
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconLarge * 3
            color: Theme.stageTextSecondary
        }
        QLText {
            objectName: "playbackName"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, wnd.width - Theme.spacingHuge * 2)
            horizontalAlignment: Text.AlignHCenter
            text: wnd.fileName
            color: Theme.stageText
            font.pixelSize: Theme.fontSubtitle
        }
    }
    Item {
        id: stageArea
        anchors.top: parent.top
        anchors.bottom: controls.top
        width: parent.width
    }

    // The file could not be played, or some of it could not (damaged or
    // cut short).
    Rectangle {
        objectName: "playbackErrorNotice"
        visible: player.error !== MediaPlayer.NoError
        anchors.horizontalCenter: stageArea.horizontalCenter
        anchors.bottom: stageArea.bottom
        anchors.bottomMargin: Theme.spacingHuge
        width: Math.min(errorText.implicitWidth + Theme.spacingLarge * 2, wnd.width - Theme.spacingHuge * 2)
        height: errorText.implicitHeight + Theme.spacingMedium * 2
        radius: Theme.radiusMedium
        color: Theme.toast
        QLText {
            id: errorText
            objectName: "playbackError"
            anchors.fill: parent
            anchors.leftMargin: Theme.spacingLarge
            anchors.rightMargin: Theme.spacingLarge
            horizontalAlignment: Text.AlignHCenter
            color: Theme.warning
            text: wnd.opened ? qsTr("文件已损坏或不完整，有一部分无法播放。")
                             : qsTr("无法播放这个文件：文件已损坏，或格式不受支持。")
        }
    }

    Rectangle {
        id: controls
        objectName: "playbackControls"
        anchors.bottom: parent.bottom
        width: parent.width
        height: Theme.bottomBarHeight + Theme.rowHeight
        color: Theme.stageBar

        // Who hears the file: where the teacher would expect the class to.
        QLText {
            id: audience
            objectName: "playbackAudience"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: Theme.spacingMedium
            color: Theme.warning
            text: wnd.inClass ? qsTr("声音只在你的扬声器播放，学生听不到。")
                              : qsTr("只在你的电脑上播放，学生看不到也听不到。")
        }
        Row {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Theme.spacingMedium
            height: Theme.iconButtonSize
            spacing: Theme.spacingMedium
            QLIconButton {
                id: playButton
                objectName: "playbackPlayPause"
                glyph: wnd.playing ? Theme.icons.pause : Theme.icons.play
                tip: wnd.playing ? qsTr("暂停") : qsTr("播放")
                onClicked: wnd.playing ? player.pause() : player.play()
            }
            Slider {
                id: seekBar
                objectName: "playbackSeek"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - playButton.width - timeLabel.width - volumeRow.width - parent.spacing * 3
                from: 0
                to: Math.max(1, player.duration)
                enabled: player.duration > 0
                value: player.position
                onMoved: player.seek(Math.round(value))
            }
            QLText {
                id: timeLabel
                objectName: "playbackTime"
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.stageText
                elide: Text.ElideNone
                text: wnd.timeText(player.position) + " / " + wnd.timeText(player.duration)
            }
            Row {
                id: volumeRow
                visible: wnd.inClass
                width: visible ? implicitWidth : 0
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacingTiny
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Theme.icons.volume
                    font.family: Theme.iconFontFamily
                    font.pixelSize: Theme.iconMedium
                    color: Theme.stageText
                }
                Slider {
                    objectName: "playbackVolume"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Theme.buttonMinWidth * 1.5
                    from: 0
                    to: 1
                    value: wnd.volume
                    onMoved: wnd.volume = value
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.tooltipDelay
                    ToolTip.text: qsTr("音量")
                }
            }
        }
    }
}
