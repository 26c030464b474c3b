// Breakout rooms on one client: what the teacher's calls send, how received
// begin and end messages change the room and the members' marks, who may
// open and close a room, and what bad messages leave behind.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <mutex>
#include <nlohmann/json.hpp>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/subclassroom/breakout_rows.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "support/call_manager_fake.h"
#include "support/qt/client_log.h"

using nlohmann::json;

namespace subroom_test {

using breakout_rows::kAssistant;
using breakout_rows::kOther;
using breakout_rows::kSession;
using breakout_rows::kStudent;
using breakout_rows::kTeacher;
// The manager's lines in the client log.
const QString kSource = QStringLiteral("QLSubClassroomMgr.cpp");

// A call manager keeping the app-command frames it is handed.
class FrameCallManager : public hxtest::RecordingCallManager {
 public:
  struct Frame {
    json body;
    int64_t to;  // 0: the class
  };
  void sendCustomData(const std::vector<uint8_t>& d, int64_t uid) override { keep(d, uid); }
  void broadcastCustomData(const std::vector<uint8_t>& d) override { keep(d, 0); }
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> g(fmu_);
    return frames_;
  }

 private:
  void keep(const std::vector<uint8_t>& d, int64_t to) {
    std::lock_guard<std::mutex> g(fmu_);
    frames_.push_back({json::parse(d.begin(), d.end(), nullptr, false), to});
  }
  mutable std::mutex fmu_;
  std::vector<Frame> frames_;
};

// A class with the teacher, the assistant and two students, seen from the
// client of `me`.
class SubRoom : public ::testing::Test {
 protected:
  void start(int64_t me) {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    QLAccount::instance()->setUid(me);
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    cc_ = app_->classManCtlController();
    mgr_ = app_->subClassroomMgr();
    auto s = app_->getClassroomSession();
    s->setSessionId(kSession);
    s->setTeacherUid(kTeacher);
    s->setAssistUid(kAssistant);
    cc_->addDelegateToCallManager();
    join({kTeacher, kAssistant, kStudent, kOther});
    ASSERT_TRUE(qortest::waitFor([&] { return cc_->studentInClassCount() == 2 && cc_->assistantDataItem(); }));
    ASSERT_TRUE(cc_->currentUserDataItem());
  }
  void TearDown() override {
    app_.reset();
    QLWebNativeCallerManager::destroyInstance();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  void join(std::vector<int64_t> uids) {
    cm_->callBack(
        [&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), static_cast<int>(uids.size()), kSession); });
  }
  // A received command as the registry forwards it: the payload with its
  // sender's envelope.
  void receive(json cmd, int64_t sender) {
    if (sender) cmd["remote"] = {{"uid", std::to_string(sender)}, {"sid", std::to_string(kSession)}};
    emit cc_->appProtocolReceived(QString::fromStdString(cmd.dump()));
  }
  void receiveText(const QString& text) { emit cc_->appProtocolReceived(text); }
  QStringList marked() const { return breakout_rows::roomMarks(cc_); }
  QStringList roomUids() const { return mgr_->classroomData() ? mgr_->classroomData()->uids() : QStringList{"-"}; }

  std::shared_ptr<FrameCallManager> cm_ = std::make_shared<FrameCallManager>();
  std::unique_ptr<QLAppController> app_;
  QLClassManCtlController* cc_ = nullptr;
  QLSubClassroomMgr* mgr_ = nullptr;
};

// Begin and end messages from the teacher (or assistant) on a student's
// client, one after another; each row starts from the state the previous
// one left.
TEST_F(SubRoom, ReceivedBeginAndEndMessagesDriveTheRoom) {
  start(kStudent);
  for (const breakout_rows::Row& r : breakout_rows::receivedRows()) {
    SCOPED_TRACE(r.name);
    receive(r.cmd, r.sender);
    EXPECT_EQ(mgr_->hasSubClassroom(), r.has);
    EXPECT_EQ(roomUids(), r.uids);
    EXPECT_EQ(mgr_->isCurrentUserInSubClassroom(), r.inside);
    EXPECT_EQ(marked(), r.marked);
  }
  // The room was announced by nobody here.
  EXPECT_TRUE(cm_->frames().empty());
}

// A replaced room object goes once the events run; the signals name the
// new state, and "inside" changes only when it differs.
TEST_F(SubRoom, ReplacedRoomIsReleasedAndSignalled) {
  start(kStudent);
  QSignalSpy has(mgr_, &QLSubClassroomMgr::hasSubClassroomChanged);
  QSignalSpy data(mgr_, &QLSubClassroomMgr::classroomDataChanged);
  QSignalSpy inside(mgr_, &QLSubClassroomMgr::isCurrentUserInSubClassroomChanged);
  mgr_->requestCreateSubRoom({"1000", "2001"}, true);
  QPointer<QLClassroomData> first = mgr_->classroomData();
  mgr_->requestCreateSubRoom({"1000", "2001"}, true);
  EXPECT_NE(mgr_->classroomData(), first.data());
  EXPECT_EQ(has.count(), 2);
  EXPECT_EQ(data.count(), 2);
  EXPECT_EQ(inside.count(), 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());

  // A new class: the room goes with the signals, the marks with it.
  QPointer<QLClassroomData> second = mgr_->classroomData();
  mgr_->reset();
  EXPECT_FALSE(mgr_->hasSubClassroom());
  EXPECT_FALSE(mgr_->isCurrentUserInSubClassroom());
  EXPECT_EQ(has.count(), 3);
  EXPECT_EQ(inside.count(), 2);
  EXPECT_EQ(marked(), QStringList{});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(second.isNull());
  mgr_->reset();  // nothing held: nothing emitted
  EXPECT_EQ(has.count(), 3);
}

// What the teacher's calls send: the room to the class, the room to one
// late joiner (nothing changes here), the end even without a room.
TEST_F(SubRoom, TeacherCallsSendTheirMessages) {
  start(kTeacher);
  mgr_->requestCreateSubRoom({"1000", "2001", "x"});
  EXPECT_TRUE(mgr_->isCurrentUserInSubClassroom());
  EXPECT_EQ(marked(), (QStringList{"1000", "2001"}));
  mgr_->requestSyncSubRoom({"1000", "2001"}, "2002");
  mgr_->requestDestroySubRoom();
  QSignalSpy has(mgr_, &QLSubClassroomMgr::hasSubClassroomChanged);
  mgr_->requestDestroySubRoom();  // no room
  EXPECT_EQ(has.count(), 0);
  mgr_->requestCreateSubRoom({"2002"}, true);
  mgr_->requestDestroySubRoom(true);

  const auto frames = cm_->frames();
  ASSERT_EQ(frames.size(), 4u);
  auto payload = [](json j) {
    EXPECT_EQ(j["remote"]["uid"], "1000");
    j.erase("remote");
    return j.dump();
  };
  EXPECT_EQ(payload(frames[0].body), R"({"a":"bg","c":"privateChat","p":{"uids":[1000,2001,0]}})");
  EXPECT_EQ(frames[0].to, 0);
  EXPECT_EQ(payload(frames[1].body), R"({"a":"bg","c":"privateChat","p":{"uids":[1000,2001]}})");
  EXPECT_EQ(frames[1].to, kOther);
  EXPECT_EQ(payload(frames[2].body), R"({"a":"end","c":"privateChat","p":{"type":1}})");
  EXPECT_EQ(frames[2].to, 0);
  EXPECT_EQ(payload(frames[3].body), R"({"a":"end","c":"privateChat","p":{"type":1}})");
  EXPECT_EQ(QLSubClassroomMgr::beginMessage({}), R"({"a":"bg","c":"privateChat","p":{"uids":[]}})");
}

// A screen share ends the room on this client without a message; the end of
// the share changes nothing.
TEST_F(SubRoom, ScreenShareEndsTheRoomLocally) {
  start(kStudent);
  mgr_->requestCreateSubRoom({"1000", "2001"}, true);
  join({8091000});
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->hasShareScreen(); }));
  EXPECT_FALSE(mgr_->hasSubClassroom());
  EXPECT_EQ(marked(), QStringList{});
  EXPECT_TRUE(cm_->frames().empty());
}

// Bad messages: dropped with one debug line naming the error, and the room
// stays as it was.
TEST_F(SubRoom, BadMessagesChangeNothing) {
  start(kStudent);
  mgr_->requestCreateSubRoom({"1000", "2001"}, true);
  qortest::ClientLog clientLog;
  const std::string remote = R"("remote":{"uid":"1000"})";
  const QString exception = QStringLiteral("QLSubClassroomMgr parse json exception: ");
  const struct {
    const char* name;
    std::string text;
    const char* error;  // the whole error text, or null where the parser words it
  } rows[] = {
      {"not JSON", "not json", nullptr},
      {"p not an object", R"({"a":"bg","c":"privateChat","p":[1],)" + remote + "}", "p is not an object"},
      {"uids not a list", R"({"a":"bg","c":"privateChat","p":{"uids":"2002"},)" + remote + "}",
       "uids is not a list"},
      {"uids holding a text", R"({"a":"bg","c":"privateChat","p":{"uids":[2002,"x"]},)" + remote + "}",
       "uids holds a string"},
      {"channel a number", R"({"a":"bg","c":7,)" + remote + "}", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    clientLog.mark();
    receiveText(QString::fromStdString(r.text));
    EXPECT_EQ(roomUids(), (QStringList{"1000", "2001"}));
    EXPECT_EQ(marked(), (QStringList{"1000", "2001"}));
    const QStringList lines = clientLog.texts("DEBUG", kSource);
    ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
    EXPECT_EQ(clientLog.texts(QString(), kSource), lines);  // nothing else from the manager
    if (r.error) {
      EXPECT_EQ(lines[0], exception + r.error);
    } else {
      EXPECT_TRUE(lines[0].startsWith(exception)) << lines[0].toStdString();
      EXPECT_GT(lines[0].size(), exception.size());
    }
  }
}

}  // namespace subroom_test
