import QtQuick 2.15
import QtQuick.Window 2.15
import "common"
import "classauth"

// The classroom home (class list), with the booked classes on their own
// tab.
RouteWindow {
    id: home
    objectName: "classroomWindow"
    routeName: "qlClassroom"
    width: Theme.homeWidth
    height: Theme.homeHeight
    minimumWidth: Theme.minWindowWidth
    minimumHeight: Theme.minWindowHeight
    color: Theme.background
    titleText: ""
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

    // The header: the product, the two tabs, settings and a new class.
    Rectangle {
        id: header
        objectName: "homeHeader"
        width: parent.width
        height: Theme.topBarHeight + Theme.spacingLarge
        color: Theme.surface
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: Theme.borderWidth
            color: Theme.border
        }
        Row {
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingHuge
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.spacingSmall
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.icons.school
                font.family: Theme.iconFontFamily
                font.pixelSize: Theme.iconLarge
                color: Theme.accent
            }
            QLText {
                objectName: "homeProduct"
                anchors.verticalCenter: parent.verticalCenter
                text: qlBrandConfig.product
                font.pixelSize: Theme.fontTitle
                font.bold: true
                elide: Text.ElideNone
            }
        }
        Row {
            id: tabs
            objectName: "homeTabs"
            property int marked: home.tabIndex
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            Repeater {
                model: [qsTr("我的课堂"), qsTr("预约课程")]
                delegate: QLTabButton {
                    objectName: "homeTab_" + index
                    width: Theme.buttonMinWidth + Theme.spacingHuge * 2
                    height: header.height - Theme.spacingSmall
                    checkable: false
                    checked: tabs.marked === index
                    text: modelData
                    onClicked: {
                        home.tabIndex = index
                        tabs.marked = index
                    }
                }
            }
            // Cloud storage opens its own window; the tab stays marked until
            // that window closes.
            QLTabButton {
                objectName: "homeTab_cloudDisk"
                width: Theme.buttonMinWidth + Theme.spacingHuge * 2
                height: header.height - Theme.spacingSmall
                checkable: false
                checked: tabs.marked === 2
                text: qsTr("云盘")
                onClicked: {
                    if (typeof routeMgr === "undefined" || !routeMgr) return
                    tabs.marked = 2
                    routeMgr.openCloudDisk()
                    routeMgr.setCloudDiskNormal()
                }
            }
            Connections {
                target: typeof routeMgr !== "undefined" ? routeMgr : null
                function onQuitOtherWin() { tabs.marked = home.tabIndex }
            }
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingHuge
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.spacingMedium
            // The settings window with the device tests.
            QLSettingsButton { dark: false }
            QLAccountMenu { dark: false }
            QLButton {
                objectName: "createClassButton"
                visible: home.tabIndex === 0
                primary: true
                text: qsTr("创建课堂")
                onClicked: home.createClass()
            }
        }
    }

    QLText {
        objectName: "entryNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: header.bottom
        anchors.topMargin: Theme.spacingMedium
        visible: home.tabIndex === 0 && text !== ""
        color: Theme.textSecondary
        font.pixelSize: Theme.fontSubtitle
        text: waitingBox.notice
    }

    // The classes tab: what to do here.
    Column {
        objectName: "homeWelcome"
        anchors.centerIn: parent
        visible: home.tabIndex === 0
        spacing: Theme.spacingLarge
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Theme.icons.school
            font.family: Theme.iconFontFamily
            font.pixelSize: Theme.avatarLarge * 2
            color: Theme.accentSoft
        }
        QLText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("创建一节课堂，或打开老师发来的邀请链接进入课堂")
            color: Theme.textSecondary
            font.pixelSize: Theme.fontSubtitle
            elide: Text.ElideNone
        }
        QLJoinByNumber {
            anchors.horizontalCenter: parent.horizontalCenter
            appCtl: home.appCtl
            joinClass: home.joinClass
        }
    }

    // A class link handed to the running client joins from here.
    Connections {
        target: home.appCtl
        ignoreUnknownSignals: true
        function onJoinClassByNumAutoRequired(num) { home.joinClass(num) }
    }

    // The booked classes, loaded when their tab is first opened.
    onTabIndexChanged: {
        if (tabIndex === 1 && schedule.status === Loader.Null)
            schedule.setSource(Qt.resolvedUrl("QLClassSchedule.qml"),
                               { scheduleMgr: appCtl ? appCtl.classScheduleMgr : null, joinClass: home.joinClass })
    }
    Loader {
        id: schedule
        objectName: "scheduleLoader"
        x: Theme.spacingHuge
        anchors.top: header.bottom
        anchors.topMargin: Theme.spacingLarge
        width: parent.width - 2 * Theme.spacingHuge
        height: parent.height - header.height - Theme.spacingLarge - Theme.spacingHuge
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
