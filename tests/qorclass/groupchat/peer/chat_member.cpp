// One client of a class in a process of its own, for the two-sided breakout
// and chat cases: the real central controller (class controller, breakout
// rooms, class chat, tools view model) on a call manager whose app-command
// frames leave as lines on stdout, and whose received frames come in as
// lines on stdin and reach the client's registry on a reading thread of this
// program, as the media library delivers them on a thread of its own. The
// test's app-command bus carries the lines to and from the client in the
// test.
//
//   qorlen_chat_member <uid> <session> <teacher> <assistant> <member>...
//
// stdin:  "frame <sender-uid> <hex>"  a frame the call delivers from a member
//         or a command (below)
// stdout: "frame <to-uid> <hex>"      a frame this client sent (0: the class)
//         "ok ..." / "fail ..."       one reply per command
// Commands (each runs once the events of every frame before it are done):
//   room UID...       the breakout room call for these members
//   sync TO UID...    the room's begin message to one member
//   end               the room's end call
//   send JSON         JSON to the class through the client's app-command path
//   raw HEX           these bytes to the class as they are (no envelope)
//   page JSON         the chat page hands JSON to the chat manager; the reply
//                     is what that did on this client
//   state             the room, the marks, the audio limit and every text the
//                     chat page got
//   quit
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qorbasekits/utils/QLHandOff.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "qorclass/groupchat/chat_rows.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "support/call_manager_fake.h"
#include "support/qt/qt_wait.h"

namespace {

constexpr int kWaitMs = 60000;

// The replies' and frames' stream: the program's stdout as it started.
FILE* g_out = stdout;
std::mutex g_outMu;
std::atomic<int> g_framesSent{0};

void line(const std::string& text) {
  std::lock_guard<std::mutex> g(g_outMu);
  std::fprintf(g_out, "%s\n", text.c_str());
  std::fflush(g_out);
}

std::string hexOf(const std::vector<uint8_t>& d) {
  return QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<int>(d.size())).toHex().toStdString();
}

std::string compact(const QJsonObject& o) {
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// The call: what this client sends leaves on stdout.
class LineCalls : public hxtest::RecordingCallManager {
 public:
  void sendCustomData(const std::vector<uint8_t>& d, int64_t uid) override { out(d, uid); }
  void broadcastCustomData(const std::vector<uint8_t>& d) override { out(d, 0); }

 private:
  static void out(const std::vector<uint8_t>& d, int64_t to) {
    ++g_framesSent;
    line("frame " + std::to_string(to) + " " + hexOf(d));
  }
};

using ChatSeen = chat_rows::Seen;

class Member {
 public:
  Member(int64_t uid, int64_t session, int64_t teacher, int64_t assistant, std::vector<int64_t> members)
      : session_(session), members_(std::move(members)) {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = calls_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    QLAccount::instance()->setUid(uid);
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    app_->setHooks(chat_rows::seenHooks(seen_));
    auto s = app_->getClassroomSession();
    s->setSessionId(session);
    s->setTeacherUid(teacher);
    s->setAssistUid(assistant);
    s->setCourseName(QStringLiteral("Maths"));
    s->setChatGroupId(QStringLiteral("g-77"));
    registry_ = QLWebNativeCallerManager::instance();
    chat_rows::watchChat(app_->groupChatMgr(), seen_);
  }
  ~Member() {
    app_.reset();
    registry_.reset();
    QLWebNativeCallerManager::destroyInstance();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }

  // Joins: the call reports every member; empty on success.
  std::string join() {
    QLClassManCtlController* cc = app_->classManCtlController();
    cc->addDelegateToCallManager();
    calls_->callBack([this](ZRMCallManagerDelegate& d) {
      d.onMemberJoin(members_.data(), static_cast<int>(members_.size()), session_);
    });
    if (!qortest::waitFor([&] { return cc->currentUserDataItem() && cc->teacherDataItem(); }, kWaitMs))
      return "not in the class";
    // The class window starts the tools' receivers once the devices are up.
    auto vm = app_->getWebNativeProtocolViewModel();
    vm->starStudentToolCaller();
    vm->starTeacherToolCaller();
    return {};
  }

  // A frame the call delivers; the reading thread.
  void deliver(int64_t sender, const QByteArray& bytes) {
    registry_->onAppCommandReceived(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), sender);
  }

  // One command; false after quit.
  bool run(const std::string& text) {
    // Every frame read before this command has posted its events: they run
    // first (the class controller's receiver hands them on once more).
    for (int i = 0; i < 5; ++i) QCoreApplication::sendPostedEvents();
    std::istringstream in(text);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in >> std::ws, rest);
    QStringList words;
    for (const QString& w : QString::fromStdString(rest).split(QLatin1Char(' '), Qt::SkipEmptyParts)) words << w;
    QLSubClassroomMgr* room = app_->subClassroomMgr();
    if (cmd == "room") {
      room->requestCreateSubRoom(words);
      line("ok room");
    } else if (cmd == "sync") {
      if (words.isEmpty()) return fail(cmd, "no member");
      const QString to = words.takeFirst();
      room->requestSyncSubRoom(words, to);
      line("ok sync");
    } else if (cmd == "end") {
      room->requestDestroySubRoom();
      line("ok end");
    } else if (cmd == "send") {
      QLWebNativeProtocol::sendProtocol(QString::fromStdString(rest));
      line("ok send");
    } else if (cmd == "raw") {
      const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(rest));
      calls_->broadcastCustomData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      line("ok raw");
    } else if (cmd == "page") {
      const ChatSeen before = seen_;
      const int frames = g_framesSent;
      app_->groupChatMgr()->handleTransmitJSData(QString::fromStdString(rest));
      QJsonObject o;
      o["toPage"] = seen_.page.size() - before.page.size();
      o["photos"] = seen_.photos - before.photos;
      o["notices"] = seen_.notices - before.notices;
      o["unread"] = seen_.unread - before.unread;
      o["logouts"] = seen_.logouts - before.logouts;
      o["kicks"] = QJsonArray::fromStringList(seen_.kicks.mid(before.kicks.size()));
      o["frames"] = g_framesSent - frames;
      line("ok page " + compact(o));
    } else if (cmd == "state") {
      QLClassManCtlController* cc = app_->classManCtlController();
      QStringList marked;
      QList<QLUserDataItem*> all = cc->studentDataItemList();
      all << cc->teacherDataItem() << cc->assistantDataItem();
      for (auto* item : all)
        if (item && item->inSubClassroom() && !marked.contains(item->uid())) marked << item->uid();
      marked.sort();
      QJsonObject o;
      o["has"] = room->hasSubClassroom();
      o["uids"] = QJsonArray::fromStringList(room->classroomData() ? room->classroomData()->uids() : QStringList());
      o["inside"] = room->isCurrentUserInSubClassroom();
      o["marked"] = QJsonArray::fromStringList(marked);
      o["limited"] = cc->audioLimited();
      o["accept"] = QJsonArray::fromStringList(cc->audioAcceptList());
      o["page"] = QJsonArray::fromStringList(seen_.page);
      line("ok state " + compact(o));
    } else if (cmd == "quit") {
      line("ok quit");
      return false;
    } else {
      return fail(cmd, "unknown command");
    }
    return true;
  }

 private:
  bool fail(const std::string& cmd, const std::string& why) {
    line("fail " + cmd + " " + why);
    return true;
  }

  const int64_t session_;
  std::vector<int64_t> members_;
  std::shared_ptr<LineCalls> calls_ = std::make_shared<LineCalls>();
  std::unique_ptr<QLAppController> app_;
  std::shared_ptr<QLWebNativeCallerManager> registry_;
  ChatSeen seen_;
};

Member* g_member = nullptr;  // set before the reading thread starts
std::mutex g_commandsMu;
std::deque<std::string> g_commands;

// The GUI thread.
void runCommands();

// Runs the queued commands when the reading thread posts it an event.
class Waker : public QObject {
 public:
  static QEvent::Type kind() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  // The reading thread.
  void wake() {
    auto* e = new QEvent(kind());
    QL_HANDOFF_RELEASE(e);
    QCoreApplication::postEvent(this, e);
  }

 protected:
  bool event(QEvent* e) override {
    QL_HANDOFF_ACQUIRE(e);
    if (e->type() != kind()) return QObject::event(e);
    runCommands();
    return true;
  }
};

void runCommands() {
  for (;;) {
    std::string text;
    {
      std::lock_guard<std::mutex> g(g_commandsMu);
      if (g_commands.empty()) return;
      text = std::move(g_commands.front());
      g_commands.pop_front();
    }
    if (!g_member->run(text)) {
      QCoreApplication::quit();
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <uid> <session> <teacher> <assistant> <member>...\n", argv[0]);
    return 2;
  }
  // Replies and frames keep the original stdout; whatever else prints there
  // goes to stderr.
  const int outFd = ::dup(1);
  if (outFd < 0 || ::dup2(2, 1) < 0 || !(g_out = ::fdopen(outFd, "w"))) return 2;
  QCoreApplication app(argc, argv);
  std::vector<int64_t> members;
  for (int i = 5; i < argc; ++i) members.push_back(std::stoll(argv[i]));

  int rc = 0;
  {
    Member member(std::stoll(argv[1]), std::stoll(argv[2]), std::stoll(argv[3]), std::stoll(argv[4]), members);
    const std::string error = member.join();
    if (!error.empty()) {
      line("fail start " + error);
      return 1;
    }
    // Frames are delivered on this thread as they come; commands wait in
    // the queue for the GUI thread, which runs them in order. It ends with
    // quit or the end of the input.
    g_member = &member;
    Waker waker;
    Waker::kind();
    std::thread reader([&waker] {
      std::string text;
      for (;;) {
        if (!std::getline(std::cin, text)) text = "quit";
        if (text.rfind("frame ", 0) == 0) {
          std::istringstream in(text.substr(6));
          long long sender = 0;
          std::string hex;
          in >> sender >> hex;
          g_member->deliver(sender, QByteArray::fromHex(QByteArray::fromStdString(hex)));
          continue;
        }
        {
          std::lock_guard<std::mutex> g(g_commandsMu);
          g_commands.push_back(text);
        }
        waker.wake();
        if (text == "quit") return;
      }
    });
    line("ok ready");
    rc = app.exec();
    reader.join();
  }
  return rc;
}
