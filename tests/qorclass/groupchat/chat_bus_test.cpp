// Breakout rooms and the class chat between two clients: a student's client
// here and the teacher's client in a process of its own (qorlen_chat_member),
// each the real central controller with its own class controller, breakout
// manager, chat manager and tools view model, joined by the test's
// app-command bus. What the teacher's client sends (room calls, chat page
// messages, app commands) reaches the student's registry on the bus thread
// and acts there; the rows of the one-client tables are checked on the
// client that receives them. Members of the class without a client here
// (the assistant, another student) send their frames through the bus under
// their own uid.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/groupchat/chat_rows.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/subclassroom/breakout_rows.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "support/appcommand_bus.h"
#include "support/call_manager_fake.h"
#include "support/qt/client_log.h"
#include "support/test_paths.h"

namespace chatbus_test {

using breakout_rows::kAssistant;
using breakout_rows::kOther;
using breakout_rows::kSession;
using breakout_rows::kStudent;
using breakout_rows::kTeacher;
using nlohmann::json;

constexpr int kReplyMs = 60000;
constexpr int kHere = 0;     // the bus side of the student's client
constexpr int kTeacherSide = 1;
constexpr const char* kRoomChannel = "privateChat";  // breakout room messages

// The teacher's client, driven line by line; its frames go onto the bus as
// side 1, and what the bus hands side 1 goes to its input.
class TeacherProcess {
 public:
  TeacherProcess(hxtest::AppCommandBus& bus, const QString& log) : bus_(bus) {
    proc_.setProgram(QStringLiteral(QORLEN_CHAT_MEMBER));
    QStringList args;
    for (int64_t v : {kTeacher, kSession, kTeacher, kAssistant, kTeacher, kAssistant, kStudent, kOther})
      args << QString::number(v);
    proc_.setArguments(args);
    proc_.setStandardErrorFile(log);
    QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    // The bus thread: the lines wait for the GUI thread, which writes them
    // before its next command.
    bus_.setOutbox(kTeacherSide, [this](int64_t sender, const std::string& bytes) {
      const QByteArray text = "frame " + QByteArray::number(static_cast<qlonglong>(sender)) + " " +
                              QByteArray::fromStdString(bytes).toHex() + "\n";
      std::lock_guard<std::mutex> g(outMu_);
      out_ += text;
    });
    proc_.start();
  }
  ~TeacherProcess() {
    bus_.setOutbox(kTeacherSide, nullptr);
    bus_.drain();  // the outbox is not running
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(10000);
    }
  }
  TeacherProcess(const TeacherProcess&) = delete;
  TeacherProcess& operator=(const TeacherProcess&) = delete;

  // The next reply; "" when none came in time or the program ended.
  std::string next() {
    qortest::waitFor([&] { return !replies_.empty() || proc_.state() == QProcess::NotRunning; }, kReplyMs);
    readLines();
    if (replies_.empty()) return {};
    std::string r = replies_.front();
    replies_.pop_front();
    return r;
  }
  // Every frame the bus handed this side so far goes first.
  std::string ask(const std::string& line) {
    QByteArray text;
    {
      std::lock_guard<std::mutex> g(outMu_);
      text.swap(out_);
    }
    proc_.write(text + QByteArray::fromStdString(line + "\n"));
    return next();
  }
  // The reply's JSON after "ok <word> "; null on a failed reply.
  QJsonObject askJson(const std::string& line) {
    const std::string r = ask(line);
    const size_t at = r.find('{');
    EXPECT_EQ(r.rfind("ok ", 0), 0u) << line << " -> " << r;
    if (r.rfind("ok ", 0) != 0 || at == std::string::npos) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.substr(at))).object();
  }
  // Its exit code, or -1 when it had to be killed.
  int quit() {
    const std::string r = ask("quit");
    EXPECT_EQ(r, "ok quit");
    proc_.closeWriteChannel();
    if (!proc_.waitForFinished(kReplyMs)) return -1;
    return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
  }

 private:
  void readLines() {
    while (proc_.canReadLine()) {
      const QByteArray line = proc_.readLine().trimmed();
      if (line.startsWith("frame ")) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3) bus_.send(kTeacherSide, parts[1].toLongLong(), QByteArray::fromHex(parts[2]).toStdString());
        else if (parts.size() == 2) bus_.send(kTeacherSide, parts[1].toLongLong(), std::string());
        continue;
      }
      replies_.push_back(line.toStdString());
    }
  }

  hxtest::AppCommandBus& bus_;
  QProcess proc_;
  std::deque<std::string> replies_;
  std::mutex outMu_;
  QByteArray out_;  // frame lines not written yet
};

QStringList strings(const QJsonValue& v) {
  QStringList out;
  for (const QJsonValue& s : v.toArray()) out << s.toString();
  return out;
}

// The payload without the envelopes the class and the client added.
std::string payloadOf(const QString& text) {
  json j = json::parse(text.toStdString(), nullptr, false);
  if (!j.is_object()) return text.toStdString();
  j.erase("remote");
  j.erase("local");
  return j.dump();
}

using chat_rows::Seen;

// The student's client on the bus with the teacher's beside it; every
// member of the breakout class is in the call.
class ChatBus : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    QLWebNativeContext here, teacher;
    here.uid = kStudent;
    teacher.uid = kTeacher;
    bus_ = std::make_unique<hxtest::AppCommandBus>(here, teacher);
    QLCallMgr::setKitFactory(
        [cm = bus_->side(kHere).calls] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    QLAccount::instance()->setUid(kStudent);
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    app_->setHooks(chat_rows::seenHooks(seen_));
    cc_ = app_->classManCtlController();
    mgr_ = app_->subClassroomMgr();
    auto s = app_->getClassroomSession();
    s->setSessionId(kSession);
    s->setTeacherUid(kTeacher);
    s->setAssistUid(kAssistant);
    s->setCourseName("Maths");
    s->setChatGroupId("g-77");
    // The client's own registry takes what the bus delivers here, and the
    // client's envelope source (installed by the controller) stays.
    bus_->setRegistry(kHere, QLWebNativeCallerManager::instance());
    cc_->addDelegateToCallManager();
    std::vector<int64_t> uids{kTeacher, kAssistant, kStudent, kOther};
    bus_->side(kHere).calls->callBack(
        [&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), static_cast<int>(uids.size()), kSession); });
    ASSERT_TRUE(qortest::waitFor([&] { return cc_->studentInClassCount() == 2 && cc_->assistantDataItem(); }));
    ASSERT_TRUE(cc_->currentUserDataItem());
    app_->getWebNativeProtocolViewModel()->starStudentToolCaller();
    chat_rows::watchChat(app_->groupChatMgr(), seen_);

    const QString out = qortest::artifactsDir() + "/chat_bus";
    QDir().mkpath(out);
    const QString name = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    teacher_ = std::make_unique<TeacherProcess>(*bus_, out + "/" + name + "_teacher.log");
    ASSERT_EQ(teacher_->next(), "ok ready");
    settle();
  }
  void TearDown() override {
    if (teacher_) {
      EXPECT_EQ(teacher_->quit(), 0);
      teacher_.reset();
    }
    app_.reset();
    QLWebNativeCallerManager::destroyInstance();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    bus_.reset();
  }

  // Every frame put on the bus so far has reached its registry here and the
  // events it posted have run (the class controller's receiver hands them
  // on once more).
  void settle() {
    ASSERT_TRUE(bus_->drain());
    for (int i = 0; i < 5; ++i) QCoreApplication::sendPostedEvents();
  }
  // A command to the teacher's client, then its frames delivered here.
  void teacher(const std::string& line, const std::string& reply) {
    EXPECT_EQ(teacher_->ask(line), reply) << line;
    settle();
  }
  // The frame a member without a client here sends to the class.
  void fromMember(int64_t sender, json cmd) {
    cmd["remote"] = {{"uid", std::to_string(sender)}, {"sid", std::to_string(kSession)}};
    bus_->sendAs(sender, kHere, cmd.dump());
    settle();
  }
  QStringList marked() const { return breakout_rows::roomMarks(cc_); }
  QStringList roomUids() const { return mgr_->classroomData() ? mgr_->classroomData()->uids() : QStringList{"-"}; }
  // Frames this client put on the bus; with a channel, only those of that
  // channel ("c").
  std::vector<std::string> framesHere(const char* channel = nullptr) const {
    std::vector<std::string> out;
    for (const auto& d : bus_->deliveries()) {
      if (d.from != kHere) continue;
      if (channel) {
        const json j = json::parse(d.bytes, nullptr, false);
        if (!j.is_object() || j.value("c", std::string()) != channel) continue;
      }
      out.push_back(d.bytes);
    }
    return out;
  }
  size_t sentHere(const char* channel = nullptr) const { return framesHere(channel).size(); }

  std::unique_ptr<hxtest::AppCommandBus> bus_;
  std::unique_ptr<QLAppController> app_;
  QLClassManCtlController* cc_ = nullptr;
  QLSubClassroomMgr* mgr_ = nullptr;
  std::unique_ptr<TeacherProcess> teacher_;
  Seen seen_;
};

// The received begin / end table with real senders: the teacher's client
// sends its rows (through its room calls where they make that very message,
// else through its app-command path), the assistant and the other student
// theirs under their own uid; the student's client acts on each as on one
// client. The teacher's own room follows its calls.
TEST_F(ChatBus, BreakoutRowsFromTheTeachersClient) {
  const std::string begin = QLSubClassroomMgr::beginMessage({"1000", "2001"}).toStdString();
  for (const breakout_rows::Row& r : breakout_rows::receivedRows()) {
    SCOPED_TRACE(r.name);
    // Room messages only: a frame of the client's own that is no room
    // message may go out while the rows run (one did in a ThreadSanitizer
    // run on 2 busy cores).
    const size_t sent = sentHere(kRoomChannel);
    if (r.sender == kTeacher && r.cmd == json::parse(begin)) {
      teacher("room 1000 2001", "ok room");
      const QJsonObject own = teacher_->askJson("state");
      EXPECT_EQ(strings(own["uids"]), (QStringList{"1000", "2001"}));
      EXPECT_TRUE(own["inside"].toBool());
      EXPECT_EQ(strings(own["marked"]), (QStringList{"1000", "2001"}));
    } else if (r.sender == kTeacher && r.cmd == json::parse(QLSubClassroomMgr::endMessage().toStdString())) {
      teacher("end", "ok end");
      EXPECT_FALSE(teacher_->askJson("state")["has"].toBool());
    } else if (r.sender == kTeacher) {
      teacher("send " + r.cmd.dump(), "ok send");
    } else if (r.sender == 0) {
      // The teacher's call carries a frame without an envelope.
      teacher("raw " + QByteArray::fromStdString(r.cmd.dump()).toHex().toStdString(), "ok raw");
    } else {
      fromMember(r.sender, r.cmd);
    }
    EXPECT_EQ(mgr_->hasSubClassroom(), r.has);
    EXPECT_EQ(roomUids(), r.uids);
    EXPECT_EQ(mgr_->isCurrentUserInSubClassroom(), r.inside);
    EXPECT_EQ(marked(), r.marked);
    const std::vector<std::string> room = framesHere(kRoomChannel);
    EXPECT_EQ(room.size(), sent) << (room.empty() ? std::string() : room.back());  // the student's client announces nothing
  }
}

// Frames whose envelope names another member than the one the call
// delivered them from are dropped by the registry: the room stays.
TEST_F(ChatBus, ForgedRoomMessagesAreDropped) {
  teacher("room 1000 2001", "ok room");
  ASSERT_EQ(roomUids(), (QStringList{"1000", "2001"}));
  qortest::ClientLog clientLog;
  // The other student claims to be the teacher.
  json end = json::parse(QLSubClassroomMgr::endMessage().toStdString());
  end["remote"] = {{"uid", std::to_string(kTeacher)}, {"sid", std::to_string(kSession)}};
  bus_->sendAs(kOther, kHere, end.dump());
  // The teacher's call carries an envelope naming the assistant.
  json bg = json::parse(QLSubClassroomMgr::beginMessage({"1003"}).toStdString());
  bg["remote"] = {{"uid", std::to_string(kAssistant)}, {"sid", std::to_string(kSession)}};
  teacher("raw " + QByteArray::fromStdString(bg.dump()).toHex().toStdString(), "ok raw");
  settle();
  EXPECT_EQ(roomUids(), (QStringList{"1000", "2001"}));
  EXPECT_TRUE(mgr_->isCurrentUserInSubClassroom());
  EXPECT_EQ(marked(), (QStringList{"1000", "2001"}));
  const QString drop = QStringLiteral(
      "[QLWebNativeCallerManager::onAppCommandReceived] drop app command from %1: envelope names another sender");
  EXPECT_EQ(clientLog.texts("WARN", "QLWebNativeCaller.cpp"),
            (QStringList{drop.arg(kOther), drop.arg(kTeacher)}));
}

// The room both ways: the teacher's room marks the student on both clients
// and leaves each hearing only the other; a student's own room call does
// not move the teacher's client; the end lifts the limit on both; the
// begin message to one late joiner reaches only that member.
TEST_F(ChatBus, TheRoomMarksAndLimitsBothClients) {
  teacher("room 1000 2001", "ok room");
  EXPECT_TRUE(mgr_->isCurrentUserInSubClassroom());
  EXPECT_EQ(marked(), (QStringList{"1000", "2001"}));
  EXPECT_TRUE(cc_->audioLimited());
  EXPECT_EQ(cc_->audioAcceptList(), QStringList{"1000"});
  QJsonObject own = teacher_->askJson("state");
  EXPECT_TRUE(own["inside"].toBool());
  EXPECT_EQ(strings(own["marked"]), (QStringList{"1000", "2001"}));
  EXPECT_TRUE(own["limited"].toBool());
  EXPECT_EQ(strings(own["accept"]), QStringList{"2001"});

  // The student's client announces a room of its own: the teacher's drops it.
  mgr_->requestCreateSubRoom({"2001", "2002"});
  settle();
  own = teacher_->askJson("state");
  EXPECT_EQ(strings(own["uids"]), (QStringList{"1000", "2001"}));
  EXPECT_EQ(strings(own["accept"]), QStringList{"2001"});

  teacher("end", "ok end");
  EXPECT_FALSE(mgr_->hasSubClassroom());
  EXPECT_EQ(marked(), QStringList{});
  EXPECT_FALSE(cc_->audioLimited());
  EXPECT_EQ(cc_->audioAcceptList(), QStringList{});
  own = teacher_->askJson("state");
  EXPECT_FALSE(own["has"].toBool());
  EXPECT_FALSE(own["limited"].toBool());
  EXPECT_EQ(strings(own["marked"]), QStringList{});

  // To one member: the other student gets it, this client does not.
  teacher("sync 2002 1000 2002", "ok sync");
  EXPECT_FALSE(mgr_->hasSubClassroom());
  teacher("sync 2001 1000 2001", "ok sync");
  EXPECT_EQ(roomUids(), (QStringList{"1000", "2001"}));
  EXPECT_TRUE(mgr_->isCurrentUserInSubClassroom());
  EXPECT_FALSE(teacher_->askJson("state")["has"].toBool());  // the teacher's own room is unchanged
  const auto deliveries = bus_->deliveries();
  size_t toOther = 0;
  for (const auto& d : deliveries) toOther += (d.from == kTeacherSide && d.target == kOther) ? 1 : 0;
  EXPECT_EQ(toOther, 1u);
}

// The chat routing table between the clients: the page rows are typed in
// the teacher's chat page (what they do there is the row's, and only the
// chat line reaches the student's page); the member rows are sent by the
// teacher's client and do here what the row says. Bad member input does not
// reach the chat over the class: the tools' view model before it drops it.
TEST_F(ChatBus, ChatRowsBetweenTheClients) {
  qortest::ClientLog clientLog;
  const QString source = QStringLiteral("QLGroupChatManager.cpp");
  for (const chat_rows::Row& r : chat_rows::routingRows()) {
    SCOPED_TRACE(r.name);
    seen_ = Seen{};
    clientLog.mark();
    const size_t sent = sentHere();
    const std::string text = r.text;
    const bool object = json::parse(text, nullptr, false).is_object();
    if (r.fromPage) {
      const QJsonObject there = teacher_->askJson("page " + text);
      EXPECT_EQ(there["toPage"].toInt(), r.toPage);
      EXPECT_EQ(there["photos"].toInt(), r.photos);
      EXPECT_EQ(there["notices"].toInt(), r.notices);
      EXPECT_EQ(there["unread"].toInt(), r.unread);
      EXPECT_EQ(there["frames"].toInt(), r.frames);
      EXPECT_EQ(there["logouts"].toInt(), r.logouts);
      EXPECT_EQ(strings(there["kicks"]), r.kicks);
      settle();
      // What the teacher's chat sent to the class is a chat line here.
      EXPECT_EQ(seen_.page.size(), r.frames);
      EXPECT_EQ(seen_.photos + seen_.notices + seen_.unread + seen_.logouts, 0);
      EXPECT_EQ(seen_.kicks, QStringList{});
      EXPECT_EQ(clientLog.texts("DEBUG", source), QStringList{});
    } else {
      if (object) teacher("send " + text, "ok send");
      else teacher("raw " + QByteArray::fromStdString(text).toHex().toStdString(), "ok raw");
      EXPECT_EQ(seen_.page.size(), r.toPage);
      EXPECT_EQ(seen_.photos, r.photos);
      EXPECT_EQ(seen_.notices, r.notices);
      EXPECT_EQ(seen_.unread, r.unread);
      EXPECT_EQ(seen_.logouts, r.logouts);
      EXPECT_EQ(seen_.kicks, r.kicks);
      const bool reachesChat = !r.debug || std::string(r.debug) != chat_rows::kMemberFailed;
      EXPECT_EQ(clientLog.texts("DEBUG", source), reachesChat && r.debug ? QStringList{r.debug} : QStringList{});
      if (!reachesChat) {
        EXPECT_EQ(clientLog.texts("WARN", "WebNativeProtocolViewModel.cpp").size(), 1);
      }
    }
    if (!seen_.page.isEmpty()) {
      // The text as the teacher's client sent it, with its envelope.
      EXPECT_EQ(payloadOf(seen_.page.first()), json::parse(text).dump());
      const json env = json::parse(seen_.page.first().toStdString())["remote"];
      EXPECT_EQ(env["uid"], std::to_string(kTeacher));
    }
    EXPECT_EQ(sentHere(), sent);
  }
}

// Chat lines both ways: typed in one client's chat page, shown in the
// other's.
TEST_F(ChatBus, ChatLinesCrossBothWays) {
  const QJsonObject there = teacher_->askJson(R"(page {"a":"speak","c":"im","p":{"t":"from the teacher"}})");
  EXPECT_EQ(there["frames"].toInt(), 1);
  settle();
  ASSERT_EQ(seen_.page.size(), 1);
  EXPECT_EQ(payloadOf(seen_.page[0]), R"({"a":"speak","c":"im","p":{"t":"from the teacher"}})");

  app_->groupChatMgr()->handleTransmitJSData(R"({"a":"speak","c":"im","p":{"t":"from the student"}})");
  ASSERT_TRUE(bus_->drain());
  QStringList page;
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        page = strings(teacher_->askJson("state")["page"]);
        return page.size() == 2;
      },
      kReplyMs));
  EXPECT_EQ(payloadOf(page[1]), R"({"a":"speak","c":"im","p":{"t":"from the student"}})");
  EXPECT_EQ(json::parse(page[1].toStdString())["remote"]["uid"], std::to_string(kStudent));
  EXPECT_EQ(seen_.page.size(), 2);  // its own line, shown as typed
}

}  // namespace chatbus_test
