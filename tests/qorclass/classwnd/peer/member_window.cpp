// A student's class window in a process of its own, for the members-tab
// cases with two programs at once: the real central controller and the real
// class window (QML, on the test's X server) against the test's loopback
// application server (the deployment values the test program named in the
// environment), on a recording call manager. The server's orders, which the
// media library hands every member, come in as lines on stdin; what the
// window shows goes out as replies on stdout.
//
//   qorlen_member_window <uid> <session> <teacher> <member>...
//
// stdin:  "signal <hex>"   the server's custom signal {"event":n,"info":{}}
//         "state"          what the window shows of this student
//         "shot <file>"    a picture of the window
//         "quit"
// stdout: "ok ready" once the window shows the class, then one reply a
//         line to each command but signal: "ok ...", or "fail ..."
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QSettings>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/classwnd/named_items.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "support/call_manager_fake.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

constexpr int kWaitMs = 60000;
FILE* g_out = stdout;

void reply(const std::string& text) {
  std::fprintf(g_out, "%s\n", text.c_str());
  std::fflush(g_out);
}

class Student {
 public:
  Student(int64_t uid, int64_t session, int64_t teacher, std::vector<int64_t> members)
      : uid_(uid), session_(session), teacher_(teacher), members_(std::move(members)) {}
  ~Student() {
    if (win_) win_->close();
    engine_.reset();
    QLWebNativeCallerManager::unregisterFromCallManager();
    app_.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }

  // Joins and shows the class window; empty on success.
  std::string join() {
    QLCache::appEnv = "dev";
    QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("member-window-data"));
    QLCallMgr::destroyInstance();
    auto m = cm_;
    QLCallMgr::setKitFactory([m] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(m)); });
    QLAccount::instance()->setUid(uid_);
    classwndtest::registerClassWindowTypes();
    app_ = classwndtest::makeAppController();
    app_->getClassroomSession()->setSessionId(session_);
    app_->getClassroomSession()->setTeacherUid(teacher_);
    cc_ = app_->classManCtlController();
    cc_->setMediaDeviceStates(true, true, true);
    cc_->addDelegateToCallManager();
    QLWebNativeCallerManager::registerToCallManager();
    cm_->callBack([&](ZRMCallManagerDelegate& d) {
      d.onMemberJoin(members_.data(), static_cast<int>(members_.size()), session_);
    });
    // Every member's name came from the server.
    const bool known = qortest::waitFor([&] {
      if (!cc_->currentUserDataItem() || !cc_->teacherDataItem() || cc_->teacherDataItem()->name().isEmpty()) return false;
      for (int64_t u : members_) {
        QLUserDataItem* item = cc_->findCourseMemberByUid(QString::number(u));
        if (!item || item->name().isEmpty() || item->name() == item->uid()) return false;
      }
      return true;
    }, kWaitMs);
    if (!known) return "the class's members did not come";
    engine_ = std::make_unique<QQmlApplicationEngine>();
    win_ = classwndtest::loadWindow(*engine_, app_.get(), "QLMainClassWnd.qml");
    if (!win_) return "the class window did not load";
    win_->setGeometry(0, 0, 1280, 760);
    win_->show();
    if (!qortest::waitFor([&] { return win_->isExposed(); }, kWaitMs)) return "the class window is not shown";
    QObject* panel = classwndtest::shownOne(win_, "classSidePanel");
    if (!panel) return "no side panel";
    QMetaObject::invokeMethod(panel, "showTab", Q_ARG(QVariant, 0));
    return {};
  }

  // One command; false after quit.
  bool run(const std::string& text) {
    std::istringstream in(text);
    std::string cmd, rest;
    in >> cmd;
    std::getline(in >> std::ws, rest);
    if (cmd == "signal") {
      const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(rest));
      const nlohmann::json s = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
      if (!s.is_object() || !s.contains("event") || !s["event"].is_number_integer()) {
        std::fprintf(stderr, "member window: not a signal: %s\n", rest.c_str());
        return true;
      }
      ZRMCustomSignal sig;
      sig.fromUid = teacher_;
      sig.sessionId = session_;
      sig.option = std::make_shared<nlohmann::json>(nlohmann::json{{"event", s["event"]}});
      sig.info = std::make_shared<nlohmann::json>(s.value("info", nlohmann::json::object()));
      cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onReceiveCustomSignal(sig); });
    } else if (cmd == "state") {
      reply("ok state " + QJsonDocument(state()).toJson(QJsonDocument::Compact).toStdString());
    } else if (cmd == "shot") {
      win_->grabWindow().save(QString::fromStdString(rest));
      reply("ok shot");
    } else if (cmd == "quit") {
      reply("ok quit");
      return false;
    } else {
      reply("fail " + cmd + " unknown command");
    }
    return true;
  }

 private:
  // This student's own row of the members tab and its own switches.
  QQuickItem* ownRow() const {
    for (QQuickItem* r : classwndtest::shownNamed(win_, "studentRow")) {
      auto* m = r->property("member").value<QLUserDataItem*>();
      if (m && m->uid() == QString::number(uid_)) return r;
    }
    return nullptr;
  }
  QJsonObject state() const {
    QJsonObject o;
    QLUserDataItem* me = cc_->currentUserDataItem();
    o["stage"] = QJsonArray::fromStringList(cc_->getStageMemberUids());
    o["onStage"] = me && me->isOnStage();
    o["mic"] = me ? me->micState() : -1;
    o["mayOperateMic"] = cc_->currentUserAllowSelfOperaMic();
    o["paint"] = cc_->currentUserPaintAuth();
    o["hangups"] = static_cast<int>(cm_->count("hangup"));
    QQuickItem* row = ownRow();
    auto inRow = [&](const char* name) { return row ? classwndtest::shownOne(row, name) : nullptr; };
    QQuickItem* mic = inRow("micButton");
    QQuickItem* paint = inRow("paintButton");
    QQuickItem* cups = inRow("cupCount");
    QQuickItem* selfMic = classwndtest::shownOne(win_, "selfMicButton");
    o["row"] = row != nullptr;
    o["rowMicAvailable"] = mic && mic->property("available").toBool();
    o["rowPaintOn"] = paint && paint->property("checked").toBool();
    o["rowCups"] = cups ? cups->property("text").toString() : QString();
    o["selfMicAvailable"] = selfMic && selfMic->property("available").toBool();
    return o;
  }

  classwndtest::OwnDeviceManager devices_;  // goes last
  const int64_t uid_, session_, teacher_;
  std::vector<int64_t> members_;
  std::shared_ptr<hxtest::RecordingCallManager> cm_ = std::make_shared<hxtest::RecordingCallManager>();
  std::unique_ptr<QLAppController> app_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* win_ = nullptr;
  QLClassManCtlController* cc_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <uid> <session> <teacher> <member>...\n", argv[0]);
    return 2;
  }
  // Replies keep the original stdout; whatever else prints there goes to
  // stderr.
  const int outFd = ::dup(1);
  if (outFd < 0 || ::dup2(2, 1) < 0 || !(g_out = ::fdopen(outFd, "w"))) return 2;
  // As the test programs: Mesa's software renderer stays mapped until exit.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  QApplication app(argc, argv);
  const QString config = QString::fromStdString(hxtest::makeTempDir("member-window-config"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
  QCoreApplication::setOrganizationName("QorMemberWindowOrg");
  QCoreApplication::setApplicationName("QorMemberWindow");
  std::vector<int64_t> members;
  for (int i = 4; i < argc; ++i) members.push_back(std::stoll(argv[i]));

  int rc = 0;
  {
    Student student(std::stoll(argv[1]), std::stoll(argv[2]), std::stoll(argv[3]), members);
    const std::string error = student.join();
    if (!error.empty()) {
      reply("fail start " + error);
      return 1;
    }
    // Commands are read on the GUI thread as their lines come; the end of
    // the input is a quit.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
      char buf[4096];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) pending += "\nquit\n";
      else pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string text = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (text.empty()) continue;
        if (!student.run(text)) {
          input.setEnabled(false);
          QCoreApplication::quit();
          return;
        }
      }
    });
    reply("ok ready");
    rc = app.exec();
  }
  return rc;
}
