import QtQuick 2.15
import QmlOpenglItem 1.0
import Ql.DeviceManager 1.0
import "common"

// The settings page's device tests: the camera's preview, the microphone's
// level, the speaker's test sound with its level, and the three device
// lists to pick from. Opening the page saves which devices are on; closing
// it puts them back.
Rectangle {
    id: page
    objectName: "deviceTestPage"
    width: 640
    height: 480
    color: Theme.surface

    // The test that runs: "camera", "microphone", "speaker" or "".
    property string running: ""
    property int micLevel: 0
    property int speakerLevel: 0
    property int framesShown: 0
    readonly property int meterSteps: 18
    // The manager's lists: name, id, name, id, ...
    property var cameras: []
    property var microphones: []
    property var speakers: []
    property string cameraId: ""
    property string microphoneId: ""
    property string speakerId: ""

    // The library lists a kind of device while one of that kind is open:
    // the lists are read again whenever a test starts.
    function refreshLists() {
        cameras = DeviceManager.cameraList()
        microphones = DeviceManager.microphoneList()
        speakers = DeviceManager.speakerList()
        cameraId = DeviceManager.curCameraID()
        microphoneId = DeviceManager.curMicrophoneID()
        speakerId = DeviceManager.curSpeakerID()
    }
    function clampLevel(v) { return Math.max(0, Math.min(meterSteps, v)) }
    function stopTests() {
        DeviceManager.stopDeviceTest()
        preview.clearScreen()
        running = ""
        micLevel = 0
        speakerLevel = 0
    }
    function testCamera() {
        stopTests()
        if (DeviceManager.prepareToTestCamera()) running = "camera"
        refreshLists()
        return running === "camera"
    }
    function testMicrophone() {
        stopTests()
        if (DeviceManager.prepareToTestMicrophone()) running = "microphone"
        refreshLists()
        return running === "microphone"
    }
    function testSpeaker() {
        stopTests()
        if (DeviceManager.prepareToTestSpeaker() && DeviceManager.ctrlCurSpeakerTest(true) === 1) running = "speaker"
        refreshLists()
        return running === "speaker"
    }
    // kind: 0 camera, 1 microphone, 2 speaker; switches and keeps the
    // running test going on the new device.
    function pick(kind, name, id) {
        var r = kind === 0 ? DeviceManager.switchCameraOnly(name, id)
              : kind === 1 ? DeviceManager.switchMicrophoneOnly(name, id)
              : DeviceManager.switchSpeakerOnly(name, id)
        refreshLists()
        if (r === 1 && running === "camera") testCamera()
        else if (r === 1 && running === "microphone") testMicrophone()
        else if (r === 1 && running === "speaker") testSpeaker()
        return r
    }

    Component.onCompleted: {
        DeviceManager.updateInfoAndSaveState()
        refreshLists()
    }
    // At the program's end the device manager can go before the page.
    Component.onDestruction: if (DeviceManager && typeof DeviceManager.resetDeviceState === "function")
                                 DeviceManager.resetDeviceState()

    Connections {
        target: DeviceManager
        function onCameraFrameRefreshed(rotation, mirrored, frametoken, width, height) {
            if (page.running === "camera" && preview.deliverFrame(rotation, mirrored, frametoken, width, height) >= 0)
                page.framesShown++
        }
        function onMicrophoneVolumeChanged(volume) {
            if (page.running === "microphone") page.micLevel = page.clampLevel(volume)
        }
        function onSpeakerVolumeChanged(volume) {
            if (page.running === "speaker") page.speakerLevel = page.clampLevel(volume)
        }
        function onTestAudioIsOver() {
            if (page.running === "speaker") page.running = ""
            page.speakerLevel = 0
        }
    }

    Rectangle {
        id: previewFrame
        x: 16
        y: 16
        width: 320
        height: 240
        color: Theme.stage
        QmlOpenglItem {
            id: preview
            objectName: "cameraPreview"
            anchors.fill: parent
            keepAspectRatio: true
        }
    }

    component Meter: Row {
        id: meterRow
        property int level: 0
        spacing: 2
        Repeater {
            model: page.meterSteps
            Rectangle {
                width: Theme.iconSmall
                height: Theme.spacingHuge
                color: index < meterRow.level ? Theme.success : Theme.border
            }
        }
    }

    QLText { x: Theme.spacingLarge; y: 272; text: qsTr("麦克风") }
    Meter { id: micMeter; objectName: "micMeter"; x: Theme.spacingLarge; y: 292; level: page.micLevel }
    QLText { x: Theme.spacingLarge; y: 328; text: qsTr("扬声器") }
    Meter { id: speakerMeter; objectName: "speakerMeter"; x: Theme.spacingLarge; y: 348; level: page.speakerLevel }

    component DeviceList: Column {
        id: list
        property string title
        property var entries: []
        property string currentId
        property int kind
        spacing: 2
        width: 280
        QLText { text: list.title }
        Repeater {
            model: Math.floor(list.entries.length / 2)
            Rectangle {
                width: 280
                height: 22
                readonly property bool chosen: list.entries[index * 2 + 1] === list.currentId
                color: chosen ? Theme.accent : Theme.surfaceAlt
                QLText {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 6
                    width: 268
                    elide: Text.ElideRight
                    color: parent.chosen ? Theme.textOnAccent : Theme.textPrimary
                    font.pixelSize: Theme.fontCaption
                    text: list.entries[index * 2]
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.pick(list.kind, list.entries[index * 2], list.entries[index * 2 + 1])
                }
            }
        }
    }

    Column {
        x: 344
        y: 16
        spacing: 12
        DeviceList { objectName: "cameraList"; title: qsTr("摄像头"); kind: 0; entries: page.cameras; currentId: page.cameraId }
        DeviceList { objectName: "microphoneList"; title: qsTr("麦克风"); kind: 1; entries: page.microphones; currentId: page.microphoneId }
        DeviceList { objectName: "speakerList"; title: qsTr("扬声器"); kind: 2; entries: page.speakers; currentId: page.speakerId }
    }
}
