import QtQuick 2.15

// The button that opens the settings window (one at a time; a second click
// brings it to the front).
Rectangle {
    id: button
    objectName: "settingsButton"
    width: 72
    height: 32
    radius: 4
    color: "#546e7a"
    property var window: null

    function open() {
        if (!window) {
            var comp = Qt.createComponent("QLSettingsWnd.qml")
            if (comp.status !== Component.Ready) {
                console.warn("settings window failed: " + comp.errorString())
                return null
            }
            window = comp.createObject(button)
            if (!window) return null
        }
        window.show()
        window.raise()
        window.requestActivate()
        return window
    }

    Text { anchors.centerIn: parent; color: "white"; font.pixelSize: 13; text: qsTr("设置") }
    MouseArea { anchors.fill: parent; onClicked: button.open() }
}
