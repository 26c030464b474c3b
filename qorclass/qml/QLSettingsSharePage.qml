import QtQuick 2.15
import "common"

// The settings window's screen-share section: whether the class's sound is
// muted on this computer while it shares its screen.
Column {
    objectName: "sharePage"
    spacing: Theme.spacingLarge

    QLToggle {
        objectName: "shareMuteToggle"
        text: qsTr("共享屏幕时静音")
        checked: qlSettings.shareScreenMute
        onToggled: qlSettings.shareScreenMute = checked
    }
}
