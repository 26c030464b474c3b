import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Ql.DeviceManager 1.0
import "common"

// The class window's top bar: the class's name and number, the class clock,
// the network quality (from the call statistics), the recording dot with
// the time recorded (and the cloud push's state), the
// machine's CPU load, settings, and leave (end for everybody for the
// teacher).
Rectangle {
    id: bar
    objectName: "classTopBar"
    property var vm: null
    property var classCtl: null
    property var session: null
    property alias leaveControls: leave
    height: Theme.topBarHeight
    color: Theme.stageBar

    readonly property int quality: classCtl ? classCtl.networkQualityLevel : 0
    readonly property var stats: classCtl ? classCtl.callStatusDataItem : null
    readonly property var rec: typeof appController !== "undefined" && appController ? appController.recorderController : null
    readonly property bool recording: (classCtl !== null && classCtl.screenRecordState) || (vm !== null && vm.isRecording)
                                      || (rec !== null && rec.curRecordStatus)
    readonly property var course: classCtl ? classCtl.courseDataItem : null
    readonly property string className: course && course.classroomName !== "" ? course.classroomName
                                        : course && course.name !== "" ? course.name : ""
    // No number before the class's record comes (the session holds -1).
    readonly property string classNumber: session && Number(session.classroomNumString) > 0
                                          ? session.formatClassroomNumString : ""

    function qualityText(level) {
        if (level === 3) return qsTr("网络良好")
        if (level === 2) return qsTr("网络不稳定")
        if (level === 1) return qsTr("网络较差")
        return qsTr("网络检测中")
    }
    function qualityColour(level) {
        if (level === 3) return Theme.success
        if (level === 2) return Theme.warning
        if (level === 1) return Theme.danger
        return Theme.stageTextSecondary
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingLarge
        anchors.rightMargin: Theme.spacingLarge
        spacing: Theme.spacingMedium

        Text {
            text: Theme.icons.school
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconMedium
            color: Theme.stageText
        }
        QLText {
            objectName: "className"
            Layout.maximumWidth: Theme.sidePanelWidth
            text: bar.className
            color: Theme.stageText
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
        }
        QLText {
            objectName: "classNumber"
            visible: bar.classNumber !== ""
            text: qsTr("课堂号 %1").arg(bar.classNumber)
            color: Theme.stageTextSecondary
            elide: Text.ElideNone
        }
        QLSeatTitleBar {
            vm: bar.vm
            color: Theme.stageBar
        }
        Item { Layout.fillWidth: true }

        Row {
            id: recordState
            objectName: "recordingIndicator"
            // The cloud recording's push: 0 none, 1 connecting, 2 live,
            // 3 reconnecting, 4 stopped, 5 failed.
            readonly property int push: bar.rec ? bar.rec.pushState : 0
            visible: bar.recording || push !== 0
            spacing: Theme.spacingTiny
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: Theme.recordDot
                height: width
                radius: width / 2
                color: recordState.push === 1 || recordState.push === 3 ? Theme.warning
                       : recordState.push === 4 ? Theme.stageTextDisabled : Theme.danger
            }
            QLText {
                objectName: "recordingStateText"
                width: Math.min(implicitWidth, Theme.fieldWidth)
                color: recordState.push === 5 ? Theme.danger : Theme.stageText
                text: recordState.push === 1 ? qsTr("云端录制连接中")
                      : recordState.push === 2 ? qsTr("云端录制中")
                      : recordState.push === 3 ? qsTr("云端录制重新连接中")
                      : recordState.push === 4 ? qsTr("云端录制已停止")
                      : recordState.push === 5 ? qsTr("云端录制失败：%1").arg(bar.rec.pushError)
                      : qsTr("录制中")
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                    ToolTip.visible: containsMouse && parent.truncated
                    ToolTip.delay: Theme.tooltipDelay
                    ToolTip.text: parent.text
                }
            }
            QLElapsed {
                objectName: "recordingElapsed"
                visible: since > 0 && recordState.push !== 4 && recordState.push !== 5
                since: bar.rec ? bar.rec.recordingSince : 0
                color: Theme.stageTextSecondary
            }
        }
        Item {
            id: network
            objectName: "networkQuality"
            implicitWidth: networkRow.implicitWidth
            implicitHeight: networkRow.implicitHeight
            Row {
                id: networkRow
                spacing: Theme.spacingTiny
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Theme.icons.signal
                    font.family: Theme.iconFontFamily
                    font.pixelSize: Theme.iconSmall
                    color: bar.qualityColour(bar.quality)
                }
                QLText {
                    objectName: "networkQualityText"
                    text: bar.qualityText(bar.quality)
                    color: Theme.stageTextSecondary
                    elide: Text.ElideNone
                }
            }
            MouseArea {
                id: networkHover
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
                ToolTip.visible: containsMouse && bar.stats !== null
                ToolTip.delay: Theme.tooltipDelay
                ToolTip.text: bar.stats ? qsTr("延迟 %1　上行丢包 %2　下行丢包 %3").arg(bar.stats.formatRtt)
                                          .arg(bar.stats.formatLossRateUp).arg(bar.stats.formatLossRateDown) : ""
            }
        }
        // The whole machine's CPU load, refreshed by the background ticker.
        Rectangle {
            objectName: "cpuUsageBox"
            implicitWidth: cpu.implicitWidth + 2 * Theme.spacingSmall
            implicitHeight: Theme.controlHeight - Theme.spacingSmall
            radius: Theme.radiusSmall
            color: Theme.stageBar
            QLText {
                id: cpu
                objectName: "cpuUsageText"
                anchors.centerIn: parent
                color: Theme.stageText
                elide: Text.ElideNone
                text: qsTr("%1%").arg(DeviceManager.totalCpuUsage)
            }
        }
        QLSettingsButton {}
        QLAccountMenu { classCtl: bar.classCtl }
        QLLeaveControls {
            id: leave
            classCtl: bar.classCtl
        }
    }
}
