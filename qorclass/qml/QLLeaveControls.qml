import QtQuick 2.15
import "common"

// Leave, and for the teacher and the assistant end the class for everybody:
// each asks first. confirmLeave() is also what closing the window asks. A
// confirmed leave or end closes the class through the class view model (it
// stops the own recording, share and picture monitor, tells the server and
// closes the class window); without one only the server is told.
Row {
    id: controls
    objectName: "leaveControls"
    property var classCtl: null
    property var vm: typeof viewModel !== "undefined" ? viewModel : null
    readonly property bool mayEnd: classCtl !== null && (classCtl.currentUserRole === 1 || classCtl.currentUserRole === 3)
    // Leaving was confirmed (the window stays until the home window opens).
    property bool leaving: false
    spacing: Theme.spacingSmall

    function confirmLeave() { leaveDialog.open() }
    function confirmEnd() { endDialog.open() }
    function leaveClass(endClass) {
        if (vm) vm.closeClass(endClass)
        else if (classCtl) classCtl.requestLeaveCourse(endClass)
    }

    QLButton {
        objectName: "leaveButton"
        text: qsTr("离开课堂")
        danger: !controls.mayEnd
        onClicked: controls.confirmLeave()
    }
    QLButton {
        objectName: "endButton"
        visible: controls.mayEnd
        text: qsTr("结束课堂")
        danger: true
        tip: qsTr("为所有人结束本节课")
        onClicked: controls.confirmEnd()
    }
    QLDialog {
        id: leaveDialog
        objectName: "leaveDialog"
        title: qsTr("离开课堂")
        text: controls.mayEnd ? qsTr("离开后课堂继续进行，学生仍在课堂中。确定离开吗？")
                              : qsTr("确定要离开课堂吗？")
        acceptText: qsTr("离开")
        destructive: true
        onAccepted: {
            controls.leaving = true
            controls.leaveClass(false)
        }
    }
    QLDialog {
        id: endDialog
        objectName: "endDialog"
        title: qsTr("结束课堂")
        text: qsTr("课堂将为所有人结束，所有成员都会离开。确定结束吗？")
        acceptText: qsTr("结束课堂")
        destructive: true
        onAccepted: {
            controls.leaving = true
            controls.leaveClass(true)
        }
    }
}
