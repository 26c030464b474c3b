import QtQuick 2.15
import QtQuick.Window 2.15

// The classroom home (class list).
RouteWindow {
    objectName: "classroomWindow"
    routeName: "qlClassroom"
    width: 1100
    height: 700
    color: "#2e7d32"
}
