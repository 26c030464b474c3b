import QtQuick 2.15
import QtQuick.Controls 2.15
import "."

// A tab of a TabBar with an icon, its name and a counted badge.
TabButton {
    id: tab
    property string glyph: ""
    property int count: 0
    implicitHeight: Theme.tabBarHeight
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
    Row {
        id: content
        spacing: Theme.spacingTiny
        anchors.centerIn: parent
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: tab.glyph
            visible: tab.glyph !== ""
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.iconSmall
            color: tab.checked ? Theme.accent : Theme.textSecondary
        }
        QLText {
            anchors.verticalCenter: parent.verticalCenter
            text: tab.text
            font: tab.font
            color: tab.checked ? Theme.accent : Theme.textSecondary
            elide: Text.ElideNone
        }
        QLBadge {
            objectName: tab.objectName === "" ? "" : tab.objectName + "Badge"
            anchors.verticalCenter: parent.verticalCenter
            count: tab.count
        }
    }
    }
    background: Rectangle {
        color: Theme.surface
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: Theme.indicatorWidth
            color: tab.checked ? Theme.accent : Theme.border
        }
    }
}
