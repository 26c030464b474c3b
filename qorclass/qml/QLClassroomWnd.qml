import QtQuick 2.15
import QtQuick.Window 2.15
import "classauth"

// The classroom home (class list), with the booked classes on their own
// tab.
RouteWindow {
    id: home
    objectName: "classroomWindow"
    routeName: "qlClassroom"
    width: 1100
    height: 700
    color: "#2e7d32"
    // The class number of the last join, run again once an approval
    // arrives.
    property string lastClassNum: ""
    // 0 the classes, 1 the booked classes.
    property int tabIndex: 0
    readonly property var appCtl: typeof appController !== "undefined" ? appController || null : null

    function joinClass(num) {
        lastClassNum = num
        if (appCtl) appCtl.requestJoinClassByNum(num)
    }
    // A new class: the server's proposed settings open the dialog below
    // when no class of this user is running.
    function createClass() {
        if (appCtl) appCtl.requestCreateTrialClassroom()
    }

    // Another window closed over the home: the current tab is marked again.
    Connections {
        target: typeof routeMgr !== "undefined" ? routeMgr : null
        ignoreUnknownSignals: true
        function onQuitOtherWin() { tabs.marked = home.tabIndex }
    }

    Row {
        id: tabs
        objectName: "homeTabs"
        property int marked: home.tabIndex
        x: 40
        y: 64
        spacing: 8
        Repeater {
            model: [qsTr("我的课堂"), qsTr("预约课程")]
            delegate: Rectangle {
                objectName: "homeTab_" + index
                width: 104
                height: 32
                radius: 4
                color: tabs.marked === index ? "#ffffff" : "#1b5e20"
                Text {
                    anchors.centerIn: parent
                    font.pixelSize: 14
                    color: tabs.marked === index ? "#1b5e20" : "#ffffff"
                    text: modelData
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        home.tabIndex = index
                        tabs.marked = index
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "createClassButton"
        visible: home.tabIndex === 0
        anchors.right: parent.right
        anchors.rightMargin: 40
        y: 64
        width: 104
        height: 32
        radius: 4
        color: "#ffb300"
        Text { anchors.centerIn: parent; font.pixelSize: 14; color: "#202020"; text: qsTr("创建课堂") }
        MouseArea { anchors.fill: parent; onClicked: home.createClass() }
    }

    // The settings window with the device tests.
    QLSettingsButton {
        anchors.right: parent.right
        anchors.rightMargin: 152
        y: 64
    }

    Text {
        objectName: "entryNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 72
        visible: home.tabIndex === 0
        color: "white"
        font.pixelSize: 15
        text: waitingBox.notice
    }

    // The booked classes, loaded when their tab is first opened.
    onTabIndexChanged: {
        if (tabIndex === 1 && schedule.status === Loader.Null)
            schedule.setSource(Qt.resolvedUrl("QLClassSchedule.qml"),
                               { scheduleMgr: appCtl ? appCtl.classScheduleMgr : null })
    }
    Loader {
        id: schedule
        objectName: "scheduleLoader"
        x: 40
        y: 112
        width: parent.width - 80
        height: parent.height - 152
        visible: home.tabIndex === 1
    }

    QLClassCreateDlg {
        objectName: "classCreateDialog"
        anchors.centerIn: parent
        z: 5
        appCtl: home.appCtl
        scheduleMgr: home.appCtl ? home.appCtl.classScheduleMgr : null
        auditCtrl: home.appCtl ? home.appCtl.classAuthAuditCtrler || null : null
    }

    QLAuditWaitingBox {
        id: waitingBox
        objectName: "auditWaitingBox"
        anchors.centerIn: parent
        appCtl: home.appCtl
        applyCtrl: home.appCtl ? home.appCtl.classAuthApplyCtrler || null : null
        rejoin: function() { joinClass(lastClassNum) }
    }
}
