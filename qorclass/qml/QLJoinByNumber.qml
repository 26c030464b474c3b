import QtQuick 2.15
import "common"

// The home window's join by class number: the number typed, Join pressed
// (or Enter), and the controller's join flow runs; a refusal shows under
// the field in words. A class that asks for approval opens the waiting box
// instead (the home window's), so its error shows nothing here.
Row {
    id: join
    objectName: "joinByNumber"
    spacing: Theme.spacingSmall
    property var appCtl: null
    // Runs the join (the home window remembers the number for a rejoin).
    property var joinClass: function(num) { if (appCtl) appCtl.requestJoinClassByNum(num) }
    readonly property bool joining: appCtl !== null && appCtl.isJoining
    readonly property string number: field.text.trim()

    function submit() {
        if (number === "" || joining) return
        field.error = ""
        join.joinClass(number)
    }

    Connections {
        target: join.appCtl
        ignoreUnknownSignals: true
        function onJoiningClassFlowErrorChanged() {
            var e = join.appCtl.joiningClassFlowError
            // 974: the class admits after approval; the waiting box takes over.
            field.error = e === 0 || e === 974 ? "" : join.appCtl.joiningClassFlowErrorString()
        }
    }

    QLTextField {
        id: field
        objectName: "classNumberField"
        placeholderText: qsTr("请输入课堂号")
        inputMethodHints: Qt.ImhDigitsOnly
        maximumLength: 20
        onAccepted: join.submit()
    }
    QLButton {
        objectName: "joinByNumberButton"
        primary: true
        // Level with the field's input, not its error line.
        y: field.field.y
        enabled: join.number !== "" && !join.joining
        text: join.joining ? qsTr("正在进入…") : qsTr("进入课堂")
        onClicked: join.submit()
    }
}
