import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// What to share: every screen and every window with a picture of what it
// shows now (taken again each second while the picker is open), the
// computer's sound on or off, then Share. Sharing starts once the server
// grants the share; a refusal comes back as a message.
Popup {
    id: picker
    objectName: "sharePicker"
    property var share: null            // the screen-share controller
    readonly property var targets: share ? share.targets : null
    property int chosenKind: -1
    property int chosenId: -1
    property string chosenName: ""
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(parent ? parent.width - 2 * Theme.spacingHuge : Theme.dialogWidth * 2, 3 * Theme.shareThumbWidth
                    + 4 * Theme.spacingLarge + 2 * Theme.spacingHuge)
    padding: Theme.spacingHuge
    Overlay.modal: Rectangle { color: Theme.scrim }
    background: Rectangle { radius: Theme.radiusLarge; color: Theme.surface }

    onOpened: {
        chosenKind = -1
        chosenId = -1
        chosenName = ""
        if (targets) targets.live = true
    }
    onClosed: if (targets) targets.live = false

    function choose(kind, id, name) {
        chosenKind = kind
        chosenId = id
        chosenName = name
    }

    contentItem: Column {
        spacing: Theme.spacingLarge
        QLText {
            objectName: "sharePickerTitle"
            width: parent.width
            text: qsTr("选择要共享的屏幕或窗口")
            font.pixelSize: Theme.fontSubtitle
            font.bold: true
        }
        GridView {
            id: grid
            objectName: "sharePickerGrid"
            width: parent.width
            height: Math.min(2, Math.ceil(count / Math.max(1, Math.floor(width / cellWidth)))) * cellHeight
            clip: true
            cellWidth: Theme.shareThumbWidth + Theme.spacingLarge
            cellHeight: Theme.shareThumbWidth * 9 / 16 + Theme.controlHeight + Theme.spacingLarge
            model: picker.targets
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: cell
                objectName: "shareTarget_" + (model.kind === 1 ? "window_" : "screen_") + model.targetId
                readonly property bool chosen: picker.chosenKind === model.kind && picker.chosenId === model.targetId
                width: grid.cellWidth - Theme.spacingLarge
                height: grid.cellHeight - Theme.spacingLarge
                radius: Theme.radiusMedium
                color: chosen ? Theme.accentSoft : hover.containsMouse ? Theme.surfaceHover : Theme.surfaceAlt
                border.width: chosen ? Theme.indicatorWidth : Theme.borderWidth
                border.color: chosen ? Theme.accent : Theme.border
                Image {
                    objectName: cell.objectName + "Picture"
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: Theme.spacingSmall
                    height: parent.height - Theme.controlHeight - Theme.spacingSmall
                    fillMode: Image.PreserveAspectFit
                    cache: false
                    asynchronous: false
                    source: model.thumbnail
                    sourceSize.width: Theme.shareThumbWidth
                    Text {
                        anchors.centerIn: parent
                        visible: parent.status !== Image.Ready
                        text: model.kind === 1 ? Theme.icons.window : Theme.icons.screen
                        font.family: Theme.iconFontFamily
                        font.pixelSize: Theme.iconLarge
                        color: Theme.textSecondary
                    }
                }
                QLText {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: Theme.spacingSmall
                    horizontalAlignment: Text.AlignHCenter
                    text: model.name
                }
                MouseArea {
                    id: hover
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: picker.choose(model.kind, model.targetId, model.name)
                    onDoubleClicked: { picker.choose(model.kind, model.targetId, model.name); picker.start() }
                }
            }
        }
        QLText {
            objectName: "sharePickerEmpty"
            visible: grid.count === 0
            text: qsTr("没有可以共享的屏幕或窗口")
            color: Theme.textSecondary
        }
        Item {
            width: parent.width
            height: Theme.controlHeight
            QLToggle {
                objectName: "shareSoundToggle"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("共享电脑声音")
                checked: typeof qlSettings !== "undefined" && qlSettings ? !qlSettings.shareScreenMute : false
                enabled: typeof qlSettings !== "undefined" && qlSettings !== null
                onToggled: qlSettings.shareScreenMute = !checked
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacingSmall
                QLButton {
                    objectName: "sharePickerCancel"
                    text: qsTr("取消")
                    onClicked: picker.close()
                }
                QLButton {
                    objectName: "sharePickerStart"
                    primary: true
                    text: qsTr("开始共享")
                    enabled: picker.chosenKind >= 0 && picker.share !== null
                    onClicked: picker.start()
                }
            }
        }
    }

    function start() {
        if (chosenKind < 0 || !share) return
        share.startSharingTarget(chosenKind, chosenId, chosenName)
        close()
    }
}
