import QtQuick 2.15
import QtQuick.Controls 2.15
import "common"

// The class tools a teacher or assistant opens from the bottom bar. Each
// entry opens its tool's window through the class window's tool host; the
// tool's page then tells the class, and closing the window closes the tool
// for everyone.
QLMenu {
    id: menu
    objectName: "classToolsMenu"
    property var gadgetHost: null
    readonly property var tools: gadgetHost ? gadgetHost.tools : null
    function title(type) { return tools ? tools.getToolTitleName(type) : "" }
    function open_(type) { if (gadgetHost) gadgetHost.openTool(type) }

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
}
