import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import "common"

// The offer of a newer client: its version and what is new, with update
// now, skip this version and later. A forced update (this version is no
// longer allowed) offers only the update, or quitting; closing the window
// then quits as well.
Window {
    id: offer
    objectName: "upgradeWindow"
    title: qsTr("发现新版本")
    width: Theme.dialogWidth + 2 * Theme.spacingHuge
    height: Theme.dialogWidth
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    color: Theme.surface
    property string version: ""
    property string notes: ""
    property bool forced: false
    property string error: ""

    function updateNow() {
        error = ""
        if (!appController.requestUpdateNow()) error = qsTr("无法开始更新，请稍后重试或到官网下载新版本")
    }
    function dismiss() {
        offer.hide()
        offer.destroy()
    }

    Column {
        id: body
        anchors.fill: parent
        anchors.margins: Theme.spacingHuge
        spacing: Theme.spacingMedium
        QLText {
            objectName: "upgradeVersion"
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
            text: qsTr("新版本 %1").arg(offer.version)
        }
        QLText {
            objectName: "upgradeForcedNote"
            visible: offer.forced
            width: body.width
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: Theme.warning
            text: qsTr("当前版本已停止使用，请更新后继续使用")
        }
        Flickable {
            width: body.width
            height: body.height - y - buttons.height - errorText.height - 2 * body.spacing
            contentHeight: notesText.height
            clip: true
            QLText {
                id: notesText
                objectName: "upgradeNotes"
                width: parent.width
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                color: Theme.textSecondary
                text: offer.notes
            }
        }
        QLText {
            id: errorText
            objectName: "upgradeError"
            width: body.width
            height: offer.error === "" ? 0 : implicitHeight
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: Theme.danger
            text: offer.error
        }
        Row {
            id: buttons
            anchors.right: parent.right
            spacing: Theme.spacingSmall
            QLButton {
                objectName: "upgradeLaterButton"
                visible: !offer.forced
                text: qsTr("以后再说")
                onClicked: offer.dismiss()
            }
            QLButton {
                objectName: "upgradeSkipButton"
                visible: !offer.forced
                text: qsTr("跳过此版本")
                onClicked: {
                    appController.setSkipVersion(true)
                    offer.dismiss()
                }
            }
            QLButton {
                objectName: "upgradeQuitButton"
                visible: offer.forced
                text: qsTr("退出")
                onClicked: appController.appExitMgr.customQuit()
            }
            QLButton {
                objectName: "upgradeNowButton"
                primary: true
                text: qsTr("立即更新")
                onClicked: offer.updateNow()
            }
        }
    }

    onClosing: {
        close.accepted = false
        if (offer.forced) appController.appExitMgr.customQuit()
        offer.dismiss()
    }
}
