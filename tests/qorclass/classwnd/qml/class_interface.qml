import QtQuick 2.15
import "../../../../qorclass/qml/classauth"

// Every property, signal and invokable the class window uses, bound,
// connected and called by name: a name QML cannot find is reported as
// "non-existent". The bubble stack and the application list sit at fixed
// places for the screenshot.
Rectangle {
    id: root
    width: 480
    height: 300
    color: "#eceff1"
    property var classCtl: null
    property var auditCtrl: null
    property var applyCtrl: null
    property var notifiesMgr: null
    property var session: null
    // Signals seen, by name.
    property var seen: ({})
    property int callsMade: 0

    function note(name) {
        var s = seen
        s[name] = (s[name] || 0) + 1
        seen = s
    }
    function check(obj, names, what) {
        if (!obj) return
        for (var i = 0; i < names.length; ++i)
            if (!(names[i] in obj)) console.warn("non-existent " + what + " " + names[i])
    }

    readonly property var classCtlProperties: ["studentsListModel", "handupStudentsListModel", "teacherDataItem", "assistantDataItem", "currentUserDataItem", "currentUserRole", "currentUserId", "currentUserName", "currentUserPaintAuth", "handupStuCount", "studentInClassCount", "memberInClassCount", "attendStuCount", "courseDataItem", "firstCourseMemberUid", "allMuted", "hasShareScreen", "shareScreenDataItem", "networkQualityLevel", "screenRecordState", "currentUserAllowSelfOperaMic", "inBoardMemCount", "blackboardAvailable", "stageMemberListModel", "classroomIsRunning", "callStatusDataItem"]
    readonly property var classCtlSignals: ["memberNameChanged", "studentOnStageChanged", "studentRewardCountChanged", "studentRewarded", "studentHandupStateChanged", "studentRemovedOutClass", "courseMemberJoined", "courseMemberWillLeaved", "courseCallEstablished", "courseCallingTimeout", "courseWillEnd", "courseEnd", "courseLeavingFinished", "currentUserChanged", "studentInClassCountChanged", "memberInClassCountChanged", "attendStuCountChanged", "firstCourseMemberOccured", "firstCourseMemberChanged", "allMutedChanged", "blackboardAvailableChanged", "classDataPrepared", "courseDataReady", "hasShareScreenChanged", "networkQualityLevelChanged", "courseMemberSpeakerStageChanged", "seatAreaInDesktopVisibleBeSynced", "classroomIsRunningChanged", "shareScreenOperateAuthChanged", "screenRecordStateChanged", "screenRecordStarted", "stageMembersRefreshed", "memberCameraStateChanged", "memberMicStateChanged", "memberPaintAuthChanged", "memberAvatarUrlChanged", "memberSeatAreaUserStateChanged", "memberInBoardChanged", "memberDataChanged", "teacherDataItemChanged", "assistDataItemChanged", "currentUserDataItemChanged", "currentUserPaintAuthChanged", "currentUserAllowOperaSelfMicChanged", "memberRoleChanged", "memberInSubClassroomChanged", "exchangeMembersResped", "memberNicknameModified", "selfNicknameModified", "inBoardMemCountChanged", "memberInBoardRequested", "customSignalReceived", "appProtocolReceived", "assistantSettingResp", "currentUserRoleChanged", "currentUserIdChanged", "currentUserNameChanged", "aboutToSettingAssistant", "assistantSetted"]
    readonly property var auditProperties: ["applyDataItemModel", "applyDataItemCount", "auditSwitch"]
    readonly property var auditMethods: ["requestSwitchClassroomAuditState", "requestAudit", "classAuditStateSwitchResp",
        "auditResp", "authApplyReceived", "authApplyCanceled", "authApplyRejected", "authApplyAccepted",
        "authApplyWillCleared", "auditSwitchChanged", "applyDataItemCountChanged"]
    readonly property var applyMethods: ["startPollingAuditResult", "cancelAuditApply", "auditResultPollingResp",
        "auditApplyCancelResp"]
    readonly property var notifiesNames: ["messageListModel", "isRunAnimation", "notifyClassInnerMessage",
        "_messageTimeout", "msgContainerStateChanged", "isRunAnimationChanged", "msgContainerRefreshed"]

    // Bound: each property read through a binding.
    readonly property var b_studentsListModel: classCtl ? classCtl.studentsListModel : undefined
    readonly property var b_handupStudentsListModel: classCtl ? classCtl.handupStudentsListModel : undefined
    readonly property var b_teacherDataItem: classCtl ? classCtl.teacherDataItem : undefined
    readonly property var b_assistantDataItem: classCtl ? classCtl.assistantDataItem : undefined
    readonly property var b_currentUserDataItem: classCtl ? classCtl.currentUserDataItem : undefined
    readonly property var b_currentUserRole: classCtl ? classCtl.currentUserRole : undefined
    readonly property var b_currentUserId: classCtl ? classCtl.currentUserId : undefined
    readonly property var b_currentUserName: classCtl ? classCtl.currentUserName : undefined
    readonly property var b_currentUserPaintAuth: classCtl ? classCtl.currentUserPaintAuth : undefined
    readonly property var b_handupStuCount: classCtl ? classCtl.handupStuCount : undefined
    readonly property var b_studentInClassCount: classCtl ? classCtl.studentInClassCount : undefined
    readonly property var b_memberInClassCount: classCtl ? classCtl.memberInClassCount : undefined
    readonly property var b_attendStuCount: classCtl ? classCtl.attendStuCount : undefined
    readonly property var b_courseDataItem: classCtl ? classCtl.courseDataItem : undefined
    readonly property var b_firstCourseMemberUid: classCtl ? classCtl.firstCourseMemberUid : undefined
    readonly property var b_allMuted: classCtl ? classCtl.allMuted : undefined
    readonly property var b_hasShareScreen: classCtl ? classCtl.hasShareScreen : undefined
    readonly property var b_shareScreenDataItem: classCtl ? classCtl.shareScreenDataItem : undefined
    readonly property var b_networkQualityLevel: classCtl ? classCtl.networkQualityLevel : undefined
    readonly property var b_screenRecordState: classCtl ? classCtl.screenRecordState : undefined
    readonly property var b_currentUserAllowSelfOperaMic: classCtl ? classCtl.currentUserAllowSelfOperaMic : undefined
    readonly property var b_inBoardMemCount: classCtl ? classCtl.inBoardMemCount : undefined
    readonly property var b_blackboardAvailable: classCtl ? classCtl.blackboardAvailable : undefined
    readonly property var b_stageMemberListModel: classCtl ? classCtl.stageMemberListModel : undefined
    readonly property var b_classroomIsRunning: classCtl ? classCtl.classroomIsRunning : undefined
    readonly property var b_callStatusDataItem: classCtl ? classCtl.callStatusDataItem : undefined
    readonly property var b_applyDataItemModel: auditCtrl ? auditCtrl.applyDataItemModel : undefined
    readonly property int b_applyDataItemCount: auditCtrl ? auditCtrl.applyDataItemCount : -1
    readonly property bool b_auditSwitch: auditCtrl ? auditCtrl.auditSwitch : false
    readonly property var b_messageListModel: notifiesMgr ? notifiesMgr.messageListModel : undefined
    readonly property bool b_isRunAnimation: notifiesMgr ? notifiesMgr.isRunAnimation : false

    Connections {
        target: root.classCtl
        function onMemberNameChanged(mem) { root.note("memberNameChanged") }
        function onStudentOnStageChanged(stu) { root.note("studentOnStageChanged") }
        function onStudentRewardCountChanged(stu) { root.note("studentRewardCountChanged") }
        function onStudentRewarded(stu) { root.note("studentRewarded") }
        function onStudentHandupStateChanged(stu) { root.note("studentHandupStateChanged") }
        function onStudentRemovedOutClass(stu) { root.note("studentRemovedOutClass") }
        function onCourseMemberJoined(mem) { root.note("courseMemberJoined") }
        function onCourseMemberWillLeaved(mem) { root.note("courseMemberWillLeaved") }
        function onCourseCallEstablished() { root.note("courseCallEstablished") }
        function onCourseCallingTimeout() { root.note("courseCallingTimeout") }
        function onCourseWillEnd(sessionId, reason) { root.note("courseWillEnd") }
        function onCourseEnd(sessionId, reason) { root.note("courseEnd") }
        function onCourseLeavingFinished(end) { root.note("courseLeavingFinished") }
        function onCurrentUserChanged() { root.note("currentUserChanged") }
        function onStudentInClassCountChanged() { root.note("studentInClassCountChanged") }
        function onMemberInClassCountChanged() { root.note("memberInClassCountChanged") }
        function onAttendStuCountChanged() { root.note("attendStuCountChanged") }
        function onFirstCourseMemberOccured(uid) { root.note("firstCourseMemberOccured") }
        function onFirstCourseMemberChanged() { root.note("firstCourseMemberChanged") }
        function onAllMutedChanged() { root.note("allMutedChanged") }
        function onBlackboardAvailableChanged() { root.note("blackboardAvailableChanged") }
        function onClassDataPrepared() { root.note("classDataPrepared") }
        function onCourseDataReady(ready) { root.note("courseDataReady") }
        function onHasShareScreenChanged() { root.note("hasShareScreenChanged") }
        function onNetworkQualityLevelChanged() { root.note("networkQualityLevelChanged") }
        function onCourseMemberSpeakerStageChanged(dataItem) { root.note("courseMemberSpeakerStageChanged") }
        function onSeatAreaInDesktopVisibleBeSynced(visible) { root.note("seatAreaInDesktopVisibleBeSynced") }
        function onClassroomIsRunningChanged() { root.note("classroomIsRunningChanged") }
        function onShareScreenOperateAuthChanged(auth, memberUid) { root.note("shareScreenOperateAuthChanged") }
        function onScreenRecordStateChanged() { root.note("screenRecordStateChanged") }
        function onScreenRecordStarted(state) { root.note("screenRecordStarted") }
        function onStageMembersRefreshed(uids, s) { root.note("stageMembersRefreshed") }
        function onMemberCameraStateChanged(userDataItem) { root.note("memberCameraStateChanged") }
        function onMemberMicStateChanged(userDataItem) { root.note("memberMicStateChanged") }
        function onMemberPaintAuthChanged(userDataItem) { root.note("memberPaintAuthChanged") }
        function onMemberAvatarUrlChanged(userDataItem) { root.note("memberAvatarUrlChanged") }
        function onMemberSeatAreaUserStateChanged(userDataItem) { root.note("memberSeatAreaUserStateChanged") }
        function onMemberInBoardChanged(userDataItem) { root.note("memberInBoardChanged") }
        function onMemberDataChanged(userDataItem) { root.note("memberDataChanged") }
        function onTeacherDataItemChanged() { root.note("teacherDataItemChanged") }
        function onAssistDataItemChanged() { root.note("assistDataItemChanged") }
        function onCurrentUserDataItemChanged() { root.note("currentUserDataItemChanged") }
        function onCurrentUserPaintAuthChanged() { root.note("currentUserPaintAuthChanged") }
        function onCurrentUserAllowOperaSelfMicChanged() { root.note("currentUserAllowOperaSelfMicChanged") }
        function onMemberRoleChanged(userDataItem) { root.note("memberRoleChanged") }
        function onMemberInSubClassroomChanged(userDataItem) { root.note("memberInSubClassroomChanged") }
        function onExchangeMembersResped(ret) { root.note("exchangeMembersResped") }
        function onMemberNicknameModified(uid) { root.note("memberNicknameModified") }
        function onSelfNicknameModified() { root.note("selfNicknameModified") }
        function onInBoardMemCountChanged() { root.note("inBoardMemCountChanged") }
        function onMemberInBoardRequested(uid, inBoard) { root.note("memberInBoardRequested") }
        function onCustomSignalReceived(signal) { root.note("customSignalReceived") }
        function onAppProtocolReceived(protocol) { root.note("appProtocolReceived") }
        function onAssistantSettingResp(ret) { root.note("assistantSettingResp") }
        function onCurrentUserRoleChanged() { root.note("currentUserRoleChanged") }
        function onCurrentUserIdChanged() { root.note("currentUserIdChanged") }
        function onCurrentUserNameChanged() { root.note("currentUserNameChanged") }
        function onAboutToSettingAssistant() { root.note("aboutToSettingAssistant") }
        function onAssistantSetted(preAssist, curAssist) { root.note("assistantSetted") }
    }
    Connections {
        target: root.auditCtrl
        function onClassAuditStateSwitchResp(httpRet, on) { root.note("classAuditStateSwitchResp") }
        function onAuditResp(httpRet) { root.note("auditResp") }
        function onAuthApplyReceived(applyDataItem) { root.note("authApplyReceived") }
        function onAuthApplyCanceled(applyDataItem) { root.note("authApplyCanceled") }
        function onAuthApplyRejected(applyDataItem) { root.note("authApplyRejected") }
        function onAuthApplyAccepted(applyDataItem) { root.note("authApplyAccepted") }
        function onAuthApplyWillCleared(applyDataItem) { root.note("authApplyWillCleared") }
        function onAuditSwitchChanged() { root.note("auditSwitchChanged") }
        function onApplyDataItemCountChanged() { root.note("applyDataItemCountChanged") }
    }
    Connections {
        target: root.applyCtrl
        function onAuditResultPollingResp(httpRet, ret) { root.note("auditResultPollingResp") }
        function onAuditApplyCancelResp(httpRet) { root.note("auditApplyCancelResp") }
    }
    Connections {
        target: root.notifiesMgr
        function onMsgContainerStateChanged(visible) { root.note("msgContainerStateChanged") }
        function onIsRunAnimationChanged() { root.note("isRunAnimationChanged") }
        function onMsgContainerRefreshed() { root.note("msgContainerRefreshed") }
    }

    // Every name looked up, then every invokable called.
    function checkNames() {
        check(classCtl, classCtlProperties, "property")
        check(classCtl, classCtlSignals, "signal")
        check(auditCtrl, auditProperties, "property")
        check(auditCtrl, auditMethods, "member")
        check(applyCtrl, applyMethods, "member")
        check(notifiesMgr, notifiesNames, "member")
    }
    function callAll() {
        classCtl.studentDataItemList(); ++callsMade
        classCtl.findStudentByUid("2001"); ++callsMade
        classCtl.findCourseMemberByUid("1000"); ++callsMade
        classCtl.requestStuUpDown("2001", true); ++callsMade
        classCtl.requestStuPaintAuth("2001", true); ++callsMade
        classCtl.requestCancelAllPaintAuth(); ++callsMade
        classCtl.requestCtrlStuMicState("2001", 0); ++callsMade
        classCtl.requestCtrlAllMicState(0); ++callsMade
        classCtl.requestCtrlStuCameraState("2001", 0); ++callsMade
        classCtl.requestRewardStu("2001"); ++callsMade
        classCtl.requestRmoveStu("2009"); ++callsMade
        classCtl.notifyHungupState(false); ++callsMade
        classCtl.requestSetCarouselState(false); ++callsMade
        classCtl.requestSetCarouselState(); ++callsMade
        classCtl.setCourseMemberInBoard("2001", true); ++callsMade
        classCtl.setCourseMemberInBoard(classCtl.findStudentByUid("2001"), false); ++callsMade
        classCtl.requestCtrlMemSpeaker("2001", 1); ++callsMade
        classCtl.sendDesktopShareSeatAreaVisibleState(true); ++callsMade
        classCtl.requestNextStageMembers(); ++callsMade
        classCtl.requestExchangeMembers("2001", "2002"); ++callsMade
        classCtl.getStageMemberUids(); ++callsMade
        classCtl.requestAllBackSeatArea(); ++callsMade
        classCtl.modifyNickname("Teacher T"); ++callsMade
        classCtl.requestSetMemberInBoard("2001", false); ++callsMade
        classCtl.requestSetAssistant("2001"); ++callsMade
        classCtl.searchInClassStudents(""); ++callsMade
        classCtl.orderInClassStudents(0, 1); ++callsMade
        classCtl.updateMembersInSubClassroom(["2001"]); ++callsMade
        classCtl.requestLeaveCourse(); ++callsMade
        classCtl.requestLeaveCourse(false); ++callsMade
        if (!classCtl.userRolesAllowed) console.warn("non-existent member userRolesAllowed")
        classCtl.blackboardAvailable = true; ++callsMade
        notifiesMgr.notifyClassInnerMessage(4); ++callsMade
        auditCtrl.requestAudit("2009", false); ++callsMade
        auditCtrl.requestSwitchClassroomAuditState(false); ++callsMade
        applyCtrl.cancelAuditApply(); ++callsMade
    }

    QLClassInnerNotifies {
        id: bubbles
        objectName: "bubbles"
        x: 280
        y: 12
        notifiesMgr: root.notifiesMgr
    }
    QLClassApplyList {
        id: applyList
        objectName: "applyList"
        x: 12
        y: 12
        width: 260
        mayAudit: true
        auditCtrl: root.auditCtrl
        session: root.session
        listOpen: true
    }
}
