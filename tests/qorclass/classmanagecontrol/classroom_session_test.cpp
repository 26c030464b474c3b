// The classroom session record: defaults, reset, change signals, the
// recovery lists, the grouped number and readers on other threads.
#include "qorclass/classmanagecontrol/QLClassroomSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "qorclass/classmanagecontrol/QLClassManCtlTypes.h"

namespace {

// Names of the change signals in the order they were emitted.
void record(QLClassroomSession& s, std::vector<std::string>& log) {
#define QL_LOG(sig) QObject::connect(&s, &QLClassroomSession::sig, [&log] { log.push_back(#sig); })
  QL_LOG(dirtyChanged);
  QL_LOG(classroomNameChanged);
  QL_LOG(startTimeChanged);
  QL_LOG(sessionIdChanged);
  QL_LOG(lessonIdChanged);
  QObject::connect(&s, &QLClassroomSession::extraParamChanged,
                   [&log](const QString& k) { log.push_back("extraParamChanged:" + k.toStdString()); });
  QL_LOG(isTrialClassroomChanged);
  QL_LOG(classroomNumChanged);
  QL_LOG(teacherUidChanged);
  QL_LOG(teacherAvatarUrlChanged);
  QL_LOG(assistUidChanged);
  QL_LOG(classroomLayoutChanged);
  QL_LOG(allowInviteChanged);
  QL_LOG(showInviteChanged);
  QL_LOG(musicModeOnChanged);
  QL_LOG(schoolIdChanged);
  QL_LOG(liveRoomIdChanged);
  QL_LOG(chatGroupIdChanged);
  QL_LOG(subERUratioChanged);
  QL_LOG(speakerUidChanged);
  QL_LOG(hasSpeakerChanged);
  QL_LOG(maxBoardVieoNumChanged);
  QL_LOG(shareBitrateChanged);
  QL_LOG(classroomUrlChanged);
  QL_LOG(targetSessionIdChanged);
  QL_LOG(hasAuditChanged);
  QL_LOG(auditSwitchChanged);
  QL_LOG(classroomTypeChanged);
  QL_LOG(pendingAuditMembersDataChanged);
#undef QL_LOG
}

void fill(QLClassroomSession& s, qint64 n) {
  s.setSessionId(n);
  s.setClassroomNum(1000000 + n);
  s.setStartTime(n * 10);
  s.setTeacherUid(7);
  s.setAssistUid(8);
  s.setAllowInvite(true);
  s.setShowInvite(true);
  s.setMusicModeOn(true);
  s.setHasAudit(true);
  s.setAuditSwitch(true);
  s.setClassroomType(2);
  s.setLessonId("L" + QString::number(n));
  s.setSchoolId("S");
  s.setLiveRoomId("R");
  s.setChatGroupId("G");
  s.setClassroomUrl("https://u");
  s.setClassroomName("Room");
  s.setCourseName("Course");
  s.setTeacherAvatarUrl("qrc:/t.png");
  s.setSubERUratio(3);
  s.setMaxBoardVideoNum(4);
  s.setShareBitrate(1500);
  s.setTargetSessionId(99);
  s.setSpeakerUid(7);
  s.setExtraParam("classBeginTime", "2026-01-01 08:00:00");
  s.setIsTrialClassroom(true);
  s.setGadgetRecoverMap({{1, {11, 12}}});
  s.setPendingAuditMembersData(std::make_shared<nlohmann::json>(nlohmann::json::array()));
}

TEST(ClassroomSession, FreshRecord) {
  QLClassroomSession s;
  EXPECT_TRUE(s.dirty());
  EXPECT_EQ(s.sessionId(), -1);
  EXPECT_EQ(s.classroomNumString(), "-1");
  EXPECT_EQ(s.teacherUidString(), "-1");
  EXPECT_EQ(s.assistUidString(), "-1");
  EXPECT_EQ(s.speakerUidString(), "");
  EXPECT_FALSE(s.hasSpeaker());
  EXPECT_EQ(s.shareBitrate(), 1000);
  EXPECT_EQ(s.startTime(), -1);
  EXPECT_EQ(s.targetSessionId(), 0);
  EXPECT_EQ(s.classroomLayout(), 0);
  EXPECT_EQ(s.lessonId(), "");
  EXPECT_EQ(s.extraParam("x", 5).toInt(), 5);
  EXPECT_EQ(s.getGadgetRecoverCount(1), 0);
  EXPECT_EQ(s.pendingAuditMembersData(), nullptr);
}

TEST(ClassroomSession, ResetClearsPerClassValuesAndKeepsTheOthers) {
  QLClassroomSession s;
  fill(s, 5);
  std::vector<std::string> log;
  record(s, log);
  s.reset();
  // Cleared.
  EXPECT_EQ(s.sessionId(), -1);
  EXPECT_EQ(s.classroomNum(), -1);
  EXPECT_EQ(s.teacherUid(), -1);
  EXPECT_EQ(s.assistUid(), -1);
  EXPECT_FALSE(s.allowInvite());
  EXPECT_FALSE(s.isTrialClassroom());
  EXPECT_EQ(s.lessonId(), "");
  EXPECT_EQ(s.schoolId(), "");
  EXPECT_EQ(s.liveRoomId(), "");
  EXPECT_EQ(s.chatGroupId(), "");
  EXPECT_EQ(s.classroomUrl(), "");
  EXPECT_EQ(s.classroomName(), "");
  EXPECT_EQ(s.courseName(), "");
  EXPECT_EQ(s.subERUratio(), 0);
  EXPECT_EQ(s.maxBoardVideoNum(), 0);
  EXPECT_EQ(s.shareBitrate(), 0);
  EXPECT_EQ(s.targetSessionId(), 0);
  EXPECT_EQ(s.speakerUid(), 0);
  EXPECT_FALSE(s.hasSpeaker());
  EXPECT_FALSE(s.extraParam("classBeginTime").isValid());
  EXPECT_EQ(s.getGadgetRecoverCount(1), 0);
  EXPECT_EQ(s.pendingAuditMembersData(), nullptr);
  // Kept.
  EXPECT_EQ(s.startTime(), 50);
  EXPECT_EQ(s.teacherAvatarUrl(), "qrc:/t.png");
  EXPECT_TRUE(s.showInvite());
  EXPECT_TRUE(s.musicModeOn());
  EXPECT_TRUE(s.hasAudit());
  EXPECT_TRUE(s.auditSwitch());
  EXPECT_EQ(s.classroomType(), 2);
  // In the reset's order, each field once; dirty was already set.
  const std::vector<std::string> expected{
      "classroomNameChanged", "sessionIdChanged",   "lessonIdChanged",       "isTrialClassroomChanged",
      "classroomNumChanged",  "schoolIdChanged",    "allowInviteChanged",    "liveRoomIdChanged",
      "chatGroupIdChanged",   "subERUratioChanged", "hasSpeakerChanged",     "speakerUidChanged",
      "maxBoardVieoNumChanged", "shareBitrateChanged", "classroomUrlChanged", "targetSessionIdChanged",
      "pendingAuditMembersDataChanged", "teacherUidChanged", "assistUidChanged"};
  EXPECT_EQ(log, expected);
  // A second reset changes nothing.
  log.clear();
  s.reset();
  EXPECT_TRUE(log.empty());
}

TEST(ClassroomSession, ChangeSignals) {
  struct Case {
    const char* name;
    std::function<void(QLClassroomSession&)> before;
    std::function<void(QLClassroomSession&)> act;
    std::vector<std::string> signals_;
  };
  auto audit = std::make_shared<nlohmann::json>(nlohmann::json{{"a", 1}});
  const Case cases[] = {
      {"speaker 0 to 7", nullptr, [](QLClassroomSession& s) { s.setSpeakerUid(7); },
       {"hasSpeakerChanged", "speakerUidChanged"}},
      {"speaker 7 to 9", [](QLClassroomSession& s) { s.setSpeakerUid(7); },
       [](QLClassroomSession& s) { s.setSpeakerUid(9); }, {"speakerUidChanged"}},
      {"speaker 7 to 0", [](QLClassroomSession& s) { s.setSpeakerUid(7); },
       [](QLClassroomSession& s) { s.setSpeakerUid(0); }, {"hasSpeakerChanged", "speakerUidChanged"}},
      {"same session id", [](QLClassroomSession& s) { s.setSessionId(5); },
       [](QLClassroomSession& s) { s.setSessionId(5); }, {}},
      {"same lesson id", [](QLClassroomSession& s) { s.setLessonId("L"); },
       [](QLClassroomSession& s) { s.setLessonId("L"); }, {}},
      {"unchanged extra parameter", [](QLClassroomSession& s) { s.setExtraParam("k", 1); },
       [](QLClassroomSession& s) { s.setExtraParam("k", 1); }, {"extraParamChanged:k"}},
      {"course name is silent", nullptr, [](QLClassroomSession& s) { s.setCourseName("c"); }, {}},
      {"new pointer to equal audit data", [audit](QLClassroomSession& s) { s.setPendingAuditMembersData(audit); },
       [](QLClassroomSession& s) {
         s.setPendingAuditMembersData(std::make_shared<nlohmann::json>(nlohmann::json{{"a", 1}}));
       },
       {"pendingAuditMembersDataChanged"}},
      {"same audit pointer", [audit](QLClassroomSession& s) { s.setPendingAuditMembersData(audit); },
       [audit](QLClassroomSession& s) { s.setPendingAuditMembersData(audit); }, {}},
      {"start time", nullptr, [](QLClassroomSession& s) { s.setStartTime(3); }, {"startTimeChanged"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QLClassroomSession s;
    if (c.before) c.before(s);
    std::vector<std::string> log;
    record(s, log);
    c.act(s);
    EXPECT_EQ(log, c.signals_);
  }
}

TEST(ClassroomSession, RecoveryListsAreTakenLastFirst) {
  QLClassroomSession s;
  s.setGadgetRecoverMap({{QLEnum::TT_COUTDOWN, {101, 102}}, {QLEnum::TT_RESPONDER, {}}});
  EXPECT_EQ(s.getGadgetRecoverCount(QLEnum::TT_COUTDOWN), 2);
  EXPECT_EQ(s.getGadgetRecoverWid(QLEnum::TT_COUTDOWN), 102);
  EXPECT_EQ(s.getGadgetRecoverCount(QLEnum::TT_COUTDOWN), 1);
  EXPECT_EQ(s.getGadgetRecoverWid(QLEnum::TT_COUTDOWN), 101);
  EXPECT_EQ(s.getGadgetRecoverCount(QLEnum::TT_COUTDOWN), 0);
  EXPECT_EQ(s.getGadgetRecoverWid(QLEnum::TT_COUTDOWN), 0);
  EXPECT_EQ(s.getGadgetRecoverWid(QLEnum::TT_RESPONDER), 0);
  EXPECT_EQ(s.getGadgetRecoverWid(QLEnum::TT_MULTICHOICE), 0);
}

TEST(ClassroomSession, ClassroomNumberInGroupsOfThreeFromTheLeft) {
  const std::pair<qint64, const char*> cases[] = {
      {1234567, "123 456 7"}, {1234567890, "123 456 789 0"}, {123, "123"}, {1234, "123 4"}, {-1, "-1"}, {0, "0"},
  };
  for (const auto& [num, text] : cases) {
    QLClassroomSession s;
    s.setClassroomNum(num);
    EXPECT_EQ(s.formatClassroomNumString(), text) << num;
  }
}

TEST(ClassroomSession, SessionIdsForReports) {
  auto s = std::make_shared<QLClassroomSession>();
  const auto source = QLClassManCtlTypes::sessionIdsOf(s);
  EXPECT_EQ(source().sessionId, -1);
  EXPECT_EQ(source().lessonId, "");
  s->setSessionId(42);
  s->setLessonId("L-7");
  EXPECT_EQ(source().sessionId, 42);
  EXPECT_EQ(source().lessonId, "L-7");
  s.reset();
  EXPECT_EQ(source().sessionId, -1);
}

// Four readers take atomics and texts while this thread resets and refills
// the record; a slot of a change signal reads every getter (signals are
// emitted with the mutex released).
TEST(ClassroomSession, ReadersOnOtherThreadsWhileTheGuiThreadRefills) {
  QLClassroomSession s;
  int slotReads = 0;
  QObject::connect(&s, &QLClassroomSession::lessonIdChanged, [&] {
    slotReads += s.lessonId().size() + s.schoolId().size() + s.classroomName().size() + s.classroomUrl().size() +
                 s.liveRoomId().size() + s.chatGroupId().size() + s.teacherAvatarUrl().size() +
                 s.courseName().size() + static_cast<int>(s.startTime() & 1) + s.extraParam("k").isValid();
  });
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const qint64 id = s.sessionId();
        const QString lesson = s.lessonId();
        if (id < -1 || lesson.size() > 16 || s.classroomUrl().size() > 16 || s.startTime() < -1) ADD_FAILURE();
        (void)s.extraParam("classBeginTime");
        (void)s.formatClassroomNumString();
        (void)s.speakerUidString();
        (void)(s.hasSpeaker() && s.shareBitrate() > 0);
      }
    });
  }
  for (int n = 0; n < 10000; ++n) {
    s.reset();
    fill(s, n);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(slotReads, 0);
}

}  // namespace
