// The members tab of the real class window (Xvfb) with the real class
// controller against the class script of the loopback application server.
// The teacher's client clicks every operation of the tab: each one reaches
// the server, whose custom signal comes back to the teacher's client; the
// signals of each operation are kept and then reach a student's client (the
// student the operations aim at) in the same order, as the server sends
// them to every member. After each operation both windows are checked and
// kept as screenshots. The hands: the student raises and lowers its hand
// from its bottom bar, the teacher brings it on stage or lowers it from the
// hands tab. A muted student's own microphone button follows the right to
// switch it; the call statistics open from a member's row.
#include <gtest/gtest.h>

#include <QDateTime>
#include <map>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QProcess>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/classwnd/named_items.h"
#include "qorclass/classmanagecontrol/QLCallStatusDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "support/appserver_fixture/class_script.h"
#include "support/call_manager_fake.h"

using apitest::server;
using nlohmann::json;

namespace membertab {

constexpr int64_t kSession = 7301;
constexpr int64_t kClassNum = 880731;
constexpr int64_t kTeacher = 1000;
constexpr int64_t kAnna = 2001;
constexpr int64_t kBen = 2002;
constexpr int64_t kDan = 2003;
const std::string kDevice = "/edu_appserver/classroom/device";

using classwndtest::shownOne;
// Visible ones, top to bottom.
QList<QQuickItem*> shown(QObject* root, const char* name) { return classwndtest::shownNamed(root, name); }
QPoint centre(QQuickItem* i) { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }

// One client's class window on the real controllers.
struct Client {
  std::shared_ptr<hxtest::RecordingCallManager> cm = std::make_shared<hxtest::RecordingCallManager>();
  std::unique_ptr<QLAppController> app;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* win = nullptr;
  QLClassManCtlController* cc = nullptr;
  std::string role;

  // Joins as uid: the members of the call are the teacher and the three
  // students; returns once every name came from the server.
  // withVideo: the class view model and the video area's delegates too.
  bool join(int64_t uid, const std::string& roleName, bool withVideo = false) {
    role = roleName;
    QLCallMgr::destroyInstance();
    auto m = cm;
    QLCallMgr::setKitFactory([m] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(m)); });
    QLAccount::instance()->setUid(uid);
    app = classwndtest::makeAppController();
    app->getClassroomSession()->setSessionId(kSession);
    app->getClassroomSession()->setTeacherUid(kTeacher);
    cc = app->classManCtlController();
    cc->setMediaDeviceStates(true, true, true);
    cc->addDelegateToCallManager();
    if (withVideo) app->addDelegatesToCallManager();
    // App commands reach the class's receivers as in a joined class.
    QLWebNativeCallerManager::registerToCallManager();
    std::vector<int64_t> uids{kTeacher, kAnna, kBen, kDan};
    cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 4, kSession); });
    const bool known = qortest::waitFor([&] {
      auto* b = cc->findStudentByUid(QString::number(kBen));
      return b && b->name() == "Ben" && cc->currentUserDataItem() && cc->teacherDataItem() &&
             cc->teacherDataItem()->name() == "Teacher T";
    });
    if (!known) return false;
    engine = std::make_unique<QQmlApplicationEngine>();
    if (withVideo) engine->rootContext()->setContextProperty("viewModel", static_cast<QObject*>(app->classViewModel().get()));
    win = classwndtest::loadWindow(*engine, app.get(), "QLMainClassWnd.qml");
    if (!win) return false;
    win->setGeometry(0, 0, 1280, 760);
    win->show();
    return qortest::waitFor([&] { return win->isExposed(); });
  }
  ~Client() {
    if (win) win->close();
    engine.reset();
    QLWebNativeCallerManager::unregisterFromCallManager();
    app.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  // A server signal as every member's library hands it over.
  void deliver(const qortest::ClassScript::Signal& s) const {
    ZRMCustomSignal sig;
    sig.fromUid = kTeacher;
    sig.sessionId = kSession;
    sig.option = std::make_shared<json>(json{{"event", s.event}});
    sig.info = std::make_shared<json>(s.info);
    cm->callBack([&](ZRMCallManagerDelegate& d) { d.onReceiveCustomSignal(sig); });
  }
  // An app command another member broadcast.
  void deliverCommand(const std::string& bytes, int64_t from) const {
    cm->callBack([&](ZRMCallManagerDelegate& d) {
      d.onAppCommandReceived(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), from);
    });
  }
  // A frame: an opened menu lays its entries out when it is polished.
  void settle() const { win->grabWindow(); }
  void click(QQuickItem* item) const {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, centre(item));
  }
  void showTab(int index) const {
    QObject* panel = shownOne(win, "classSidePanel");
    ASSERT_NE(panel, nullptr);
    QMetaObject::invokeMethod(panel, "showTab", Q_ARG(QVariant, index));
  }
  // The members tab's row of that member.
  QQuickItem* row(int64_t uid) const {
    for (const char* kind : {"teacherRow", "assistantRow", "studentRow"})
      for (QQuickItem* r : shown(win, kind)) {
        auto* m = r->property("member").value<QLUserDataItem*>();
        if (m && m->uid() == QString::number(uid)) return r;
      }
    return nullptr;
  }
  QQuickItem* inRow(int64_t uid, const char* name) const {
    QQuickItem* r = row(uid);
    return r ? shownOne(r, name) : nullptr;
  }
  // Clicks the button that opens a menu and waits for the entry find gives;
  // the entry once the menu is laid out, null when it did not come.
  QQuickItem* openMenu(QQuickItem* button, const std::function<QQuickItem*()>& find) const {
    click(button);
    QQuickItem* e = nullptr;
    if (!qortest::waitFor([&] { return (e = find()) != nullptr; })) return nullptr;
    settle();
    return e;
  }
  // Opens the member's row menu and clicks the entry.
  void menuEntry(int64_t uid, const char* entry) const {
    QQuickItem* e = openMenu(inRow(uid, "memberMenuButton"), [&] { return shownOne(win, entry); });
    ASSERT_NE(e, nullptr) << entry;
    click(e);
  }
  // The row menu's entry whose text holds part.
  void menuEntryWith(int64_t uid, const char* entry, const QString& part) const {
    QQuickItem* e = openMenu(inRow(uid, "memberMenuButton"), [&]() -> QQuickItem* {
      for (QQuickItem* i : shown(win, entry))
        if (i->property("text").toString().contains(part)) return i;
      return nullptr;
    });
    ASSERT_NE(e, nullptr) << entry;
    click(e);
  }
  void headerEntry(const char* entry) const {
    QQuickItem* e = openMenu(shownOne(win, "memberHeaderMenuButton"), [&] { return shownOne(win, entry); });
    ASSERT_NE(e, nullptr) << entry;
    click(e);
  }
  void keep(const QString& name) const {
    QDir().mkpath(qortest::artifactsDir());
    win->grabWindow().save(qortest::artifactsDir() + "/" + name);
  }
  QLUserDataItem* member(int64_t uid) const { return cc->findCourseMemberByUid(QString::number(uid)); }
  QString text(int64_t uid, const char* name) const {
    QQuickItem* i = inRow(uid, name);
    return i ? i->property("text").toString() : QString();
  }
  bool iconOn(int64_t uid, const char* name) const {
    QQuickItem* i = inRow(uid, name);
    return i && i->property("checked").toBool();
  }
};

void addMembers(qortest::ClassScript& cls) {
  cls.addMember({kTeacher, 1, "Teacher T"});
  cls.addMember({kAnna, 2, "Anna"});
  cls.addMember({kBen, 2, "Ben"});
  cls.addMember({kDan, 2, "Dan"});
  for (int64_t u : {kTeacher, kAnna, kBen, kDan}) cls.enter(u);
}

QStringList stageOf(const Client& c) { return c.cc->getStageMemberUids(); }
QStringList uids(std::initializer_list<int64_t> list) {
  QStringList out;
  for (int64_t u : list) out << QString::number(u);
  return out;
}

// One operation of the members tab: what the teacher clicks, what the
// teacher's window shows after it, what Ben's window shows once the
// server's orders of it reached Ben.
struct Op {
  const char* name;
  std::function<void(const Client&)> click;
  std::function<bool(const Client&)> teacherSees;
  std::function<bool(const Client&)> benSees;
};

// Every operation of the tab, in the order the cases click them.
std::vector<Op> memberTabOps() {
  return {
      {"mic_off_ben", [](const Client& t) { t.click(t.inRow(kBen, "micButton")); },
       [](const Client& t) { return t.member(kBen)->micState() == 0 && t.iconOn(kBen, "micButton"); },
       [](const Client& s) {
         // Muted by the teacher: Ben's own switches are greyed.
         return s.member(kBen)->micState() == 0 && !s.cc->currentUserAllowSelfOperaMic() &&
                !s.inRow(kBen, "micButton")->property("available").toBool() &&
                !shownOne(s.win, "selfMicButton")->property("available").toBool();
       }},
      {"mic_on_ben", [](const Client& t) { t.click(t.inRow(kBen, "micButton")); },
       [](const Client& t) { return t.member(kBen)->micState() == 1 && !t.iconOn(kBen, "micButton"); },
       [](const Client& s) {
         return s.member(kBen)->micState() == 1 && s.cc->currentUserAllowSelfOperaMic() &&
                s.inRow(kBen, "micButton")->property("available").toBool();
       }},
      {"camera_off_ben", [](const Client& t) { t.click(t.inRow(kBen, "cameraButton")); },
       [](const Client& t) { return t.member(kBen)->cameraState() == 0 && t.iconOn(kBen, "cameraButton"); },
       [](const Client& s) { return s.member(kBen)->cameraState() == 0 && s.iconOn(kBen, "cameraButton"); }},
      {"paint_ben", [](const Client& t) { t.click(t.inRow(kBen, "paintButton")); },
       [](const Client& t) { return t.member(kBen)->paintAuth() && t.iconOn(kBen, "paintButton"); },
       [](const Client& s) { return s.cc->currentUserPaintAuth() && s.iconOn(kBen, "paintButton"); }},
      {"reward_ben", [](const Client& t) { t.click(t.inRow(kBen, "cupButton")); },
       [](const Client& t) { return t.text(kBen, "cupCount") == "1"; },
       [](const Client& s) { return s.text(kBen, "cupCount") == "1"; }},
      {"stage_ben", [](const Client& t) { t.menuEntry(kBen, "stageUpItem"); },
       [](const Client& t) { return stageOf(t) == uids({kBen}) && t.member(kBen)->isOnStage(); },
       [](const Client& s) { return stageOf(s) == uids({kBen}) && s.member(kBen)->isOnStage(); }},
      {"stage_anna", [](const Client& t) { t.menuEntry(kAnna, "stageUpItem"); },
       [](const Client& t) { return stageOf(t) == uids({kBen, kAnna}); },
       [](const Client& s) { return stageOf(s) == uids({kBen, kAnna}); }},
      {"anna_speaker", [](const Client& t) { t.menuEntry(kAnna, "speakerItem"); },
       [](const Client& t) { return stageOf(t) == uids({kAnna, kBen}); },
       [](const Client& s) { return stageOf(s) == uids({kAnna, kBen}); }},
      // Dan takes Ben's place on the stage.
      {"exchange_dan_ben", [](const Client& t) { t.menuEntryWith(kDan, "exchangeItem", "Ben"); },
       [](const Client& t) { return stageOf(t) == uids({kAnna, kDan}) && !t.member(kBen)->isOnStage(); },
       [](const Client& s) { return stageOf(s) == uids({kAnna, kDan}) && !s.member(kBen)->isOnStage(); }},
      // The server pages the stage; the speaker Anna stays in front.
      {"next_stage", [](const Client& t) { t.headerEntry("nextStageItem"); },
       [](const Client& t) { return stageOf(t) == uids({kAnna, kDan}); },
       [](const Client& s) { return stageOf(s) == uids({kAnna, kDan}); }},
      {"carousel_on", [](const Client& t) { t.headerEntry("carouselItem"); },
       [](const Client& t) { return t.cc->courseDataItem()->carouselSwitch(); },
       [](const Client& s) {
         return s.cc->courseDataItem()->carouselSwitch() &&
                s.cc->courseDataItem()->carouselStartUid() == QString::number(kTeacher);
       }},
      {"carousel_off", [](const Client& t) { t.headerEntry("carouselItem"); },
       [](const Client& t) { return !t.cc->courseDataItem()->carouselSwitch(); },
       [](const Client& s) { return !s.cc->courseDataItem()->carouselSwitch(); }},
      {"cancel_all_paint", [](const Client& t) { t.headerEntry("cancelAllPaintItem"); },
       [](const Client& t) { return !t.member(kBen)->paintAuth() && !t.iconOn(kBen, "paintButton"); },
       [](const Client& s) { return !s.cc->currentUserPaintAuth(); }},
      {"mute_all", [](const Client& t) { t.headerEntry("muteAllItem"); },
       [](const Client& t) { return t.cc->allMuted() && t.member(kAnna)->micState() == 0 && t.member(kBen)->micState() == 0; },
       [](const Client& s) {
         return s.cc->allMuted() && s.member(kBen)->micState() == 0 &&
                !shownOne(s.win, "selfMicButton")->property("available").toBool();
       }},
      {"unmute_all", [](const Client& t) { t.headerEntry("muteAllItem"); },
       [](const Client& t) { return !t.cc->allMuted(); },
       [](const Client& s) {
         return !s.cc->allMuted() && shownOne(s.win, "selfMicButton")->property("available").toBool();
       }},
      {"assistant_dan", [](const Client& t) { t.menuEntry(kDan, "assistantItem"); },
       [](const Client& t) {
         return t.cc->assistantDataItem() == t.member(kDan) && t.text(kDan, "roleBadgeText") == QObject::tr("助教");
       },
       [](const Client& s) {
         return s.cc->assistantDataItem() == s.member(kDan) && s.row(kDan) &&
                s.row(kDan)->objectName() == "assistantRow";
       }},
      {"remove_ben",
       [](const Client& t) {
         t.menuEntry(kBen, "removeItem");
         QQuickItem* accept = nullptr;
         ASSERT_TRUE(qortest::waitFor([&] { return (accept = shownOne(t.win, "removeDialogAccept")) != nullptr; }));
         t.settle();
         t.click(accept);
       },
       [](const Client& t) { return !t.member(kBen)->isOnStage() && shownOne(t.win, "removeDialogAccept") == nullptr; },
       // Ben's own client leaves the call.
       [](const Client& s) { return s.cm->count("hangup") == 1; }},
  };
}

TEST(MemberTab, EveryOperationReachesTheTeacherAndTheStudent) {
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;

  const std::vector<Op> ops = memberTabOps();

  // ---- The teacher clicks; the server's orders come back and are kept.
  std::mutex mu;
  size_t current = 0;
  std::vector<std::vector<qortest::ClassScript::Signal>> orders(ops.size());
  {
    Client teacher;
    qortest::ClassScript cls(server(), kSession, kClassNum);
    addMembers(cls);
    cls.onSignal([&](const qortest::ClassScript::Signal& s) {
      {
        std::lock_guard<std::mutex> g(mu);
        orders[current].push_back(s);
      }
      teacher.deliver(s);
    });
    ASSERT_TRUE(teacher.join(kTeacher, "teacher"));
    ASSERT_EQ(teacher.cc->currentUserRole(), QLUserDataItem::ROLE_TEACHER);
    teacher.showTab(0);
    ASSERT_TRUE(qortest::waitFor([&] { return teacher.row(kBen) != nullptr && teacher.row(kDan) != nullptr; }));
    // The two menus, open.
    for (const auto& open : {std::make_pair("memberMenuButton", "member_tab_row_menu.png"),
                             std::make_pair("memberHeaderMenuButton", "member_tab_header_menu.png")}) {
      QQuickItem* button = std::string(open.first) == "memberMenuButton" ? teacher.inRow(kBen, open.first)
                                                                        : shownOne(teacher.win, open.first);
      ASSERT_NE(teacher.openMenu(button, [&] {
        QQuickItem* e = shownOne(teacher.win, "statsItem");
        return e ? e : shownOne(teacher.win, "muteAllItem");
      }), nullptr);
      teacher.keep(open.second);
      // A press beside the menu closes it.
      QTest::mouseClick(teacher.win, Qt::LeftButton, Qt::NoModifier, QPoint(1100, 650));
      ASSERT_TRUE(qortest::waitFor([&] { return !shownOne(teacher.win, "statsItem") && !shownOne(teacher.win, "muteAllItem"); }));
    }
    for (size_t i = 0; i < ops.size(); ++i) {
      SCOPED_TRACE(ops[i].name);
      {
        std::lock_guard<std::mutex> g(mu);
        current = i;
      }
      ops[i].click(teacher);
      EXPECT_TRUE(qortest::waitFor([&] { return ops[i].teacherSees(teacher); }));
      EXPECT_TRUE(qortest::waitFor([&] {
        std::lock_guard<std::mutex> g(mu);
        return !orders[i].empty();
      })) << "no order from the server";
      // Orders of this operation that overtook the click settle first.
      qortest::drainEvents();
      teacher.keep(QString("member_tab_%1_%2_teacher.png").arg(i, 2, 10, QChar('0')).arg(ops[i].name));
    }
    cls.onSignal(nullptr);
  }

  // ---- Ben's client gets the same orders, operation by operation.
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  qortest::ClassScript cls(server(), kSession, kClassNum);
  addMembers(cls);
  Client ben;
  ASSERT_TRUE(ben.join(kBen, "student"));
  ASSERT_EQ(ben.cc->currentUserRole(), QLUserDataItem::ROLE_STUDENT);
  ben.showTab(0);
  ASSERT_TRUE(qortest::waitFor([&] { return ben.row(kBen) != nullptr; }));
  // The student has no class-wide menu and no teacher's entries.
  EXPECT_EQ(shownOne(ben.win, "memberHeaderMenuButton"), nullptr);
  EXPECT_FALSE(ben.inRow(kAnna, "micButton")->property("available").toBool());
  EXPECT_NE(ben.inRow(kAnna, "micButton")->property("tip").toString(), "");
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(ops[i].name);
    for (const auto& s : orders[i]) ben.deliver(s);
    EXPECT_TRUE(qortest::waitFor([&] { return ops[i].benSees(ben); }));
    ben.keep(QString("member_tab_%1_%2_student.png").arg(i, 2, 10, QChar('0')).arg(ops[i].name));
  }
}

// Ben's class window in a program of its own (qorlen_member_window) on
// this program's application server: the server's orders for him go to its
// input as they come, and it answers with what its window shows.
class StudentProgram {
 public:
  explicit StudentProgram(const QString& log) {
    proc_.setProgram(QStringLiteral(QORLEN_MEMBER_WINDOW));
    QStringList args;
    for (int64_t v : {kBen, kSession, kTeacher, kTeacher, kAnna, kBen, kDan}) args << QString::number(v);
    proc_.setArguments(args);
    proc_.setStandardErrorFile(log);
    proc_.start();
  }
  ~StudentProgram() {
    if (proc_.state() == QProcess::NotRunning) return;
    proc_.write("quit\n");
    proc_.closeWriteChannel();
    if (!proc_.waitForFinished(20000)) {
      proc_.kill();
      proc_.waitForFinished(5000);
    }
  }
  StudentProgram(const StudentProgram&) = delete;
  StudentProgram& operator=(const StudentProgram&) = delete;

  // Any thread: a server order for Ben, written on the next flush.
  void queue(const qortest::ClassScript::Signal& s) {
    const std::string text = json{{"event", s.event}, {"info", s.info}}.dump();
    std::lock_guard<std::mutex> g(mu_);
    out_ += "signal " + QByteArray::fromStdString(text).toHex() + "\n";
  }
  // The GUI thread: the orders queued so far go out.
  void flush() {
    QByteArray text;
    {
      std::lock_guard<std::mutex> g(mu_);
      text.swap(out_);
    }
    if (!text.isEmpty()) proc_.write(text);
  }
  // The next reply line; "" when none came in time or the program ended.
  std::string next(int ms = 60000) {
    qortest::waitFor([&] {
      flush();
      return proc_.canReadLine() || proc_.state() == QProcess::NotRunning;
    }, ms);
    return proc_.canReadLine() ? proc_.readLine().trimmed().toStdString() : std::string();
  }
  std::string ask(const std::string& line) {
    flush();
    proc_.write(QByteArray::fromStdString(line + "\n"));
    return next();
  }
  // What Ben's window shows; empty when it did not answer.
  QJsonObject state() {
    const std::string r = ask("state");
    const std::string head = "ok state ";
    if (r.rfind(head, 0) != 0) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.substr(head.size()))).object();
  }

 private:
  QProcess proc_;
  std::mutex mu_;
  QByteArray out_;
};

// The main rows of the table with two programs at once: the teacher's
// window here, Ben's in its own program, both on the one application
// server, whose orders reach both as they come. Each click shows on both
// windows within the wait; both are kept as screenshots.
TEST(MemberTab, MainOperationsReachTheStudentsOwnProgram) {
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  qortest::ClassScript cls(server(), kSession, kClassNum);
  addMembers(cls);
  QDir().mkpath(qortest::artifactsDir());
  StudentProgram ben(qortest::artifactsDir() + "/member_tab_two_programs_student.log");
  ASSERT_EQ(ben.next(120000), "ok ready") << "see member_tab_two_programs_student.log";

  // What Ben's window shows after each row.
  using Seen = std::function<bool(const QJsonObject&)>;
  const std::map<std::string, Seen> benSees = {
      {"mic_off_ben",
       [](const QJsonObject& o) {
         return o["mic"].toInt() == 0 && !o["mayOperateMic"].toBool() && !o["rowMicAvailable"].toBool() &&
                !o["selfMicAvailable"].toBool();
       }},
      {"paint_ben", [](const QJsonObject& o) { return o["paint"].toBool() && o["rowPaintOn"].toBool(); }},
      {"reward_ben", [](const QJsonObject& o) { return o["rowCups"].toString() == "1"; }},
      {"stage_ben",
       [](const QJsonObject& o) {
         return o["onStage"].toBool() && o["stage"].toArray() == QJsonArray({QString::number(kBen)});
       }},
      {"remove_ben", [](const QJsonObject& o) { return o["hangups"].toInt() == 1; }},
  };
  // Before any order: Ben may switch his microphone and holds nothing.
  const QJsonObject start = ben.state();
  ASSERT_TRUE(start["row"].toBool()) << QJsonDocument(start).toJson().toStdString();
  EXPECT_TRUE(start["mayOperateMic"].toBool() && !start["paint"].toBool() && start["hangups"].toInt() == 0);

  Client teacher;
  cls.onSignal([&](const qortest::ClassScript::Signal& s) {
    teacher.deliver(s);
    ben.queue(s);
  });
  // Unhooked before the teacher's client goes, on every way out.
  struct Unhook {
    qortest::ClassScript& c;
    ~Unhook() { c.onSignal(nullptr); }
  } unhook{cls};
  ASSERT_TRUE(teacher.join(kTeacher, "teacher"));
  teacher.showTab(0);
  ASSERT_TRUE(qortest::waitFor([&] { return teacher.row(kBen) != nullptr; }));
  size_t rows = 0;
  for (const Op& op : memberTabOps()) {
    const auto seen = benSees.find(op.name);
    if (seen == benSees.end()) continue;
    SCOPED_TRACE(op.name);
    ++rows;
    op.click(teacher);
    EXPECT_TRUE(qortest::waitFor([&] { return op.teacherSees(teacher); }));
    QJsonObject last;
    EXPECT_TRUE(qortest::waitFor([&] { return seen->second(last = ben.state()); }, 20000))
        << QJsonDocument(last).toJson(QJsonDocument::Compact).toStdString();
    teacher.keep(QString("member_tab_two_programs_%1_teacher.png").arg(op.name));
    EXPECT_EQ(ben.ask("shot " + qortest::artifactsDir().toStdString() + "/member_tab_two_programs_" + op.name +
                      "_student.png"),
              "ok shot");
  }
  EXPECT_EQ(rows, benSees.size());
}

// The board entries: the teacher puts Ben on the board from his row menu
// and back to his seat, then everyone back to the seats from the header
// menu; the video orders reach Ben's client, whose own item follows.
TEST(MemberTab, BoardEntriesMoveTheMemberAndEveryoneBack) {
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  std::vector<std::string> sent;
  {
    Client teacher;
    qortest::ClassScript cls(server(), kSession, kClassNum);
    addMembers(cls);
    ASSERT_TRUE(teacher.join(kTeacher, "teacher", true));
    teacher.showTab(0);
    ASSERT_TRUE(qortest::waitFor([&] { return teacher.row(kBen) != nullptr; }));
    QLUserDataItem* b = teacher.member(kBen);
    struct Step {
      const char* name;
      std::function<void()> click;
      bool onBoard;
    };
    const Step steps[] = {
        {"board", [&] { teacher.menuEntryWith(kBen, "boardItem", QObject::tr("上黑板")); }, true},
        {"seat", [&] { teacher.menuEntryWith(kBen, "boardItem", QObject::tr("回到座位")); }, false},
        {"board_again", [&] { teacher.menuEntryWith(kBen, "boardItem", QObject::tr("上黑板")); }, true},
        {"all_back", [&] { teacher.headerEntry("allBackSeatItem"); }, false},
    };
    for (const Step& st : steps) {
      SCOPED_TRACE(st.name);
      const size_t before = teacher.cm->broadcasts().size();
      st.click();
      EXPECT_TRUE(qortest::waitFor([&] { return b->inBoard() == st.onBoard; }));
      // The order went to the class.
      ASSERT_TRUE(qortest::waitFor([&] { return teacher.cm->broadcasts().size() > before; }));
      const std::string last = teacher.cm->broadcasts().back();
      EXPECT_NE(last.find("\"rw\""), std::string::npos) << last;
      sent.push_back(last);
      qortest::drainEvents();
      teacher.keep(QString("member_tab_board_%1_teacher.png").arg(st.name));
    }
    EXPECT_EQ(teacher.cc->inBoardMemCount(), 0);
  }

  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  Client ben;
  qortest::ClassScript cls(server(), kSession, kClassNum);
  addMembers(cls);
  ASSERT_TRUE(ben.join(kBen, "student", true));
  QLUserDataItem* self = ben.cc->currentUserDataItem();
  const bool expected[] = {true, false, true, false};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    // Sent now: a position older than the member's join is not taken (the
    // late joiner asks for the board as it is instead).
    json order = json::parse(sent[i]);
    if (order.contains("remote") && order["remote"].is_object())
      order["remote"]["st"] = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()) + 1000;
    ben.deliverCommand(order.dump(), kTeacher);
    EXPECT_TRUE(qortest::waitFor([&] { return self->inBoard() == expected[i]; }));
  }
  ben.keep("member_tab_board_student.png");
}

// The search field filters the students; a blank key shows them all again.
TEST(MemberTab, SearchFiltersTheStudents) {
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  qortest::ClassScript cls(server(), kSession, kClassNum);
  addMembers(cls);
  Client teacher;
  ASSERT_TRUE(teacher.join(kTeacher, "teacher"));
  teacher.showTab(0);
  auto names = [&] {
    QStringList out;
    for (QQuickItem* r : shown(teacher.win, "studentRow")) out << r->property("member").value<QLUserDataItem*>()->name();
    return out;
  };
  ASSERT_TRUE(qortest::waitFor([&] { return names() == QStringList({"Anna", "Ben", "Dan"}); })) << names().join(",").toStdString();
  QQuickItem* field = shownOne(teacher.win, "memberSearchInput");
  ASSERT_NE(field, nullptr);
  teacher.click(field);
  struct Case {
    const char* typed;
    QStringList rows;
    bool noMatchShown;
  };
  const Case cases[] = {{"an", {"Anna", "Dan"}, false}, {"AN", {"Anna", "Dan"}, false}, {"zz", {}, true}, {" ", {"Anna", "Ben", "Dan"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    field->setProperty("text", QString());
    for (const char* k = c.typed; *k; ++k) QTest::keyClick(teacher.win, *k);
    EXPECT_TRUE(qortest::waitFor([&] { return names() == c.rows; })) << names().join(",").toStdString();
    EXPECT_EQ(shownOne(teacher.win, "noStudentMatch") != nullptr, c.noMatchShown);
    // The teacher's own row stays.
    EXPECT_NE(teacher.row(kTeacher), nullptr);
    if (std::string(c.typed) == "an") teacher.keep("member_tab_search.png");
  }
}

// Hands: Ben raises its hand from its bottom bar; the teacher's hands tab
// shows it with "on stage" and "lower"; Ben lowers it again from its bar.
TEST(MemberTab, HandsRaisedLoweredAndBroughtOnStage) {
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  std::vector<std::string> benSent;
  {
    qortest::ClassScript cls(server(), kSession, kClassNum);
    addMembers(cls);
    Client ben;
    ASSERT_TRUE(ben.join(kBen, "student"));
    QQuickItem* hand = shownOne(ben.win, "handButton");
    ASSERT_NE(hand, nullptr);
    ben.showTab(0);
    for (bool up : {true, false, true}) {
      ben.click(hand);
      ASSERT_TRUE(qortest::waitFor([&] { return ben.cc->currentUserDataItem()->handup() == up; }));
      // The own row shows the hand while it is up.
      EXPECT_TRUE(qortest::waitFor([&] { return (ben.inRow(kBen, "handIcon") != nullptr) == up; }));
      if (up && benSent.empty()) ben.keep("member_tab_hand_raised_student.png");
      ASSERT_EQ(ben.cm->broadcasts().size(), benSent.size() + 1);
      benSent.push_back(ben.cm->broadcasts().back());
    }
    // Lowering others' hands is the teacher's and the assistant's: a
    // student's call changes nothing.
    ben.cc->lowerStudentHand(QString::number(kBen));
    EXPECT_TRUE(ben.cc->currentUserDataItem()->handup());
    // A student's hands tab has no actions.
    ben.showTab(2);
    ASSERT_TRUE(qortest::waitFor([&] { return shownOne(ben.win, "handupRow") != nullptr; }));
    EXPECT_EQ(shownOne(ben.win, "handupStageButton"), nullptr);
  }

  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  Client teacher;
  qortest::ClassScript cls(server(), kSession, kClassNum);
  addMembers(cls);
  cls.onSignal([&](const qortest::ClassScript::Signal& s) { teacher.deliver(s); });
  ASSERT_TRUE(teacher.join(kTeacher, "teacher"));
  teacher.showTab(2);
  QLUserDataItem* b = teacher.member(kBen);
  // Raised: a row with its two actions.
  teacher.deliverCommand(benSent[0], kBen);
  ASSERT_TRUE(qortest::waitFor([&] { return shownOne(teacher.win, "handupRow") != nullptr; }));
  EXPECT_EQ(teacher.cc->handupStuCount(), 1);
  teacher.keep("member_tab_hands_teacher.png");
  // On stage: the server's stage order marks Ben, the button says so.
  teacher.click(shownOne(teacher.win, "handupStageButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return b->isOnStage(); }));
  EXPECT_TRUE(qortest::waitFor([&] { return !shownOne(teacher.win, "handupStageButton")->isEnabled(); }));
  // Lowered by Ben: the row leaves.
  teacher.deliverCommand(benSent[1], kBen);
  ASSERT_TRUE(qortest::waitFor([&] { return shownOne(teacher.win, "handupRow") == nullptr; }));
  // Raised again, lowered by the teacher.
  teacher.deliverCommand(benSent[2], kBen);
  ASSERT_TRUE(qortest::waitFor([&] { return shownOne(teacher.win, "handupRow") != nullptr; }));
  teacher.click(shownOne(teacher.win, "handupLowerButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return shownOne(teacher.win, "handupRow") == nullptr && !b->handup(); }));
  EXPECT_NE(shownOne(teacher.win, "handupListEmpty"), nullptr);
}

// A student muted by the teacher clicks its own microphone: nothing is
// asked of the server and the microphone stays off, in the members tab and
// on the bottom bar alike.
TEST(MemberTab, MutedStudentCannotSwitchItsMicrophoneBackOn) {
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  qortest::ClassScript cls(server(), kSession, kClassNum);
  addMembers(cls);
  Client ben;
  ASSERT_TRUE(ben.join(kBen, "student"));
  ben.showTab(0);
  ASSERT_TRUE(qortest::waitFor([&] { return ben.inRow(kBen, "micButton") != nullptr; }));
  ben.deliver({1, json{{"changedMembers", json::array({kBen})}, {"banned", true}, {"opsAll", false}, {"allowSelfOpen", false}}});
  ASSERT_TRUE(qortest::waitFor([&] { return ben.member(kBen)->micState() == 0; }));
  for (const char* button : {"selfMicButton", "micButton"}) {
    SCOPED_TRACE(button);
    QQuickItem* b = std::string(button) == "micButton" ? ben.inRow(kBen, button) : shownOne(ben.win, button);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(qortest::waitFor([&] { return !b->property("available").toBool(); }));
    EXPECT_EQ(b->property("tip").toString(), QCoreApplication::translate(std::string(button) == "micButton" ? "QLMemberRow" : "QLClassBottomBar", "麦克风由老师控制"));
    ben.click(b);
    qortest::runEventsFor(200);
    EXPECT_EQ(server().countFor(kDevice), 0);
    EXPECT_EQ(ben.member(kBen)->micState(), 0);
  }
  ben.keep("member_tab_muted_student.png");
  // Let go by the teacher: one click switches it on.
  ben.deliver({1, json{{"changedMembers", json::array({kBen})}, {"banned", true}, {"opsAll", false}, {"allowSelfOpen", true}}});
  QQuickItem* own = shownOne(ben.win, "selfMicButton");
  ASSERT_TRUE(qortest::waitFor([&] { return own->property("available").toBool(); }));
  ben.click(own);
  ASSERT_TRUE(qortest::waitFor([&] { return server().countFor(kDevice) == 1 && ben.member(kBen)->micState() == 1; }));
}

// The call statistics of a member open from its row menu and follow the
// reports.
TEST(MemberTab, CallStatisticsPanelShowsTheFigures) {
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  qortest::ClassScript cls(server(), kSession, kClassNum);
  addMembers(cls);
  Client ben;
  ASSERT_TRUE(ben.join(kBen, "student"));
  ben.showTab(0);
  ASSERT_TRUE(qortest::waitFor([&] { return ben.row(kAnna) != nullptr; }));
  ben.menuEntry(kAnna, "statsItem");
  QQuickItem* title = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] { return (title = shownOne(ben.win, "memberStatsTitle")) != nullptr; }));
  EXPECT_NE(title->property("text").toString().indexOf("Anna"), -1);
  auto shownText = [&](const char* name) {
    QQuickItem* i = shownOne(ben.win, name);
    return i ? i->property("text").toString() : QString("(none)");
  };
  // No report yet: dashes.
  EXPECT_EQ(shownText("statsRtt"), "--");
  EXPECT_EQ(shownText("statsFps"), "--");
  QLCallStatusDataItem* stats = ben.cc->callStatusDataItem();
  stats->setRtt(1500);
  stats->setLossRateUp(3);
  stats->setLossRateDown(7);
  stats->setBandwidthUp(12345);
  stats->setBandwidthDown(800);
  struct Want {
    const char* name;
    const char* text;
  };
  const Want wants[] = {{"statsRtt", "1.5s"},
                        {"statsLossUp", "3%"},
                        {"statsLossDown", "7%"},
                        {"statsBandwidthUp", ">12.3Mbps"},
                        {"statsBandwidthDown", "800Kbps"}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    EXPECT_TRUE(qortest::waitFor([&] { return shownText(w.name) == w.text; })) << shownText(w.name).toStdString();
  }
  ben.keep("member_tab_call_stats.png");
}

// Every text in an item's visible tree, and whether it was cut.
void texts(QQuickItem* item, QStringList& all, QStringList& cut) {
  if (!item->isVisible() || item->width() <= 0) return;
  if (item->inherits("QQuickText")) {
    const QString t = item->property("text").toString();
    if (!t.isEmpty()) {
      all << t;
      if (item->property("truncated").toBool()) cut << t;
    }
  }
  for (QQuickItem* c : item->childItems()) texts(c, all, cut);
}
bool hasChinese(const QString& t) {
  for (QChar ch : t)
    if (ch.unicode() >= 0x4e00 && ch.unicode() <= 0x9fff) return true;
  return false;
}

// In English the tab, both menus and the statistics panel are translated
// and no entry is cut.
TEST(MemberTab, EnglishTextsAreTranslatedAndFit) {
  apitest::freshCase();
  server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  QLSettings::instance()->setAutoLanguage(false);
  QLSettings::instance()->setLanguageType(1);
  struct Chinese {
    ~Chinese() { QLSettings::instance()->setLanguageType(0); }
  } chineseAtEnd;
  Client teacher;
  qortest::ClassScript cls(server(), kSession, kClassNum);
  addMembers(cls);
  ASSERT_TRUE(teacher.join(kTeacher, "teacher"));
  teacher.showTab(0);
  ASSERT_TRUE(qortest::waitFor([&] { return teacher.row(kBen) != nullptr; }));
  QQuickItem* panel = shownOne(teacher.win, "classMemberList");
  ASSERT_NE(panel, nullptr);
  struct Open {
    const char* name;
    std::function<void()> open;
    const char* entry;  // shown once it is open
  };
  const Open opens[] = {
      {"tab", [] {}, "memberSearch"},
      {"header_menu", [&] { teacher.click(shownOne(teacher.win, "memberHeaderMenuButton")); }, "carouselItem"},
      {"row_menu", [&] { teacher.click(teacher.inRow(kBen, "memberMenuButton")); }, "removeItem"},
      {"stats", [&] { teacher.menuEntry(kBen, "statsItem"); }, "memberStatsTitle"},
  };
  for (const Open& o : opens) {
    SCOPED_TRACE(o.name);
    o.open();
    QQuickItem* entry = nullptr;
    ASSERT_TRUE(qortest::waitFor([&] { return (entry = shownOne(teacher.win, o.entry)) != nullptr; }));
    teacher.settle();
    // The open popup's texts, or the tab's.
    QQuickItem* root = panel;
    for (QQuickItem* p = entry; p; p = p->parentItem())
      if (p->inherits("QQuickPopupItem")) root = p;
    QStringList all, cut, chinese;
    texts(root, all, cut);
    for (const QString& t : all)
      if (hasChinese(t)) chinese << t;
    EXPECT_GE(all.size(), 3) << all.join("|").toStdString();
    EXPECT_TRUE(cut.isEmpty()) << cut.join("|").toStdString();
    EXPECT_TRUE(chinese.isEmpty()) << chinese.join("|").toStdString();
    teacher.keep(QString("member_tab_%1_en.png").arg(o.name));
    if (root != panel) {
      QTest::mouseClick(teacher.win, Qt::LeftButton, Qt::NoModifier, QPoint(1100, 650));
      ASSERT_TRUE(qortest::waitFor([&] { return shownOne(teacher.win, o.entry) == nullptr; }));
    }
  }
}

}  // namespace membertab
