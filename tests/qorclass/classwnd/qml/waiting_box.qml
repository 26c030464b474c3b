import QtQuick 2.15
import "../../../../qorclass/qml/classauth"

// The entry page's waiting box on its own; a join run again is counted.
Rectangle {
    id: root
    width: 460
    height: 220
    color: "#808080"
    property var appCtl: null
    property var applyCtrl: null
    property int rejoins: 0

    QLAuditWaitingBox {
        objectName: "waitingBox"
        x: 20
        y: 20
        appCtl: root.appCtl
        applyCtrl: root.applyCtrl
        rejoin: function() { ++root.rejoins }
    }
}
