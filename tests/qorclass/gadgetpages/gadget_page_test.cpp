// The web class tools with real pages: the client's tool windows (QML, the
// web engine, the web channel object "webEngineView") showing the stand-in
// tool pages of tests/support/gadget_pages, a teacher's and a student's
// view model joined by an in-process app-command bus.
#include <gmock/gmock.h>

#include <dlfcn.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QElapsedTimer>
#include <QApplication>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegExp>
#include <QTest>
#include <QTcpServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <QtWebEngine/qtwebengineglobal.h>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <map>

#include "QtAV/QmlAVPlayer.h"
#include "QtAV/QmlVideoOutput.h"
#include "qorclass/QLAppController.h"
#include "qorclass/QLAudioQMLFilter.h"
#include "qorclass/QLCWebEngineView.h"
#include "qorclass/TextInputFilter.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "qorclass/viewmodels/WebNativeCallerViewModel.h"
#include "qorclass/viewmodels/gadget_rig.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/call_manager_fake.h"
#include "support/qt/external_audio_fake.h"
#include "support/test_paths.h"
#include "zrmkit/audio/HXExternalAudioStream.h"
#include "support/qt/colour_clip.h"
#include "support/qt/x_screen.h"

namespace {

using gadgettest::Rig;

// Whether the web engine of this run trusts the test CA (see main).
bool gWebEngineTrustsTestCa = false;
using json = nlohmann::json;

bool gpWaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The call's external audio as the music filter feeds it.
using ToneStream = hxtest::RecordingAudioStream;
using ToneCallManager = hxtest::AudioStreamCallManager;

// Receives what a page script returned.
class ScriptResult : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void take(const QVariant& v) {
    value = v;
    done = true;
  }
  QVariant value;
  bool done = false;
};

// Broadcast frames of one client go to the other client's registry on a
// thread of their own, as the media library delivers them.
class PageBus : public gadgettest::FrameSink {
 public:
  PageBus(std::shared_ptr<QLWebNativeCallerManager> to, int64_t from) : to_(std::move(to)), from_(from) {}
  void broadcastCustomData(const std::vector<uint8_t>& d) override {
    gadgettest::FrameSink::broadcastCustomData(d);
    auto to = to_;
    const int64_t from = from_;
    std::thread([to, d, from] { to->onAppCommandReceived(d.data(), static_cast<int>(d.size()), from); }).join();
  }

 private:
  std::shared_ptr<QLWebNativeCallerManager> to_;
  int64_t from_;
};

// The server's web pages on loopback over plain HTTP (the web engine has no
// trust in the test CA): "/edu_h5/" is the stand-in page of every route, its
// channel script is Qt's own; "/pages/<n>.png" are courseware pages of one
// colour each. Answers on the GUI thread, one request per connection.
class PageServer : public QObject {
 public:
  PageServer() {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
    server_.listen(QHostAddress::LocalHost);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  bool listening() const { return server_.isListening(); }
  static QColor pageColour(int n) { return n == 1 ? QColor("#00acc1") : QColor("#f4511e"); }
  QStringList paths;
  // "/edu_h5/" is the class chat page of the stand-in (tests/support/chat_page).
  bool chat = false;

 private:
  static QByteArray file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void answer(QTcpSocket* s) {
    QByteArray& in = pending_[s];
    in += s->readAll();
    if (!in.contains("\r\n\r\n")) return;
    const QList<QByteArray> line = in.left(in.indexOf("\r\n")).split(' ');
    pending_.remove(s);
    const QString path = line.size() > 1 ? QString::fromLatin1(line[1]).section('?', 0, 0) : QString();
    paths << path;
    QByteArray body, type = "text/html; charset=utf-8";
    const QString pages = QStringLiteral(QORLEN_GADGET_PAGES);
    const QString chatPage = QStringLiteral(QORLEN_CHAT_PAGE);
    if (chat && (path == "/edu_h5/" || path == "/edu_h5/index.html")) {
      body = file(chatPage + "/index.html");
    } else if (chat && path == "/edu_h5/chat.js") {
      body = file(chatPage + "/chat.js");
      type = "application/javascript";
    } else if (chat && path == "/edu_h5/chat.css") {
      body = file(chatPage + "/chat.css");
      type = "text/css";
    } else if (path == "/edu_h5/" || path == "/edu_h5/index.html") {
      body = file(pages + "/edu_h5/index.html");
    } else if (path == "/edu_h5/qwebchannel.js") {
      body = file(":/qtwebchannel/qwebchannel.js");
      type = "application/javascript";
    } else if (path == "/edu_h5/gadget.js") {
      body = file(pages + "/gadget.js");
      type = "application/javascript";
    } else if (path == "/pages/1.png" || path == "/pages/2.png") {
      QImage img(320, 200, QImage::Format_RGB32);
      img.fill(pageColour(path == "/pages/1.png" ? 1 : 2));
      QBuffer buf(&body);
      buf.open(QIODevice::WriteOnly);
      img.save(&buf, "PNG");
      type = "image/png";
    }
    const QByteArray status = body.isEmpty() ? "404 Not Found" : "200 OK";
    s->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
             QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    s->disconnectFromHost();
  }
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> pending_;
};

class GadgetPages : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.globalObject().setProperty("probe", engine_.newQObject(&result_));
    QQmlEngine::setObjectOwnership(&result_, QQmlEngine::CppOwnership);
  }
  void TearDown() override {
    for (QObject* o : hosts_) delete o;
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->objectName() == "gadgetWindow" || w->objectName() == "coursewareWindow") delete w;
  }

  // A tool host of the class window serving one view model.
  QObject* host(WebNativeProtocolViewModel& vm) {
    auto* ctx = new QQmlContext(engine_.rootContext());
    ctx->setContextProperty("webNativeProtocolViewModel", &vm);
    QQmlComponent c(&engine_, QUrl::fromLocalFile(QORLEN_QML_DIR "/QLTool/QLGadgetHost.qml"));
    QObject* h = c.create(ctx);
    EXPECT_NE(h, nullptr) << c.errorString().toStdString();
    if (h) ctx->setParent(h);
    hosts_.push_back(h);
    return h;
  }

  QQuickWindow* gadgetWindow(WebNativeProtocolViewModel& vm, int type) {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      if (w->objectName() != "gadgetWindow" || w->property("toolType").toInt() != type) continue;
      if (w->property("tools").value<QObject*>() == &vm) return qobject_cast<QQuickWindow*>(w);
    }
    return nullptr;
  }

  QVariant run(QQuickWindow* w, const QString& script) { return runIn(w->property("view").value<QObject*>(), script); }
  QVariant runIn(QObject* view, const QString& script) {
    result_.done = false;
    const QJSValue cb = engine_.evaluate("(function (r) { probe.take(r); })");
    QMetaObject::invokeMethod(view, "runJavaScript", Q_ARG(QString, script), Q_ARG(QJSValue, cb));
    if (!gpWaitFor([this] { return result_.done; }, 20000)) return QVariant();
    return result_.value;
  }

  bool pageReady(QQuickWindow* w) {
    return gpWaitFor([&] { return run(w, "window.bridgeReady === true").toBool(); }, 60000);
  }

  QStringList texts(QQuickWindow* w) {
    QStringList out;
    const json list = json::parse(run(w, "window.logTexts()").toString().toStdString(), nullptr, false);
    if (list.is_array())
      for (const auto& t : list) out << QString::fromStdString(t.get<std::string>());
    return out;
  }

  QQmlEngine engine_;
  ScriptResult result_;
  std::vector<QObject*> hosts_;
};

TEST_F(GadgetPages, PeerTextReachesTheListenerPageUnchangedAndRunsNothing) {
  Rig student(2);
  student.appDir = QStringLiteral(QORLEN_GADGET_PAGES);
  QObject* h = host(student.vm);
  ASSERT_NE(h, nullptr);
  student.vm.receiveTeacherData(R"({"c":"cd","a":"st","wid":8889})", Rig::kTeacher);  // opens the listener
  QQuickWindow* w = nullptr;
  ASSERT_TRUE(gpWaitFor([&] { return (w = gadgetWindow(student.vm, 1)) != nullptr; }, 5000));
  ASSERT_TRUE(pageReady(w));

  const QString peer = QString::fromUtf8(R"({"a":"sy","c":"cd","p":{"t":"it's \\ ');window.ran=true;//</script>)") +
                       QChar(0x2028) + QChar(0x2029) + QString::fromUtf8(R"(😀"}})");
  student.vm.receiveTeacherData(peer, Rig::kTeacher);
  ASSERT_TRUE(gpWaitFor([&] { return texts(w).size() == 1; }, 20000));
  EXPECT_EQ(texts(w).at(0), peer);  // byte for byte
  EXPECT_FALSE(run(w, "window.ran").toBool());
  // A page of another tool gets nothing: the countdown bit only.
  student.vm.receiveTeacherData(R"({"c":"mq","a":"sy"})", Rig::kTeacher);
  QCoreApplication::processEvents();
  EXPECT_EQ(texts(w).size(), 1);
}

TEST_F(GadgetPages, TeachersCountdownMessageReachesTheStudentsPage) {
  Rig teacher(1);
  Rig student(2);
  teacher.appDir = student.appDir = QStringLiteral(QORLEN_GADGET_PAGES);
  auto bus = std::make_shared<PageBus>(student.registry, Rig::kTeacher);
  QLWebNativeProtocol::setCallManagerSource([bus] { return bus; });
  student.vm.starStudentToolCaller();
  QObject* th = host(teacher.vm);
  host(student.vm);
  ASSERT_NE(th, nullptr);

  // The teacher starts the countdown; its page announces the start to the class.
  QMetaObject::invokeMethod(th, "openTool", Q_ARG(QVariant, 1));
  QQuickWindow* tw = gadgetWindow(teacher.vm, 1);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(pageReady(tw));
  run(tw, R"(window.testSend('{"c":"cd","a":"st","b":1,"wid":8889,"p":{"left":60}}'))");
  QQuickWindow* sw = nullptr;
  ASSERT_TRUE(gpWaitFor([&] { return (sw = gadgetWindow(student.vm, 1)) != nullptr; }, 20000));
  ASSERT_TRUE(pageReady(sw));
  // The student's page starts from the teacher's message in its address.
  EXPECT_TRUE(run(sw, "decodeURIComponent(location.search).indexOf('\"left\":60') >= 0").toBool());

  run(tw, R"(window.testSend('{"c":"cd","a":"sy","b":1,"wid":8889,"p":{"left":42}}'))");
  ASSERT_TRUE(gpWaitFor([&] { return !texts(sw).isEmpty(); }, 20000));
  const json got = json::parse(texts(sw).at(0).toStdString(), nullptr, false);
  EXPECT_EQ(got["p"]["left"], 42);
  EXPECT_EQ(got["remote"]["uid"], "1201");
  EXPECT_TRUE(got.contains("local"));
  EXPECT_TRUE(texts(tw).isEmpty());  // the sender's own page gets nothing back

  // What a person sees: the open countdown shows its page.
  sw->setPosition(100, 100);
  sw->raise();
  QImage screen;
  const QPoint centre(100 + sw->width() / 2, 100 + sw->height() / 2);
  ASSERT_TRUE(gpWaitFor([&] {
    screen = qortest::grabXScreen();
    return !screen.isNull() && screen.pixel(centre) == qRgb(0x2e, 0x7d, 0x32);
  }, 20000)) << std::hex << (screen.isNull() ? 0 : screen.pixel(centre));
  const QByteArray artefacts = qgetenv("QORLEN_TEST_ARTIFACTS");
  if (!artefacts.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(artefacts));
    screen.save(QString::fromLocal8Bit(artefacts) + "/gadget_countdown_student.png");
  }
}

// A tool page sent to another origin does not get there (the foreign server
// sees no request) and the view can still go to the server's own page,
// whose message reaches the class.
TEST_F(GadgetPages, ToolViewRefusesForeignOrigins) {
  PageServer server, foreign;
  ASSERT_TRUE(server.listening() && foreign.listening());
  Rig teacher(1);
  teacher.appDir = QStringLiteral(QORLEN_GADGET_PAGES);
  teacher.serverBase = server.base();
  QObject* th = host(teacher.vm);
  ASSERT_NE(th, nullptr);
  QMetaObject::invokeMethod(th, "openTool", Q_ARG(QVariant, 1));
  QQuickWindow* tw = gadgetWindow(teacher.vm, 1);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(pageReady(tw));
  run(tw, QStringLiteral("location.href = '%1/edu_h5/'").arg(foreign.base()));
  // Navigations are decided in order: once the allowed one has loaded, the
  // foreign one was refused before it.
  run(tw, QStringLiteral("location.href = '%1/edu_h5/'").arg(server.base()));
  ASSERT_TRUE(gpWaitFor([&] {
    return run(tw, QStringLiteral("location.href.indexOf('%1') === 0 && window.bridgeReady === true").arg(server.base()))
        .toBool();
  }, 60000));
  EXPECT_TRUE(foreign.paths.isEmpty()) << foreign.paths.join(' ').toStdString();
  run(tw, R"(window.testSend('{"c":"mq","a":"sd","b":1}'))");
  EXPECT_TRUE(gpWaitFor([&] { return teacher.sink->frames().size() == 1; }, 20000));
}

// The teacher's cloud-storage page under "/edu_h5/" opens courseware: the
// class gets the opening with the window's place, and the courseware window
// shows the page pictures the page named, turning pages on the class's
// page changes.
TEST_F(GadgetPages, CloudStoragePageOpensTheCoursewareWindow) {
  PageServer web;
  ASSERT_TRUE(web.listening());
  Rig teacher(1);
  teacher.paint = true;
  teacher.serverBase = web.base();
  QObject* h = host(teacher.vm);
  ASSERT_NE(h, nullptr);
  QMetaObject::invokeMethod(h, "openTool", Q_ARG(QVariant, 5));
  QQuickWindow* page = gadgetWindow(teacher.vm, 5);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(pageReady(page)) << web.paths.join(' ').toStdString();
  EXPECT_TRUE(run(page, "location.pathname === '/edu_h5/' && "
                        "document.getElementById('route').textContent.indexOf('#/cloudstorage?token=') === 0")
                  .toBool());

  const QStringList sources{web.base() + "/pages/1.png", web.base() + "/pages/2.png"};
  const json open{{"c", "cs"},
                  {"a", "ou"},
                  {"p",
                   {{"type", "pic"},
                    {"sourceId", "s41"},
                    {"sourceName", "Deck"},
                    {"sourceList", {sources[0].toStdString(), sources[1].toStdString()}}}}};
  QSignalSpy opened(&teacher.vm, &WebNativeProtocolViewModel::cloudDiskSourceListOpened);
  run(page, QString("window.testSend(%1)").arg(QString::fromStdString(json(open.dump()).dump())));
  QQuickWindow* cw = nullptr;
  ASSERT_TRUE(gpWaitFor([&] {
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->objectName() == "coursewareWindow") cw = qobject_cast<QQuickWindow*>(w);
    return cw != nullptr;
  }, 20000));
  // The map as QML gets it: the page list a list of strings.
  ASSERT_EQ(opened.size(), 1);
  const QVariant list = opened[0][0].toMap().value("sourceList");
  EXPECT_EQ(list.userType(), QMetaType::QStringList);
  EXPECT_EQ(list.toStringList(), sources);
  EXPECT_FALSE(opened[0][1].toBool());
  EXPECT_EQ(cw->property("sources").toStringList(), sources);
  EXPECT_EQ(cw->title(), "Deck");
  EXPECT_EQ(teacher.reports.size(), 1u);

  // Told to the class once placed, with the window's id and place.
  const auto frames = teacher.sink->frames();
  ASSERT_EQ(frames.size(), 1u);
  const json told = json::parse(frames[0].bytes, nullptr, false);
  EXPECT_EQ(told.value("c", ""), "cs");
  EXPECT_EQ(told.value("a", ""), "ou");
  EXPECT_EQ(told.value("wid", 0), cw->property("wid").toLongLong());
  EXPECT_EQ(told["p"].value("tWidth", 0.0), 0.6);
  EXPECT_EQ(told["p"]["sourceList"].size(), 2u);

  // What a person sees: the first page, then the second after the class's
  // page change.
  cw->setPosition(120, 80);
  cw->raise();
  const QPoint centre(120 + cw->width() / 2, 80 + cw->height() / 2 + 16);
  QImage screen;
  auto shows = [&](int n) {
    return gpWaitFor([&] {
      screen = qortest::grabXScreen();
      return !screen.isNull() && screen.pixelColor(centre) == PageServer::pageColour(n);
    }, 20000);
  };
  ASSERT_TRUE(shows(1)) << (screen.isNull() ? std::string("no screen") : screen.pixelColor(centre).name().toStdString());
  const QByteArray artefacts = qgetenv("QORLEN_TEST_ARTIFACTS");
  auto keep = [&](const char* name) {
    if (artefacts.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(artefacts));
    screen.save(QString::fromLocal8Bit(artefacts) + "/" + name);
  };
  keep("courseware_page1.png");
  emit teacher.vm.cloudstorageWinPageBeSynced(cw->property("wid").toLongLong(), 1);
  ASSERT_TRUE(shows(2));
  keep("courseware_page2.png");
}

// The class chat between a teacher's and a student's chat panel, each with
// the stand-in's chat page, their tools' view models joined by an
// in-process app-command bus. The teacher's chat manager knows the class
// (a class controller with the teacher in it, the class's session), as in
// the client. Lines typed in one page show in both with the sender's name
// and time; a paste into the input is capped; the teacher's notice edit
// opens the native notice board, whose text reaches both pages; a photo in
// the chat opens the photo viewer, whose save stores it and says so.
class ChatBus : public gadgettest::FrameSink {
 public:
  // Frames sent now go to this registry, as from this member.
  void route(std::shared_ptr<QLWebNativeCallerManager> to, int64_t from) {
    to_ = std::move(to);
    from_ = from;
  }
  void broadcastCustomData(const std::vector<uint8_t>& d) override {
    gadgettest::FrameSink::broadcastCustomData(d);
    auto to = to_;
    const int64_t from = from_;
    if (to) std::thread([to, d, from] { to->onAppCommandReceived(d.data(), static_cast<int>(d.size()), from); }).join();
  }

 private:
  std::shared_ptr<QLWebNativeCallerManager> to_;
  int64_t from_ = 0;
};

// App commands are packed as this member's.
void chatSendAs(int64_t uid, int role) {
  QLWebNativeProtocol::setContextSource([uid, role](QLWebNativeContext& out) {
    out.sessionId = 77;
    out.lessonId = "L9";
    out.role = role;
    out.uid = uid;
    out.nickname = role == 1 ? "Ann" : "Bo";
    return true;
  });
}

// The chat page's messages as a person reads them: "name|hh:mm|text" (the
// text an image's address), own ones marked "me:".
const char* kChatRows =
    "JSON.stringify(Array.prototype.map.call(document.querySelectorAll('#messages .message'), function (li) {"
    "  var img = li.querySelector('img');"
    "  return (li.classList.contains('own') ? 'me:' : '') + li.querySelector('.name').textContent + '|' +"
    "         li.querySelector('.time').textContent + '|' + (img ? img.getAttribute('src') : "
    "         li.querySelector('.body').textContent);"
    "}))";

// The teacher (uid 1000) in class 7001 with a student, as the client's class
// controller knows it; null when it does not get there.
QLClassManCtlController* chatClass(QLAppController& app, hxtest::RecordingCallManager& cm) {
  apitest::server().script("GET", "/edu_appserver/classroom/members/7001",
                           apitest::ok(R"({"teacher":{"uid":1000,"nickname":"Ann"},)"
                                       R"("members":[{"uid":2001,"nickname":"Bo"}]})"));
  auto session = app.getClassroomSession();
  session->setSessionId(7001);
  session->setTeacherUid(1000);
  session->setCourseName("Maths");
  QLClassManCtlController* cc = app.classManCtlController();
  cc->addDelegateToCallManager();
  std::vector<int64_t> uids{1000, 2001};
  cm.callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 2, 7001); });
  return gpWaitFor([&] { return cc->currentUserDataItem() != nullptr; }, 10000) ? cc : nullptr;
}

QPoint itemCentre(QObject* o) {
  auto* item = qobject_cast<QQuickItem*>(o);
  return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint() : QPoint();
}

TEST_F(GadgetPages, ChatPagesCarryLinesTheNoticeAndAPhoto) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  apitest::server().script("POST", apitest::kClientReport, apitest::ok());
  QLAccount::instance()->setUid(1000);
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLAppController::Hooks hooks;
  hooks.showToast = [](const QString&) {};
  app->setHooks(hooks);
  QLClassManCtlController* cc = chatClass(*app, *cm);
  ASSERT_NE(cc, nullptr);
  const QString storage = QString::fromStdString(hxtest::makeTempDir("chat-photos"));

  PageServer web;
  web.chat = true;
  ASSERT_TRUE(web.listening());
  {
    Rig teacher(1);
    Rig student(2);
    teacher.serverBase = student.serverBase = web.base();
    auto bus = std::make_shared<ChatBus>();
    QLWebNativeProtocol::setCallManagerSource([bus] { return bus; });
    teacher.vm.starTeacherToolCaller();
    student.vm.starStudentToolCaller();
    QLGroupChatManager teacherChat, studentChat;
    QLGroupChatManager::Buddies buddies;
    buddies.classCtl = cc;
    buddies.session = app->getClassroomSession();
    buddies.storageFolder = [storage] { return storage; };
    teacherChat.setupBuddies(buddies);
    for (auto pair : {std::make_pair(&teacher.vm, &teacherChat), std::make_pair(&student.vm, &studentChat)}) {
      QObject::connect(pair.first, &WebNativeProtocolViewModel::transmitJSData, pair.second,
                       &QLGroupChatManager::handleTransmitJSData);
      QObject::connect(pair.first, &WebNativeProtocolViewModel::transmitSyncData, pair.second,
                       &QLGroupChatManager::handleTransmitSyncData);
    }

    // Each side's chat panel in a window of its own, opened as that member.
    auto panelWindow = [&](WebNativeProtocolViewModel& vm, QLGroupChatManager& chat, int x, bool lead) -> QQuickWindow* {
      QQmlComponent c(&engine_);
      c.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                "Window { objectName: \"chatTestWindow\"; width: 400; height: 360; visible: true\n"
                "  property alias panel: p\n  property alias view: p.view\n  QLChatPanel { id: p; anchors.fill: parent } }\n",
                QUrl::fromLocalFile(QORLEN_QML_DIR "/QLTool/chat_test_host.qml"));
      QObject* o = c.create(engine_.rootContext());
      EXPECT_NE(o, nullptr) << c.errorString().toStdString();
      if (!o) return nullptr;
      hosts_.push_back(o);
      QObject* p = o->property("panel").value<QObject*>();
      if (!p) return nullptr;
      p->setProperty("chat", QVariant::fromValue(static_cast<QObject*>(&chat)));
      p->setProperty("mayEditNotice", lead);
      p->setProperty("tools", QVariant::fromValue(static_cast<QObject*>(&vm)));
      auto* w = qobject_cast<QQuickWindow*>(o);
      if (w) w->setPosition(x, 0);
      return w;
    };
    chatSendAs(Rig::kTeacher, 1);
    QQuickWindow* tw = panelWindow(teacher.vm, teacherChat, 0, true);
    chatSendAs(Rig::kStudent, 2);
    QQuickWindow* sw = panelWindow(student.vm, studentChat, 420, false);
    ASSERT_TRUE(tw && sw);
    ASSERT_TRUE(pageReady(tw)) << web.paths.join(' ').toStdString();
    ASSERT_TRUE(pageReady(sw));
    QObject* teacherPanel = tw->property("panel").value<QObject*>();
    // The chat page's route; the token is in no text the page shows.
    EXPECT_TRUE(run(tw, "location.hash.indexOf('#/group?token=') === 0").toBool());
    EXPECT_TRUE(run(tw, "document.body.innerText.indexOf('tok') < 0 && !document.getElementById('empty').hidden").toBool());
    // Only the teacher may edit the notice.
    EXPECT_TRUE(run(tw, "!document.getElementById('teacherBar').hidden").toBool());
    EXPECT_TRUE(run(sw, "document.getElementById('teacherBar').hidden").toBool());

    auto rows = [&](QQuickWindow* w) {
      QStringList out;
      const json list = json::parse(run(w, kChatRows).toString().toStdString(), nullptr, false);
      if (list.is_array())
        for (const auto& t : list) {
          // The time as its shape: both pages show it as hh:mm.
          QString row = QString::fromStdString(t.get<std::string>());
          const QStringList parts = row.split('|');
          if (parts.size() == 3 && QRegExp("\\d\\d:\\d\\d").exactMatch(parts[1])) row = parts[0] + "|hh:mm|" + parts[2];
          out << row;
        }
      return out;
    };
    auto type = [&](QQuickWindow* w, const char* text) {
      run(w, QString("document.getElementById('input').value = %1; document.getElementById('send').click()")
                 .arg(QString::fromStdString(json(std::string(text)).dump())));
    };

    // Lines both ways: the sender's own page shows its line as its own, the
    // other page with the sender's name.
    chatSendAs(Rig::kTeacher, 1);
    bus->route(student.registry, Rig::kTeacher);
    type(tw, "hello from Ann");
    ASSERT_TRUE(gpWaitFor([&] { return rows(tw).size() == 1 && rows(sw).size() == 1; }, 20000));
    chatSendAs(Rig::kStudent, 2);
    bus->route(teacher.registry, Rig::kStudent);
    type(sw, "  hello from Bo\n");
    type(sw, "   ");  // nothing to send
    ASSERT_TRUE(gpWaitFor([&] { return rows(tw).size() == 2 && rows(sw).size() == 2; }, 20000));
    EXPECT_EQ(rows(tw), QStringList({"me:Ann|hh:mm|hello from Ann", "Bo|hh:mm|hello from Bo"}));
    EXPECT_EQ(rows(sw), QStringList({"Ann|hh:mm|hello from Ann", "me:Bo|hh:mm|hello from Bo"}));
    // Blanks are not sent and stay in the input.
    EXPECT_TRUE(run(sw, "document.getElementById('empty').hidden && document.getElementById('input').value === '   '").toBool());

    // One paste puts at most 200 characters in; a paste that fits is the
    // input's own.
    struct PasteCase {
      int length;
      bool capped;
    };
    for (const PasteCase& c : {PasteCase{250, true}, PasteCase{200, false}, PasteCase{5, false}}) {
      const QVariant r = run(sw, QString("(function () { var input = document.getElementById('input'); input.value = '';"
                                         "  var dt = new DataTransfer(); dt.setData('text/plain', 'x'.repeat(%1));"
                                         "  var e = new ClipboardEvent('paste', {clipboardData: dt, cancelable: true});"
                                         "  var passed = input.dispatchEvent(e);"
                                         "  return (passed ? 'own:' : 'capped:') + input.value.length; })()")
                                     .arg(c.length));
      EXPECT_EQ(r.toString(), c.capped ? QString("capped:200") : QString("own:0")) << c.length;
    }

    // The teacher's notice edit opens the native notice board; what is
    // published shows on both pages.
    chatSendAs(Rig::kTeacher, 1);
    bus->route(student.registry, Rig::kTeacher);
    QObject* board = teacherPanel->property("noticeBoard").value<QObject*>();
    ASSERT_NE(board, nullptr);
    run(tw, "document.getElementById('editNotice').click()");
    ASSERT_TRUE(gpWaitFor([&] { return board->property("opened").toBool(); }, 20000));
    EXPECT_EQ(board->property("text").toString(), "");
    for (const char ch : std::string("quiz at ten")) QTest::keyClick(tw, ch);
    ASSERT_TRUE(gpWaitFor([&] { return board->property("text").toString() == "quiz at ten"; }, 5000))
        << board->property("text").toString().toStdString();
    QImage noticeShot = tw->grabWindow();
    QTest::mouseClick(tw, Qt::LeftButton, Qt::NoModifier, itemCentre(board->findChild<QObject*>("noticeConfirmButton")));
    auto noticeOn = [&](QQuickWindow* w) {
      return run(w, "document.getElementById('notice').hidden ? '' : document.getElementById('noticeText').textContent")
          .toString();
    };
    ASSERT_TRUE(gpWaitFor([&] { return noticeOn(tw) == "quiz at ten" && noticeOn(sw) == "quiz at ten"; }, 20000))
        << noticeOn(tw).toStdString() << " / " << noticeOn(sw).toStdString();
    EXPECT_FALSE(board->property("opened").toBool());
    // A student's client opens no notice board, whatever its page asks.
    QObject* studentBoard = sw->property("panel").value<QObject*>()->property("noticeBoard").value<QObject*>();
    QSignalSpy studentAsked(&studentChat, &QLGroupChatManager::noticeBoardOpened);
    studentChat.handleTransmitJSData(R"({"a":"notice","c":"im","p":{"content":"quiz at ten"}})");
    ASSERT_EQ(studentAsked.size(), 1);
    qortest::drainEvents();
    EXPECT_FALSE(studentBoard->property("opened").toBool());
    // The edit opens on the current notice.
    run(tw, "document.getElementById('editNotice').click()");
    ASSERT_TRUE(gpWaitFor([&] { return board->property("opened").toBool(); }, 20000));
    EXPECT_EQ(board->property("text").toString(), "quiz at ten");
    QTest::mouseClick(tw, Qt::LeftButton, Qt::NoModifier, itemCentre(board->findChild<QObject*>("noticeCancelButton")));
    ASSERT_TRUE(gpWaitFor([&] { return !board->property("opened").toBool(); }, 5000));

    // A photo from the student: the teacher's page shows it; a click on it
    // opens the photo viewer, whose save stores the photo in the storage
    // folder and says so.
    chatSendAs(Rig::kStudent, 2);
    bus->route(teacher.registry, Rig::kStudent);
    const QString photoUrl = web.base() + "/pages/1.png";
    studentChat.handleTransmitJSData(
        QString::fromStdString(json{{"a", "speak"}, {"c", "im"}, {"p", {{"type", "image"}, {"url", photoUrl.toStdString()}}}}.dump()));
    ASSERT_TRUE(gpWaitFor([&] { return rows(tw).size() == 3; }, 20000));
    EXPECT_EQ(rows(tw).at(2), "Bo|hh:mm|" + photoUrl);
    QObject* viewer = teacherPanel->property("photoViewer").value<QObject*>();
    run(tw, "document.querySelector('#messages img').click()");
    ASSERT_TRUE(gpWaitFor([&] {
      QObject* photo = viewer->findChild<QObject*>("chatPhoto");
      return viewer->property("opened").toBool() && photo && photo->property("status").toInt() == 1;  // Image.Ready
    }, 20000));
    EXPECT_EQ(viewer->property("url").toString(), photoUrl);
    QImage photoShot = tw->grabWindow();
    QTest::mouseClick(tw, Qt::LeftButton, Qt::NoModifier, itemCentre(viewer->findChild<QObject*>("photoSaveButton")));
    QObject* toast = teacherPanel->findChild<QObject*>("chatToast");
    ASSERT_NE(toast, nullptr);
    ASSERT_TRUE(gpWaitFor([&] { return toast->property("visible").toBool(); }, 20000));
    EXPECT_EQ(toast->property("text").toString(), QString::fromUtf8("保存成功,您可在通用设置中打开文件夹查看"));
    const QStringList saved = QDir(storage + "/chatfile").entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1) << saved.join(' ').toStdString();
    EXPECT_TRUE(QRegExp("Maths_\\d{14}\\.png").exactMatch(saved[0])) << saved[0].toStdString();

    // What a person sees: both chat pages side by side, the notice board and
    // the photo viewer.
    QImage screen = qortest::grabXScreen();
    const QByteArray artefacts = qgetenv("QORLEN_TEST_ARTIFACTS");
    if (!artefacts.isEmpty()) {
      const QString dir = QString::fromLocal8Bit(artefacts);
      QDir().mkpath(dir);
      if (!screen.isNull()) screen.copy(0, 0, 820, 360).save(dir + "/chat_pages.png");
      noticeShot.save(dir + "/chat_notice_board.png");
      photoShot.save(dir + "/chat_photo_viewer.png");
    }
    // The windows go before the chat managers they show.
    for (QObject* o : hosts_) delete o;
    hosts_.clear();
    teacher.vm.closeTeacherToolCaller();
    student.vm.closeStudentToolCaller();
  }
  app.reset();
  apitest::server().reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

// The chat of a breakout room, in the class window's chat tab with the
// stand-in's chat page, for three members on one in-process bus: the teacher
// Ann and the student Bo in the room, the student Cy outside it. While the
// room is open, Ann's and Bo's tab shows the room's page, whose lines reach
// the two of them only; Cy's class line still reaches their class chat, which
// is back, with that line, when the room ends. A room line sent after the
// end goes nowhere.
class RoomChatBus : public gadgettest::FrameSink {
 public:
  std::map<int64_t, std::shared_ptr<QLWebNativeCallerManager>> members;
  int64_t from = 0;
  void broadcastCustomData(const std::vector<uint8_t>& d) override {
    gadgettest::FrameSink::broadcastCustomData(d);
    for (const auto& m : members)
      if (m.first != from) deliver(m.second, d);
  }
  void sendCustomData(const std::vector<uint8_t>& d, int64_t uid) override {
    gadgettest::FrameSink::sendCustomData(d, uid);
    const auto it = members.find(uid);
    if (it != members.end() && uid != from) deliver(it->second, d);
  }

 private:
  void deliver(std::shared_ptr<QLWebNativeCallerManager> to, const std::vector<uint8_t>& d) {
    const int64_t sender = from;
    std::thread([to, d, sender] { to->onAppCommandReceived(d.data(), static_cast<int>(d.size()), sender); }).join();
  }
};

TEST_F(GadgetPages, BreakoutRoomChatReachesTheRoomOnlyAndTheClassChatComesBack) {
  PageServer web;
  web.chat = true;
  ASSERT_TRUE(web.listening());
  struct Member {
    int64_t uid;
    int role;
    const char* name;
  };
  const Member ann{Rig::kTeacher, 1, "Ann"}, bo{Rig::kStudent, 2, "Bo"}, cy{Rig::kPainter, 2, "Cy"};
  Rig annRig(1), boRig(2), cyRig(2);
  auto bus = std::make_shared<RoomChatBus>();
  QLWebNativeProtocol::setCallManagerSource([bus] { return bus; });
  auto sendAs = [&](const Member& m) {
    bus->from = m.uid;
    QLWebNativeProtocol::setContextSource([m](QLWebNativeContext& out) {
      out.sessionId = 77;
      out.lessonId = "L9";
      out.role = m.role;
      out.uid = m.uid;
      out.nickname = m.name;
      return true;
    });
  };
  // The room's members; empty: no room.
  std::set<int64_t> room;
  QLGroupChatManager annChat, boChat, cyChat;
  struct Side {
    const Member* who;
    Rig* rig;
    QLGroupChatManager* chat;
    QQuickWindow* w = nullptr;
    QObject* chats = nullptr;
  };
  std::vector<Side> sides{{&ann, &annRig, &annChat}, {&bo, &boRig, &boChat}, {&cy, &cyRig, &cyChat}};
  for (size_t i = 0; i < sides.size(); ++i) {
    Side& side = sides[i];
    side.rig->serverBase = web.base();
    bus->members[side.who->uid] = side.rig->registry;
    if (side.who->role == 1) side.rig->vm.starTeacherToolCaller();
    else side.rig->vm.starStudentToolCaller();
    QLGroupChatManager::Buddies buddies;
    const int64_t me = side.who->uid;
    buddies.room = [&room, me](QStringList& others) {
      if (!room.count(me)) return false;
      for (int64_t u : room)
        if (u != me) others << QString::number(u);
      return true;
    };
    side.chat->setupBuddies(buddies);
    QObject::connect(&side.rig->vm, &WebNativeProtocolViewModel::transmitJSData, side.chat,
                     &QLGroupChatManager::handleTransmitJSData);
    QObject::connect(&side.rig->vm, &WebNativeProtocolViewModel::transmitSyncData, side.chat,
                     &QLGroupChatManager::handleTransmitSyncData);
    // The chat tab of this member's class window.
    sendAs(*side.who);
    QQmlComponent c(&engine_);
    c.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
              "Window { objectName: \"chatTestWindow\"; width: 360; height: 420; visible: true\n"
              "  property alias chats: c\n  QLClassChat { id: c; anchors.fill: parent } }\n",
              QUrl::fromLocalFile(QORLEN_QML_DIR "/QLTool/room_chat_test_host.qml"));
    QObject* o = c.create(engine_.rootContext());
    ASSERT_NE(o, nullptr) << c.errorString().toStdString();
    hosts_.push_back(o);
    side.w = qobject_cast<QQuickWindow*>(o);
    side.chats = o->property("chats").value<QObject*>();
    ASSERT_TRUE(side.w && side.chats);
    side.w->setPosition(static_cast<int>(i) * 370, 0);
    side.chats->setProperty("mayEditNotice", side.who->role == 1);
    side.chats->setProperty("chat", QVariant::fromValue(static_cast<QObject*>(side.chat)));
    side.chats->setProperty("tools", QVariant::fromValue(static_cast<QObject*>(&side.rig->vm)));
  }
  auto panelOf = [](const Side& side, const char* which) { return side.chats->property(which).value<QObject*>(); };
  auto viewOf = [&](const Side& side, const char* which) { return panelOf(side, which)->property("view").value<QObject*>(); };
  auto ready = [&](const Side& side, const char* which) {
    return gpWaitFor([&] { return runIn(viewOf(side, which), "window.bridgeReady === true").toBool(); }, 60000);
  };
  // "name|text" of every line of a page, own ones marked "me:".
  auto rows = [&](const Side& side, const char* which) {
    QStringList out;
    const json list = json::parse(runIn(viewOf(side, which), kChatRows).toString().toStdString(), nullptr, false);
    if (list.is_array())
      for (const auto& t : list) {
        const QStringList parts = QString::fromStdString(t.get<std::string>()).split('|');
        out << (parts.size() == 3 ? parts[0] + "|" + parts[2] : parts.join('|'));
      }
    return out;
  };
  auto type = [&](const Side& side, const char* which, const char* text) {
    sendAs(*side.who);
    runIn(viewOf(side, which), QString("document.getElementById('input').value = %1; document.getElementById('send').click()")
                                   .arg(QString::fromStdString(json(std::string(text)).dump())));
  };
  auto shown = [&](const Side& side, const char* which) {
    auto* item = qobject_cast<QQuickItem*>(panelOf(side, which));
    return item && item->isVisible();
  };
  for (const Side& side : sides) ASSERT_TRUE(ready(side, "classPanel")) << web.paths.join(' ').toStdString();
  QSignalSpy cyRoomTexts(&cyChat, &QLGroupChatManager::recvRoomDataAndSyncToJS);
  QSignalSpy cyClassTexts(&cyChat, &QLGroupChatManager::recvDataAndSyncToJS);

  // The room opens for Ann and Bo: their tab shows the room's page, titled
  // as such and without the notice edit; Cy's stays on the class chat.
  room = {ann.uid, bo.uid};
  for (int i : {0, 1}) {
    sendAs(*sides[i].who);
    sides[i].chats->setProperty("inRoom", true);
    ASSERT_TRUE(ready(sides[i], "roomPanel"));
    EXPECT_TRUE(shown(sides[i], "roomPanel"));
    EXPECT_FALSE(shown(sides[i], "classPanel"));
    EXPECT_TRUE(runIn(viewOf(sides[i], "roomPanel"), "!document.getElementById('roomTitle').hidden && "
                                                      "document.getElementById('teacherBar').hidden").toBool());
  }
  EXPECT_TRUE(shown(sides[2], "classPanel"));
  EXPECT_TRUE(runIn(viewOf(sides[0], "classPanel"), "document.getElementById('roomTitle').hidden").toBool());

  type(sides[1], "roomPanel", "just us");
  ASSERT_TRUE(gpWaitFor([&] { return rows(sides[0], "roomPanel").size() == 1; }, 20000));
  type(sides[0], "roomPanel", "and me");
  ASSERT_TRUE(gpWaitFor([&] { return rows(sides[1], "roomPanel").size() == 2; }, 20000));
  EXPECT_EQ(rows(sides[0], "roomPanel"), QStringList({"Bo|just us", "me:Ann|and me"}));
  EXPECT_EQ(rows(sides[1], "roomPanel"), QStringList({"me:Bo|just us", "Ann|and me"}));
  // On the call the room's lines went to the other member of the room only.
  std::vector<std::pair<std::string, int64_t>> roomFrames;
  for (const auto& f : bus->frames()) {
    const json j = json::parse(f.bytes, nullptr, false);
    if (j.is_object() && j.contains("room")) roomFrames.emplace_back(j["p"].value("content", std::string()), f.to);
  }
  EXPECT_EQ(roomFrames, (std::vector<std::pair<std::string, int64_t>>{{"just us", ann.uid}, {"and me", bo.uid}}));
  // Cy's class line reaches the class chat of all, the room's members too.
  type(sides[2], "classPanel", "hello class");
  ASSERT_TRUE(gpWaitFor([&] {
    return rows(sides[0], "classPanel").size() == 1 && rows(sides[1], "classPanel").size() == 1;
  }, 20000));
  qortest::drainEvents();
  EXPECT_EQ(cyRoomTexts.size(), 0);
  EXPECT_EQ(rows(sides[2], "classPanel"), QStringList({"me:Cy|hello class"}));
  EXPECT_TRUE(rows(sides[0], "roomPanel").size() == 2 && rows(sides[1], "roomPanel").size() == 2);
  const QImage inRoom = qortest::grabXScreen();

  // The room ends: the class chat is back, with what came meanwhile.
  room.clear();
  for (int i : {0, 1}) sides[i].chats->setProperty("inRoom", false);
  for (int i : {0, 1}) {
    ASSERT_TRUE(gpWaitFor([&] { return shown(sides[i], "classPanel") && !shown(sides[i], "roomPanel"); }, 5000));
    EXPECT_EQ(rows(sides[i], "classPanel"), QStringList({"Cy|hello class"}));
  }
  // A line of the room's page now goes nowhere.
  bus->clear();
  type(sides[1], "roomPanel", "too late");
  EXPECT_FALSE(gpWaitFor([&] { return !bus->frames().empty(); }, 1500));
  EXPECT_EQ(rows(sides[1], "roomPanel").size(), 2);
  EXPECT_EQ(rows(sides[0], "roomPanel").size(), 2);
  EXPECT_EQ(cyClassTexts.size(), 1);  // its own line only

  const QByteArray artefacts = qgetenv("QORLEN_TEST_ARTIFACTS");
  if (!artefacts.isEmpty()) {
    const QString dir = QString::fromLocal8Bit(artefacts);
    QDir().mkpath(dir);
    if (!inRoom.isNull()) inRoom.copy(0, 0, 1100, 420).save(dir + "/breakout_room_chat.png");
    const QImage after = qortest::grabXScreen();
    if (!after.isNull()) after.copy(0, 0, 1100, 420).save(dir + "/breakout_room_chat_ended.png");
  }
  for (QObject* o : hosts_) delete o;
  hosts_.clear();
  annRig.vm.closeTeacherToolCaller();
  boRig.vm.closeStudentToolCaller();
  cyRig.vm.closeStudentToolCaller();
}

// A chat page that does not load: the panel says so in its own words, with
// no address in sight (it holds the token), and tries again on request.
TEST_F(GadgetPages, ChatPanelThatCannotLoadShowsItsOwnNotice) {
  Rig teacher(1);
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  teacher.serverBase = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
  closed.close();
  QLGroupChatManager chat;
  QQmlComponent c(&engine_);
  c.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
            "Window { objectName: \"chatTestWindow\"; width: 400; height: 300; visible: true\n"
            "  property alias panel: p\n  QLChatPanel { id: p; anchors.fill: parent } }\n",
            QUrl::fromLocalFile(QORLEN_QML_DIR "/QLTool/chat_test_host.qml"));
  QObject* o = c.create(engine_.rootContext());
  ASSERT_NE(o, nullptr) << c.errorString().toStdString();
  hosts_.push_back(o);
  QObject* p = o->property("panel").value<QObject*>();
  p->setProperty("chat", QVariant::fromValue(static_cast<QObject*>(&chat)));
  p->setProperty("tools", QVariant::fromValue(static_cast<QObject*>(&teacher.vm)));
  auto* failed = p->findChild<QQuickItem*>("chatLoadFailed");
  ASSERT_NE(failed, nullptr);
  ASSERT_TRUE(gpWaitFor([&] { return failed->isVisible(); }, 30000));
  EXPECT_FALSE(p->property("view").value<QQuickItem*>()->isVisible());
  // A text for the page while it is down waits for it.
  emit chat.recvDataAndSyncToJS(R"({"a":"speak","c":"im","p":{"text":"later"}})");
  EXPECT_EQ(p->property("delivered").toInt(), 0);
  auto* w = qobject_cast<QQuickWindow*>(o);
  QSignalSpy loads(p->property("view").value<QObject*>(), SIGNAL(loadingChanged(QQuickWebEngineLoadRequest*)));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, itemCentre(p->findChild<QObject*>("chatRetryButton")));
  // Started and failed again.
  ASSERT_TRUE(gpWaitFor([&] { return loads.size() >= 2 && failed->isVisible(); }, 30000)) << loads.size();
  const QByteArray artefacts = qgetenv("QORLEN_TEST_ARTIFACTS");
  if (!artefacts.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(artefacts));
    w->grabWindow().save(QString::fromLocal8Bit(artefacts) + "/chat_load_failed.png");
  }
  for (QObject* h : hosts_) delete h;
  hosts_.clear();
}


// ---- The client's own tool pages (resources/html of the build folder)

// One class on one in-process bus: frames go to the members' registries as
// the media library delivers them (the whole class but the sender, or the
// one member named). The envelope packs as the member who acts: the sender
// while it sends, the receiver while it receives and opens its window.
class ClassBus : public gadgettest::FrameSink {
 public:
  struct Member {
    qint64 uid;
    int role;
    std::string name;
    int language;
    std::shared_ptr<QLWebNativeCallerManager> registry;
  };
  void add(Member m) { members_.push_back(std::move(m)); }
  void actAs(qint64 uid) {
    std::lock_guard<std::mutex> g(mu_);
    actor_ = uid;
  }
  bool context(QLWebNativeContext& out) {
    std::lock_guard<std::mutex> g(mu_);
    out.sessionId = 77;
    out.lessonId = "L9";
    out.net = "http://127.0.0.1:8000";
    out.students.clear();
    for (const Member& m : members_) {
      if (m.role == 2) out.students.push_back({m.name, std::to_string(m.uid), true, 2});
      if (m.uid != actor_) continue;
      out.uid = m.uid;
      out.role = m.role;
      out.nickname = m.name;
      out.languageType = m.language;
    }
    return true;
  }
  void broadcastCustomData(const std::vector<uint8_t>& d) override {
    gadgettest::FrameSink::broadcastCustomData(d);
    deliver(d, 0);
  }
  void sendCustomData(const std::vector<uint8_t>& d, int64_t uid) override {
    gadgettest::FrameSink::sendCustomData(d, uid);
    deliver(d, uid);
  }

 private:
  // One member after the other, each in a turn of the event loop of its
  // own, so that what the delivery opens on the GUI thread is opened as that
  // member before the next one receives.
  void deliver(const std::vector<uint8_t>& d, int64_t to) {
    qint64 from;
    {
      std::lock_guard<std::mutex> g(mu_);
      from = actor_;
    }
    auto targets = std::make_shared<std::vector<Member>>();
    for (const Member& m : members_)
      if (m.uid != from && (to == 0 || m.uid == to)) targets->push_back(m);
    next(self_, targets, 0, d, from);
  }
  static void next(std::weak_ptr<ClassBus> bus, std::shared_ptr<std::vector<Member>> targets, size_t i,
                   std::vector<uint8_t> d, qint64 from) {
    if (i >= targets->size()) return;
    QMetaObject::invokeMethod(qApp, [bus, targets, i, d, from] {
      auto b = bus.lock();
      if (!b) return;
      const Member m = (*targets)[i];
      b->actAs(m.uid);
      std::thread([m, &d, from] { m.registry->onAppCommandReceived(d.data(), static_cast<int>(d.size()), from); }).join();
      next(bus, targets, i + 1, d, from);
    }, Qt::QueuedConnection);
  }

 public:
  std::weak_ptr<ClassBus> self_;

 private:
  std::mutex mu_;
  qint64 actor_ = 0;
  std::vector<Member> members_;
};

// What a frame carries besides the sender's envelope, and to whom.
struct Wire {
  json payload;
  int64_t to;
};
std::vector<Wire> wire(const gadgettest::FrameSink& sink) {
  std::vector<Wire> out;
  for (const auto& f : sink.frames()) {
    json j = json::parse(f.bytes, nullptr, false);
    if (j.is_object()) j.erase("remote");
    out.push_back({j, f.to});
  }
  return out;
}

class ClientPages : public GadgetPages {
 protected:
  static constexpr qint64 kLate = 1204;  // a second student

  void SetUp() override {
    GadgetPages::SetUp();
    for (Rig* r : {&teacher, &student, &late}) {
      r->appDir = QStringLiteral(QORLEN_CLIENT_DIR);
      r->os = QLEnum::OSLinux;
    }
    bus = std::make_shared<ClassBus>();
    bus->self_ = bus;
    bus->add({Rig::kTeacher, 1, "Ann", 0, teacher.registry});
    bus->add({Rig::kStudent, 2, "Bo", studentLanguage, student.registry});
    bus->add({kLate, 2, "Cy", 0, late.registry});
    QLWebNativeProtocol::setCallManagerSource([b = bus] { return b; });
    QLWebNativeProtocol::setContextSource([b = bus](QLWebNativeContext& out) { return b->context(out); });
    bus->actAs(Rig::kTeacher);
    teacher.vm.starTeacherToolCaller();
    bus->actAs(Rig::kStudent);
    student.vm.starStudentToolCaller();
    bus->actAs(kLate);
    late.vm.starStudentToolCaller();
    teacherHost = host(teacher.vm);
    studentHost = host(student.vm);
    host(late.vm);
  }
  void TearDown() override {
    GadgetPages::TearDown();
    QLWebNativeProtocol::setCallManagerSource(nullptr);
  }

  // The teacher opens a tool from the class window's tools.
  QQuickWindow* teacherOpens(int type) {
    bus->actAs(Rig::kTeacher);
    QMetaObject::invokeMethod(teacherHost, "openTool", Q_ARG(QVariant, type));
    QQuickWindow* w = gadgetWindow(teacher.vm, type);
    return w && pageReady(w) ? w : nullptr;
  }
  QQuickWindow* opened(Rig& r, int type) {
    QQuickWindow* w = nullptr;
    if (!gpWaitFor([&] { return (w = gadgetWindow(r.vm, type)) != nullptr; }, 20000)) return nullptr;
    return pageReady(w) ? w : nullptr;
  }
  // A member clicks in its page; true once the page's message was sent.
  bool click(qint64 who, QQuickWindow* w, const QString& script) {
    const size_t before = bus->frames().size();
    bus->actAs(who);
    run(w, script);
    return gpWaitFor([&] { return bus->frames().size() > before; }, 20000);
  }
  json state(QQuickWindow* w, const char* fn) {
    return json::parse(run(w, QString("window.%1()").arg(fn)).toString().toStdString(), nullptr, false);
  }
  bool waitState(QQuickWindow* w, const char* fn, const std::function<bool(const json&)>& ok) {
    return gpWaitFor([&] { return ok(state(w, fn)); }, 20000);
  }
  QString text(QQuickWindow* w, const char* id) {
    return run(w, QString("document.getElementById('%1').textContent").arg(id)).toString();
  }
  // The window as a person sees it, kept as "<name>.png".
  void keep(QQuickWindow* w, const QString& name) {
    w->raise();
    w->requestActivate();
    QImage screen;
    gpWaitFor([&] {
      QCoreApplication::processEvents();
      screen = qortest::grabXScreen();
      return !screen.isNull();
    }, 5000);
    const QByteArray artefacts = qgetenv("QORLEN_TEST_ARTIFACTS");
    if (artefacts.isEmpty() || screen.isNull()) return;
    QDir().mkpath(QString::fromLocal8Bit(artefacts));
    screen.copy(QRect(w->position(), w->size())).save(QString::fromLocal8Bit(artefacts) + "/" + name + ".png");
  }
  void place(QQuickWindow* w, int x) {
    if (!w) return;
    w->setPosition(x, 40);
    QCoreApplication::processEvents();
  }

  int studentLanguage = 1;  // English
  Rig teacher{1};
  Rig student{2};
  Rig late{2};
  std::shared_ptr<ClassBus> bus;
  QObject* teacherHost = nullptr;
  QObject* studentHost = nullptr;
};

// One click in a page and the frame it puts on the wire.
struct Step {
  const char* what;
  int who;  // 0 teacher, 1 student, 2 the second student
  const char* script;
  const char* payload;  // the frame without the sender's envelope
  int64_t to;           // 0: the whole class
};

TEST_F(ClientPages, CountdownRunsInStepForTheClassAndALateJoiner) {
  QQuickWindow* tw = teacherOpens(1);
  ASSERT_NE(tw, nullptr);
  place(tw, 0);
  EXPECT_EQ(text(tw, "start"), QString::fromUtf8("开始"));
  // A time out of range is refused in the page: nothing goes out.
  run(tw, "minutes.value = '0'; seconds.value = '0'; start.click()");
  EXPECT_EQ(state(tw, "countdownState")["state"], "idle");
  EXPECT_EQ(text(tw, "status"), QString::fromUtf8("请输入 1 秒到 99 分 59 秒"));

  run(tw, "minutes.value = '2'; seconds.value = '5'");
  const Step steps[] = {
      {"start", 0, "start.click()", R"({"c":"cd","a":"st","b":1,"wid":8889,"p":{"state":"run","total":125,"left":125}})", 0},
      {"pause", 0, "pause.click()", R"({"c":"cd","a":"sy","b":1,"wid":8889,"p":{"state":"pause","total":125,"left":125}})", 0},
      {"resume", 0, "pause.click()", R"({"c":"cd","a":"sy","b":1,"wid":8889,"p":{"state":"run","total":125,"left":125}})", 0},
      {"reset", 0, "reset.click()", R"({"c":"cd","a":"sy","b":1,"wid":8889,"p":{"state":"idle","total":125,"left":125}})", 0},
      {"start again", 0, "start.click()", R"({"c":"cd","a":"st","b":1,"wid":8889,"p":{"state":"run","total":125,"left":125}})", 0},
  };
  QQuickWindow* sw = nullptr;
  int pausedAt = -1;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    bus->clear();
    ASSERT_TRUE(click(Rig::kTeacher, tw, st.script));
    const json t = state(tw, "countdownState");
    const auto got = wire(*bus);
    ASSERT_EQ(got.size(), 1u);  // one frame for the whole class
    json want = json::parse(st.payload);
    // Paused, the class keeps the time the teacher's page shows; resumed,
    // it counts on from there.
    if (std::string(st.what) == "pause") pausedAt = t["shown"].get<int>();
    if (std::string(st.what) == "pause" || std::string(st.what) == "resume") want["p"]["left"] = pausedAt;
    EXPECT_EQ(got[0].payload, want);
    EXPECT_EQ(got[0].to, st.to);
    if (!sw) {
      sw = opened(student, 1);
      ASSERT_NE(sw, nullptr);
      place(sw, 500);
    }
    // The student's page follows: same state, the same time within a second.
    EXPECT_TRUE(waitState(sw, "countdownState", [&](const json& s) {
      const json now = state(tw, "countdownState");
      return s["state"] == now["state"] && s["total"] == 125 &&
             std::abs(s["shown"].get<int>() - now["shown"].get<int>()) <= 1;
    })) << state(sw, "countdownState").dump() << " teacher " << t.dump();
  }
  ASSERT_GE(pausedAt, 124);
  EXPECT_EQ(text(sw, "status"), "Counting down");  // the student reads English
  EXPECT_TRUE(run(sw, "document.getElementById('lead').hidden").toBool());  // no controls for a student

  // A member who joins late: the class asks the teacher's page, which
  // tells that member alone; its page opens at the running time.
  bus->clear();
  bus->actAs(Rig::kTeacher);
  teacher.vm.handleGetFirstSyncData(QString::number(kLate));
  ASSERT_TRUE(gpWaitFor([&] { return !bus->frames().empty(); }, 20000));
  const auto toLate = wire(*bus);
  ASSERT_EQ(toLate.size(), 1u);
  EXPECT_EQ(toLate[0].to, kLate);
  json lateWant = json::parse(R"({"c":"cd","a":"st","b":2,"uid":"1204","wid":8889,"p":{"state":"run","total":125}})");
  lateWant["p"]["left"] = toLate[0].payload["p"]["left"];
  EXPECT_EQ(toLate[0].payload, lateWant);
  QQuickWindow* lw = opened(late, 1);
  ASSERT_NE(lw, nullptr);
  place(lw, 1000);
  EXPECT_TRUE(waitState(lw, "countdownState", [&](const json& s) {
    const json now = state(tw, "countdownState");
    return s["state"] == "run" && std::abs(s["shown"].get<int>() - now["shown"].get<int>()) <= 1;
  })) << state(lw, "countdownState").dump();
  keep(tw, "countdown_teacher");
  keep(sw, "countdown_student");

  // The teacher closes the window: the tool closes for everyone.
  bus->clear();
  bus->actAs(Rig::kTeacher);
  tw->close();
  ASSERT_TRUE(gpWaitFor([&] { return !gadgetWindow(teacher.vm, 1) && !gadgetWindow(student.vm, 1) &&
                                     !gadgetWindow(late.vm, 1); }, 20000));
  const auto closing = wire(*bus);
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].payload, json::parse(R"({"c":"cd","a":"cw","b":1,"wid":8889,"p":{"self":1}})"));
}


// Clicks of one tool and every frame each puts on the wire, in order (a
// student's press or answer, then what the teacher's page answers).
struct Exchange {
  const char* what;
  int who;  // 0 teacher, 1 student, 2 the second student
  const char* script;
  std::vector<std::pair<const char*, int64_t>> frames;  // payload without the sender's envelope, to (0 all)
};

class ClientPageExchanges : public ClientPages {
 protected:
  void play(const std::vector<Exchange>& table, QQuickWindow* const (&pages)[3]) {
    const qint64 uids[3] = {Rig::kTeacher, Rig::kStudent, kLate};
    for (const Exchange& x : table) {
      SCOPED_TRACE(x.what);
      bus->clear();
      bus->actAs(uids[x.who]);
      run(pages[x.who], x.script);
      if (!x.frames.empty()) {
        ASSERT_TRUE(gpWaitFor([&] { return bus->frames().size() >= x.frames.size(); }, 20000)) << bus->frames().size();
      }
      // Nothing more follows.
      gpWaitFor([] { return false; }, 300);
      const auto got = wire(*bus);
      ASSERT_EQ(got.size(), x.frames.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].payload, json::parse(x.frames[i].first)) << i;
        EXPECT_EQ(got[i].to, x.frames[i].second) << i;
      }
    }
  }
};

TEST_F(ClientPageExchanges, ResponderFirstPressWinsAndEveryoneSeesIt) {
  QQuickWindow* tw = teacherOpens(2);
  ASSERT_NE(tw, nullptr);
  place(tw, 0);
  EXPECT_EQ(text(tw, "start"), QString::fromUtf8("开始抢答"));
  bus->clear();
  ASSERT_TRUE(click(Rig::kTeacher, tw, "start.click()"));
  EXPECT_EQ(wire(*bus).at(0).payload, json::parse(R"({"c":"rp","a":"st","b":1,"wid":8890,"p":{"state":"open","round":1}})"));
  QQuickWindow* sw = opened(student, 2);
  QQuickWindow* lw = opened(late, 2);
  ASSERT_TRUE(sw && lw);
  place(sw, 500);
  place(lw, 1000);
  EXPECT_EQ(text(sw, "press"), "Answer!");
  EXPECT_FALSE(run(sw, "press.disabled").toBool());

  QQuickWindow* const pages[3] = {tw, sw, lw};
  play({
      {"the student presses first", 1, "press.click()",
       {{R"({"c":"rp","a":"sy","b":2,"uid":"1201","wid":8890,"p":{"press":1,"round":1}})", Rig::kTeacher},
        {R"({"c":"rp","a":"sy","b":1,"wid":8890,"p":{"state":"won","round":1,"uid":"1202","nn":"Bo"}})", 0}}},
      // A press that crossed the result on the way is too late.
      {"a later press", 2, "tool.send({c:'rp',a:'sy',b:2,uid:'1201',wid:8890,p:{press:1,round:1}})",
       {{R"({"c":"rp","a":"sy","b":2,"uid":"1201","wid":8890,"p":{"press":1,"round":1}})", Rig::kTeacher}}},
      // The result came: the second student's button takes no press.
      {"a press after the result", 2, "press.click()", {}},
  }, pages);
  for (QQuickWindow* w : {tw, lw})
    EXPECT_TRUE(gpWaitFor([&] { return text(w, "winner") == QString::fromUtf8("Bo 抢到了"); }, 20000)) << text(w, "winner").toStdString();
  EXPECT_TRUE(gpWaitFor([&] { return text(sw, "winner") == "You were first!"; }, 20000)) << text(sw, "winner").toStdString();
  EXPECT_EQ(state(tw, "responderState"), json::parse(R"({"state":"won","round":1,"uid":"1202","nn":"Bo"})"));
  keep(tw, "responder_teacher");
  keep(sw, "responder_student");

  // The next round opens the button again for everyone.
  play({{"next round", 0, "start.click()", {{R"({"c":"rp","a":"st","b":1,"wid":8890,"p":{"state":"open","round":2}})", 0}}},
        {"the second student wins it", 2, "press.click()",
         {{R"({"c":"rp","a":"sy","b":2,"uid":"1201","wid":8890,"p":{"press":1,"round":2}})", Rig::kTeacher},
          {R"({"c":"rp","a":"sy","b":1,"wid":8890,"p":{"state":"won","round":2,"uid":"1204","nn":"Cy"}})", 0}}}},
       pages);
  EXPECT_TRUE(gpWaitFor([&] { return text(sw, "winner") == "Cy was first"; }, 20000)) << text(sw, "winner").toStdString();

  bus->clear();
  bus->actAs(Rig::kTeacher);
  tw->close();
  ASSERT_TRUE(gpWaitFor([&] { return !gadgetWindow(teacher.vm, 2) && !gadgetWindow(student.vm, 2) &&
                                     !gadgetWindow(late.vm, 2); }, 20000));
  EXPECT_EQ(wire(*bus).at(0).payload, json::parse(R"({"c":"rp","a":"cw","b":1,"wid":8890,"p":{"self":1}})"));
}

TEST_F(ClientPageExchanges, MultipleChoiceTalliesAnswersAndRevealsTheRightOnes) {
  QQuickWindow* tw = teacherOpens(3);
  ASSERT_NE(tw, nullptr);
  place(tw, 0);
  QQuickWindow* const none[3] = {tw, tw, tw};
  const char* pick = "document.getElementById('option%1').click()";
  auto choose = [&](const char* letters) {
    QString out;
    for (const char* c = letters; *c; ++c) out += QString(pick).arg(*c) + "; ";
    return out.toStdString();
  };
  const std::string teacherSets = "more.click(); " + choose("BD") + "start.click()";
  // Without a right answer the question does not start.
  play({{"start without a right answer", 0, "start.click()", {}}}, none);
  EXPECT_EQ(text(tw, "status"), QString::fromUtf8("请先选择正确答案"));
  // The right answer stays on the teacher's page until it is revealed.
  play({{"five options, B and D right", 0, teacherSets.c_str(),
         {{R"({"c":"mq","a":"st","b":1,"wid":8891,"p":{"state":"open","round":1,"options":["A","B","C","D","E"]}})", 0}}}},
       none);
  QQuickWindow* sw = opened(student, 3);
  QQuickWindow* lw = opened(late, 3);
  ASSERT_TRUE(sw && lw);
  place(sw, 500);
  place(lw, 1000);
  EXPECT_EQ(text(sw, "status"), "Choose, then submit");
  EXPECT_EQ(text(lw, "status"), QString::fromUtf8("选择答案后提交"));

  QQuickWindow* const pages[3] = {tw, sw, lw};
  const std::string studentAnswers = choose("DB") + "submit.click()";
  const std::string lateAnswers = choose("B") + "submit.click()";
  play({
      {"the student answers B and D", 1, studentAnswers.c_str(),
       {{R"({"c":"mq","a":"sd","b":2,"uid":"1201","wid":8891,"p":{"round":1,"answer":["B","D"]}})", Rig::kTeacher}}},
      {"the second student answers B", 2, lateAnswers.c_str(),
       {{R"({"c":"mq","a":"sd","b":2,"uid":"1201","wid":8891,"p":{"round":1,"answer":["B"]}})", Rig::kTeacher}}},
      // An answer that names no option, or an old round, counts for nothing.
      {"a bad answer", 2, "tool.send({c:'mq',a:'sd',b:2,uid:'1201',wid:8891,p:{round:1,answer:['Z']}})",
       {{R"({"c":"mq","a":"sd","b":2,"uid":"1201","wid":8891,"p":{"round":1,"answer":["Z"]}})", Rig::kTeacher}}},
      {"an old round", 2, "tool.send({c:'mq',a:'sd',b:2,uid:'1201',wid:8891,p:{round:0,answer:['A']}})",
       {{R"({"c":"mq","a":"sd","b":2,"uid":"1201","wid":8891,"p":{"round":0,"answer":["A"]}})", Rig::kTeacher}}},
  }, pages);
  EXPECT_TRUE(waitState(tw, "choiceState", [](const json& s) {
    return s["answered"] == 2 && s["tally"] == json::parse(R"({"A":0,"B":2,"C":0,"D":1,"E":0})");
  })) << state(tw, "choiceState").dump();
  keep(tw, "multiplechoice_teacher_open");
  play({{"reveal", 0, "reveal.click()",
         {{R"({"c":"mq","a":"sy","b":1,"wid":8891,"p":{"state":"closed","round":1,"options":["A","B","C","D","E"],)"
           R"("right":["B","D"],"tally":{"A":0,"B":2,"C":0,"D":1,"E":0},"answered":2}})", 0}}}},
       pages);
  EXPECT_TRUE(gpWaitFor([&] { return text(sw, "result") == "Right answer: B, D · Correct"; }, 20000))
      << text(sw, "result").toStdString();
  EXPECT_TRUE(gpWaitFor([&] { return text(lw, "result") == QString::fromUtf8("正确答案: B, D · 回答错误"); }, 20000))
      << text(lw, "result").toStdString();
  keep(tw, "multiplechoice_teacher");
  keep(sw, "multiplechoice_student");

  bus->clear();
  bus->actAs(Rig::kTeacher);
  tw->close();
  ASSERT_TRUE(gpWaitFor([&] { return !gadgetWindow(teacher.vm, 3) && !gadgetWindow(student.vm, 3) &&
                                     !gadgetWindow(late.vm, 3); }, 20000));
  EXPECT_EQ(wire(*bus).at(0).payload, json::parse(R"({"c":"mq","a":"cw","b":1,"wid":8891,"p":{"self":1}})"));
}

// A student who closes its own window closes it for itself only.
TEST_F(ClientPages, StudentsCloseOnlyTheirOwnWindow) {
  QQuickWindow* tw = teacherOpens(2);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(click(Rig::kTeacher, tw, "start.click()"));
  QQuickWindow* sw = opened(student, 2);
  ASSERT_TRUE(sw && opened(late, 2));
  bus->clear();
  bus->actAs(Rig::kStudent);
  sw->close();
  ASSERT_TRUE(gpWaitFor([&] { return !gadgetWindow(student.vm, 2); }, 20000));
  gpWaitFor([] { return false; }, 300);
  EXPECT_TRUE(bus->frames().empty());
  EXPECT_NE(gadgetWindow(teacher.vm, 2), nullptr);
  EXPECT_NE(gadgetWindow(late.vm, 2), nullptr);
}


// A student who joins while a responder runs: the class window reopens the
// responder from the join reply's window ids; the teacher's next round then
// opens the button in that window.
TEST_F(ClientPages, LateJoinerReopensTheRunningResponder) {
  QQuickWindow* tw = teacherOpens(2);
  ASSERT_NE(tw, nullptr);
  student.recover[2] = {7001};
  QQmlComponent c(&engine_);
  c.setData("import QtQuick 2.15\nQtObject { function getGadgetRecoverCount(t) { return t === 2 ? 1 : 0 } }", QUrl());
  QObject* session = c.create();
  ASSERT_NE(session, nullptr);
  hosts_.push_back(session);
  bus->actAs(Rig::kStudent);
  QMetaObject::invokeMethod(studentHost, "recoverRunningTools", Q_ARG(QVariant, QVariant::fromValue(session)),
                            Q_ARG(QVariant, 2));
  QQuickWindow* sw = opened(student, 2);
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(gadgetWindow(student.vm, 3), nullptr);  // nothing else was running
  const json q = json::parse(run(sw, "JSON.stringify(tool.start)").toString().toStdString(), nullptr, false);
  EXPECT_EQ(q.value("a", ""), "sr");
  EXPECT_EQ(q.value("c", ""), "rp");
  EXPECT_EQ(q.value("wid", 0), 7001);
  EXPECT_EQ(text(sw, "status"), "Waiting for the teacher to start");
  EXPECT_TRUE(run(sw, "press.disabled").toBool());

  ASSERT_TRUE(click(Rig::kTeacher, tw, "start.click()"));
  EXPECT_TRUE(gpWaitFor([&] { return !run(sw, "press.disabled").toBool(); }, 20000));
  EXPECT_EQ(sw, gadgetWindow(student.vm, 2));  // the same window, updated
}

// The tools menu of the class window's bottom bar: a teacher's entries open
// the tools through the window's tool host; without a host the button stays
// greyed.
TEST_F(ClientPages, BottomBarToolsMenuOpensTheTools) {
  QQmlComponent c(&engine_);
  c.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
            "Window { objectName: \"barTestWindow\"; width: 900; height: 400; visible: true\n"
            "  property alias bar: b\n"
            "  QtObject { id: ctl; property int currentUserRole: 1; property var currentUserDataItem: null\n"
            "    property bool currentUserAllowSelfOperaMic: true; property bool allMuted: false\n"
            "    property bool currentUserPaintAuth: false }\n"
            "  QLClassBottomBar { id: b; anchors.left: parent.left; anchors.right: parent.right\n"
            "    anchors.bottom: parent.bottom; classCtl: ctl } }\n",
            QUrl::fromLocalFile(QORLEN_QML_DIR "/bar_test_host.qml"));
  QObject* win = c.create(engine_.rootContext());
  ASSERT_NE(win, nullptr) << c.errorString().toStdString();
  hosts_.push_back(win);
  QObject* bar = win->property("bar").value<QObject*>();
  QObject* button = win->findChild<QObject*>("toolsButton");
  QObject* menu = win->findChild<QObject*>("classToolsMenu");
  ASSERT_TRUE(bar && button && menu);
  EXPECT_FALSE(button->property("available").toBool());
  bar->setProperty("gadgetHost", QVariant::fromValue(teacherHost));
  EXPECT_TRUE(button->property("available").toBool());

  const std::vector<std::pair<const char*, QString>> entries{
      {"toolCountdown", QString::fromUtf8("计时器")},   {"toolResponder", QString::fromUtf8("抢答器")},
      {"toolMultipleChoice", QString::fromUtf8("多选题")}, {"toolClassTest", QString::fromUtf8("随堂测")},
      {"toolCloudStorage", QString::fromUtf8("云盘")},  {"toolQRCode", QString::fromUtf8("二维码")},
      {"toolPlayback", QString::fromUtf8("视频播放")},    {"toolClassMusic", QString::fromUtf8("课堂播放音乐")}};
  for (const auto& e : entries) {
    QObject* item = win->findChild<QObject*>(e.first);
    ASSERT_NE(item, nullptr) << e.first;
    EXPECT_EQ(item->property("text").toString(), e.second) << e.first;
    EXPECT_TRUE(item->property("enabled").toBool()) << e.first;
  }

  // The countdown entry, as a teacher picks it: the menu opens above the
  // button, the entry opens the countdown's teacher page.
  bus->actAs(Rig::kTeacher);
  QMetaObject::invokeMethod(button, "clicked");
  EXPECT_TRUE(gpWaitFor([&] { return menu->property("visible").toBool(); }, 5000));
  auto* barWindow = qobject_cast<QQuickWindow*>(win);
  ASSERT_NE(barWindow, nullptr);
  place(barWindow, 0);
  gpWaitFor([] { return false; }, 500);  // the menu's opening transition
  keep(barWindow, "tools_menu");
  QMetaObject::invokeMethod(win->findChild<QObject*>("toolCountdown"), "triggered");
  QQuickWindow* tw = gadgetWindow(teacher.vm, 1);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(pageReady(tw));
  EXPECT_TRUE(run(tw, "location.pathname.endsWith('/resources/html/CountDown.html') && tool.leading && "
                      "!document.getElementById('lead').hidden").toBool());
  // Class test: its server page, from the same menu.
  QMetaObject::invokeMethod(win->findChild<QObject*>("toolClassTest"), "triggered");
  QQuickWindow* ct = gadgetWindow(teacher.vm, 4);
  ASSERT_NE(ct, nullptr);
  EXPECT_TRUE(ct->property("pageUrl").toString().contains("/edu_h5/#/classroomtest?token="));
  // The QR code: the server's photo upload page, for the teacher alone.
  bus->clear();
  QMetaObject::invokeMethod(win->findChild<QObject*>("toolQRCode"), "triggered");
  QQuickWindow* qr = gadgetWindow(teacher.vm, 0);
  ASSERT_NE(qr, nullptr);
  EXPECT_TRUE(qr->property("pageUrl").toString().contains("/edu_h5/#/qrcode?token="));
  EXPECT_EQ(qr->title(), QString::fromUtf8("二维码"));
  gpWaitFor([] { return false; }, 300);
  EXPECT_TRUE(bus->frames().empty());
  EXPECT_EQ(gadgetWindow(student.vm, 0), nullptr);
  // Video playback and class music pick their file first.
  for (const char* d : {"playbackFileDialog", "musicFileDialog"}) EXPECT_NE(win->findChild<QObject*>(d), nullptr) << d;
}

// The QR code tool: the server's upload page opens with the photo upload
// start message in its address; once the phone's photo is uploaded the
// window shows it. Nothing of it goes to the class.
TEST_F(ClientPages, QRCodeToolShowsThePhotoUploadedFromAPhone) {
  PageServer web;
  ASSERT_TRUE(web.listening());
  QTemporaryDir data;
  teacher.serverBase = web.base();
  teacher.dataPath = data.path();
  bus->clear();
  bus->actAs(Rig::kTeacher);
  QMetaObject::invokeMethod(teacherHost, "openQRCode");
  QQuickWindow* w = gadgetWindow(teacher.vm, 0);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pageReady(w)) << web.paths.join(' ').toStdString();
  const QString route = text(w, "route");
  EXPECT_TRUE(route.startsWith("#/qrcode?token=")) << route.toStdString();
  const json q = json::parse(QUrl::fromPercentEncoding(route.section("&q=", 1).section('&', 0, 0).toUtf8()).toStdString(),
                             nullptr, false);
  EXPECT_EQ(q.value("c", ""), "qr");
  EXPECT_EQ(q.value("a", ""), "ou");
  EXPECT_EQ(q.value("wid", 0), 8888);

  run(w, QString("window.testSend(%1)")
             .arg(QString::fromStdString(
                 json(json({{"c", "qr"}, {"a", "ou"}, {"p", {{"sourceId", (web.base() + "/pages/1.png").toStdString()}}}})
                          .dump())
                     .dump())));
  ASSERT_TRUE(gpWaitFor([&] { return !w->property("photo").toString().isEmpty(); }, 20000));
  EXPECT_TRUE(w->property("photo").toString().startsWith(data.path() + "/downloads/"));
  place(w, 0);
  const QPoint centre(w->width() / 2, w->height() / 2);
  QImage screen;
  ASSERT_TRUE(gpWaitFor([&] {
    screen = qortest::grabXScreen();
    return !screen.isNull() && screen.pixelColor(w->position() + centre) == PageServer::pageColour(1);
  }, 20000));
  keep(w, "gadget_qrcode_photo");
  EXPECT_TRUE(bus->frames().empty());
}

// The server's tool pages in the tool windows: each route with the sign-in
// token and, where the route takes one, the language; what the page shows a
// person holds no token.
TEST_F(ClientPages, ServerToolPagesOpenSignedInWithoutShowingTheToken) {
  PageServer web;
  ASSERT_TRUE(web.listening());
  teacher.serverBase = student.serverBase = web.base();
  struct Case {
    int type;
    bool teacherSide;
    int language;
    const char* route;     // the page's address after the server base
    const char* suffix;    // how the address ends ("" : no language)
    const char* title;
  } cases[] = {
      {4, true, 1, "#/classroomtest?token=", "", "随堂测"},  // no language: the page's own
      {5, true, 0, "#/cloudstorage?token=", "&language=zh", "云盘"},
      {5, true, 1, "#/cloudstorage?token=", "&language=en", "Cloud storage"},
      {4, false, 0, "#/qrcode?token=", "", "扫码上传"},  // a student follows the class test
  };
  for (const Case& c : cases) {
    Rig& r = c.teacherSide ? teacher : student;
    r.language = c.language;
    bus->actAs(c.teacherSide ? Rig::kTeacher : Rig::kStudent);
    QMetaObject::invokeMethod(c.teacherSide ? teacherHost : studentHost, c.teacherSide ? "openTool" : "followTool",
                              Q_ARG(QVariant, c.type));
    QQuickWindow* w = gadgetWindow(r.vm, c.type);
    ASSERT_NE(w, nullptr) << c.route;
    ASSERT_TRUE(pageReady(w)) << c.route;
    const QString route = text(w, "route");
    EXPECT_TRUE(route.startsWith(c.route)) << route.toStdString();
    const QString token = route.section("token=", 1).section('&', 0, 0);
    EXPECT_EQ(QUrl::fromPercentEncoding(token.toUtf8()), r.token) << route.toStdString();
    if (*c.suffix) EXPECT_TRUE(route.endsWith(c.suffix)) << route.toStdString();
    else EXPECT_FALSE(route.contains("&language=")) << route.toStdString();
    EXPECT_EQ(text(w, "title"), QString::fromUtf8(c.title));
    const QString seen = run(w, "document.body.innerText").toString();
    EXPECT_FALSE(seen.contains("tok")) << seen.toStdString();
    EXPECT_FALSE(w->title().contains("tok"));
    if (c.type == 4 && c.teacherSide) {
      place(w, 0);
      gpWaitFor([] { return false; }, 500);
      keep(w, "gadget_classtest_teacher");
    }
    w->close();
    ASSERT_TRUE(gpWaitFor([&] { return gadgetWindow(r.vm, c.type) == nullptr; }, 10000)) << c.route;
  }
}

// The class stand-in's own application server, over TLS with the test CA
// as the demonstration's clients reach it: its page for each server tool
// route loads in the tool window, signed in, in the member's language.
TEST_F(ClientPages, ClassStandInServesTheServerToolPages) {
  if (!gWebEngineTrustsTestCa) GTEST_SKIP() << "no certutil: the web engine cannot be told to trust the test CA";
  qortest::AppServer app;
  app.serveWebPages();
  teacher.serverBase = QString::fromStdString(app.base());
  teacher.language = 1;
  const std::vector<std::pair<int, QString>> cases{{4, QString::fromUtf8("随堂测")}, {5, "Cloud storage"}};
  for (const auto& c : cases) {
    bus->actAs(Rig::kTeacher);
    QMetaObject::invokeMethod(teacherHost, "openTool", Q_ARG(QVariant, c.first));
    QQuickWindow* w = gadgetWindow(teacher.vm, c.first);
    ASSERT_NE(w, nullptr);
    QString title;
    ASSERT_TRUE(gpWaitFor([&] {
      title = run(w, "document.getElementById('title') ? document.getElementById('title').textContent : ''").toString();
      return !title.isEmpty() || w->property("failed").toBool();
    }, 60000));
    EXPECT_FALSE(w->property("failed").toBool()) << c.first;
    EXPECT_EQ(title, c.second);
    EXPECT_EQ(text(w, "state"), c.first == 4 ? QString::fromUtf8("已由客户端登录") : QString("Signed in by the client"));
    if (c.first == 5) {
      place(w, 0);
      gpWaitFor([] { return false; }, 500);
      keep(w, "gadget_cloudstorage_standin");
    }
  }
  EXPECT_EQ(app.requestsFor(qortest::AppServer::kWebPages).size(), 2u);
}

// A server page that does not load: the window says so instead of the web
// engine's error page, which would show the address and its token.
TEST_F(ClientPages, ServerPageThatFailsShowsNoAddress) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  teacher.serverBase = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
  closed.close();
  bus->actAs(Rig::kTeacher);
  QMetaObject::invokeMethod(teacherHost, "openTool", Q_ARG(QVariant, 5));
  QQuickWindow* w = gadgetWindow(teacher.vm, 5);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(gpWaitFor([&] { return w->property("failed").toBool(); }, 30000));
  auto* note = w->findChild<QObject*>("pageFailureText");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->property("text").toString().contains(teacher.token));
  EXPECT_FALSE(w->title().contains("token"));
  place(w, 0);
  gpWaitFor([] { return false; }, 1000);  // drawn
  keep(w, "gadget_page_failed");
}

// The playback window of the class tools with the client's media player,
// on files made with FFmpeg.
class PlaybackWindow : public ClientPages {
 protected:
  void SetUp() override {
    ClientPages::SetUp();
    ASSERT_TRUE(dir.isValid());
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    auto* ctx = new QQmlContext(engine_.rootContext());
    ctx->setContextProperty("webNativeProtocolViewModel", &teacher.vm);
    QQmlComponent c(&engine_, QUrl::fromLocalFile(QORLEN_QML_DIR "/QLTool/QLPlaybackWnd.qml"));
    QObject* w = c.create(ctx);
    ASSERT_NE(w, nullptr) << c.errorString().toStdString();
    ctx->setParent(w);
    hosts_.push_back(w);
    wnd = qobject_cast<QQuickWindow*>(w);
    ASSERT_NE(wnd, nullptr);
    player = wnd->property("player").value<QtAV::QmlAVPlayer*>();
    ASSERT_NE(player, nullptr);
  }
  void TearDown() override {
    if (wnd) wnd->close();
    ClientPages::TearDown();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  // Three seconds of a tone, under a test picture unless the file is a
  // song.
  QUrl makeClip(const QString& name, bool picture = true) {
    const QString file = dir.filePath(name);
    QStringList args{"-v", "error", "-y"};
    if (picture) args << "-f" << "lavfi" << "-i" << "testsrc=duration=3:size=320x240:rate=25";
    args << "-f" << "lavfi" << "-i" << "sine=frequency=600:sample_rate=44100:duration=3";
    if (picture) args << "-shortest" << "-c:v" << "mpeg4" << "-c:a" << "aac";
    args << file;
    return QProcess::execute("ffmpeg", args) == 0 ? QUrl::fromLocalFile(file) : QUrl();
  }
  QQuickItem* item(const char* name) { return wnd->findChild<QQuickItem*>(name); }
  // A left click at a share of an item's width, in its middle's height.
  void clickAt(QQuickItem* it, double share = 0.5) {
    const QPointF p = it->mapToScene(QPointF(it->width() * share, it->height() / 2));
    QTest::mouseClick(wnd, Qt::LeftButton, Qt::NoModifier, p.toPoint());
  }
  QString shown(const char* name) { return item(name)->property("text").toString(); }
  // Keeps the window's screen once it has drawn what it shows now.
  void keepDrawn(const QString& name) {
    int swaps = 0;
    const auto c = QObject::connect(wnd, &QQuickWindow::frameSwapped, wnd, [&] { ++swaps; }, Qt::DirectConnection);
    wnd->update();
    gpWaitFor([&] { return swaps > 0; }, 3000);
    QObject::disconnect(c);
    keep(wnd, name);
  }

  QTemporaryDir dir;
  std::shared_ptr<ToneCallManager> cm = std::make_shared<ToneCallManager>();
  QQuickWindow* wnd = nullptr;
  QtAV::QmlAVPlayer* player = nullptr;
};

TEST_F(PlaybackWindow, PlaysPausesAndSeeksTheTeachersVideo) {
  // Only a local file that exists is played.
  EXPECT_FALSE(teacher.vm.openPlayback(QUrl::fromLocalFile(dir.filePath("missing.mp4")), false));
  EXPECT_FALSE(teacher.vm.openPlayback(QUrl("http://127.0.0.1:1/clip.mp4"), false));
  EXPECT_FALSE(wnd->isVisible());

  const QUrl clip = makeClip("clip.mp4");
  ASSERT_FALSE(clip.isEmpty());
  ASSERT_TRUE(QMetaObject::invokeMethod(teacherHost, "openPlayback", Q_ARG(QVariant, clip), Q_ARG(QVariant, false)));
  ASSERT_TRUE(gpWaitFor([&] { return wnd->isVisible() && player->position() > 300; }, 20000));
  EXPECT_EQ(wnd->title(), "clip.mp4");
  EXPECT_EQ(teacher.vm.getGadgetCallerUrl(7), clip.toString());
  EXPECT_NEAR(player->duration(), 3000, 100);
  EXPECT_TRUE(shown("playbackTime").endsWith(" / 00:03")) << shown("playbackTime").toStdString();
  EXPECT_EQ(shown("playbackAudience"), QString::fromUtf8("只在你的电脑上播放，学生看不到也听不到。"));
  EXPECT_FALSE(item("playbackVolume")->isVisible());
  EXPECT_TRUE(cm->added.empty());  // not through the call

  // Pause: the time stands still.
  clickAt(item("playbackPlayPause"));
  ASSERT_TRUE(gpWaitFor([&] { return player->playbackState() == QtAV::QmlAVPlayer::PausedState; }, 5000));
  // The frame being played when the pause came still counts: settled once
  // the position has not moved for a while.
  int last = -1;
  QElapsedTimer still;
  still.start();
  ASSERT_TRUE(gpWaitFor([&] {
    if (player->position() != last) {
      last = player->position();
      still.restart();
    }
    return still.elapsed() > 600;
  }, 10000));
  const int at = player->position();
  const QString time = shown("playbackTime");
  gpWaitFor([] { return false; }, 500);
  EXPECT_EQ(player->position(), at);
  EXPECT_EQ(shown("playbackTime"), time);
  QTest::mouseMove(wnd, QPoint(wnd->width() / 2, wnd->height() / 4));  // no tooltip over the picture
  gpWaitFor([&] { return !item("playbackPlayPause")->property("hovered").toBool(); }, 3000);
  keep(wnd, "playback_paused");

  // Seek: a click at 80 % of the bar moves there, the time shows it.
  clickAt(item("playbackSeek"), 0.8);
  ASSERT_TRUE(gpWaitFor([&] { return player->position() > 2000; }, 5000)) << player->position();
  EXPECT_TRUE(shown("playbackTime").startsWith("00:02")) << shown("playbackTime").toStdString();
  clickAt(item("playbackPlayPause"));
  ASSERT_TRUE(gpWaitFor([&] { return player->playbackState() == QtAV::QmlAVPlayer::StoppedState; }, 10000));
  EXPECT_EQ(shown("playbackTime"), "00:03 / 00:03");
  EXPECT_TRUE(bus->frames().empty());  // the class is told nothing
}

// Music in class: the sound goes through the call's audio at the window's
// volume, and the window tells the teacher that the students do not hear it
// (the call plays it on this computer's speakers only).
TEST_F(PlaybackWindow, ClassMusicGoesThroughTheCallAtItsVolume) {
  const QUrl clip = makeClip("song.wav", false);
  ASSERT_FALSE(clip.isEmpty());
  ASSERT_TRUE(teacher.vm.openPlayback(clip, true));
  ASSERT_TRUE(gpWaitFor([&] { return wnd->isVisible() && !cm->stream->taken().isEmpty(); }, 20000));
  EXPECT_EQ(cm->added.size(), 1u);
  EXPECT_EQ(shown("playbackAudience"), QString::fromUtf8("声音只在你的扬声器播放，学生听不到。"));
  // A song: its name where a picture would be.
  EXPECT_FALSE(item("playbackPicture")->isVisible());
  EXPECT_TRUE(item("playbackNoPicture")->isVisible());
  QQuickItem* volume = item("playbackVolume");
  ASSERT_TRUE(volume && volume->isVisible());
  clickAt(volume, 0.9);
  ASSERT_TRUE(gpWaitFor([&] { return wnd->property("volume").toDouble() > 0.8; }, 5000));
  auto* filter = wnd->property("musicFilter").value<QLAudioQMLFilter*>();
  ASSERT_NE(filter, nullptr);
  EXPECT_DOUBLE_EQ(filter->volume(), wnd->property("volume").toDouble());
  keep(wnd, "playback_class_music");
  // Closing stops the file and takes the stream out of the call.
  wnd->close();
  ASSERT_TRUE(gpWaitFor([&] {
    std::lock_guard<std::mutex> g(cm->mu);
    return !cm->removed.empty();
  }, 5000));
  EXPECT_EQ(player->playbackState(), QtAV::QmlAVPlayer::StoppedState);
}

// The picture as the screen shows it: each colour of the clip at its time,
// a seek from the bar while paused shows the picture there and holds it,
// and play goes on to the end, the last picture kept.
TEST_F(PlaybackWindow, ShowsThePictureInStepWithTheTime) {
  using qortest::Hue;
  const QString file = dir.filePath("colours.mp4");
  ASSERT_TRUE(qortest::makeColourClip(file, qortest::ClipKind::PictureAndSound));
  ASSERT_TRUE(teacher.vm.openPlayback(QUrl::fromLocalFile(file), false));
  QQuickItem* picture = item("playbackPicture");
  ASSERT_NE(picture, nullptr);
  wnd->setPosition(0, 0);
  auto screenHue = [&] {
    const QPoint at =
        wnd->position() + picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint();
    const QImage shot = qortest::grabXScreen();
    return shot.isNull() ? Hue::Absent : qortest::hueOf(shot.pixelColor(at));
  };
  // Sampled while it plays: the screen after the window's next frame, taken
  // well inside one colour's second, shows that colour.
  int swaps = 0;
  QObject::connect(wnd, &QQuickWindow::frameSwapped, wnd, [&] { ++swaps; }, Qt::DirectConnection);
  std::vector<Hue> seen;
  int checked = 0;
  bool keptPlaying = false;
  ASSERT_TRUE(gpWaitFor([&] {
    const int before = player->position();
    const int swapped = swaps;
    gpWaitFor([&] { return swaps > swapped; }, 500);
    const int after = player->position();
    const Hue hue = screenHue();
    const bool inside = before > 150 && qortest::clipHueAt(before) == qortest::clipHueAt(after) &&
                        std::abs(before - 1000) > 150 && std::abs(before - 2000) > 150 &&
                        std::abs(after - 1000) > 150 && std::abs(after - 2000) > 150;
    if (inside) {
      ++checked;
      EXPECT_EQ(qortest::hueName(hue), qortest::hueName(qortest::clipHueAt(before))) << before << ".." << after;
      if (seen.empty() || seen.back() != hue) seen.push_back(hue);
      if (hue == Hue::Green && !keptPlaying) {
        keptPlaying = true;
        keepDrawn("playback_playing");
      }
    }
    return after >= 2300 || player->playbackState() == QtAV::QmlAVPlayer::StoppedState;
  }, 30000));
  EXPECT_GT(checked, 3);
  EXPECT_EQ(seen, (std::vector<Hue>{Hue::Red, Hue::Green, Hue::Blue}));
  EXPECT_TRUE(item("playbackPicture")->isVisible());
  EXPECT_FALSE(item("playbackNoPicture")->isVisible());
  EXPECT_FALSE(item("playbackErrorNotice")->isVisible());

  // Paused, then back into the second second from the bar: green, though
  // the key picture decoded from is red; it holds there.
  clickAt(item("playbackPlayPause"));
  ASSERT_TRUE(gpWaitFor([&] { return player->playbackState() == QtAV::QmlAVPlayer::PausedState; }, 5000));
  clickAt(item("playbackSeek"), 0.5);
  ASSERT_TRUE(gpWaitFor([&] { return player->position() > 1150 && player->position() < 1850; }, 5000))
      << player->position();
  const int at = player->position();
  ASSERT_TRUE(gpWaitFor([&] { return screenHue() == Hue::Green; }, 10000));
  gpWaitFor([] { return false; }, 500);
  EXPECT_EQ(player->position(), at);
  EXPECT_EQ(qortest::hueName(screenHue()), qortest::hueName(Hue::Green));
  EXPECT_TRUE(shown("playbackTime").startsWith("00:01")) << shown("playbackTime").toStdString();
  QTest::mouseMove(wnd, QPoint(wnd->width() / 2, wnd->height() / 4));
  gpWaitFor([&] { return !item("playbackSeek")->property("hovered").toBool(); }, 3000);
  keepDrawn("playback_seek_paused");

  // Played out: the last picture stays, the time at the end.
  clickAt(item("playbackPlayPause"));
  ASSERT_TRUE(gpWaitFor([&] { return player->playbackState() == QtAV::QmlAVPlayer::StoppedState; }, 20000));
  EXPECT_EQ(shown("playbackTime"), "00:03 / 00:03");
  EXPECT_EQ(qortest::hueName(screenHue()), qortest::hueName(Hue::Blue));
}

// A file that cannot be played, and one cut short: the window says so over
// the stage (with the name, or over what could be played) instead of
// playing nothing silently.
TEST_F(PlaybackWindow, BrokenFileSaysWhatWentWrong) {
  const QString whole = dir.filePath("indexed.mp4");
  ASSERT_TRUE(qortest::makeColourClip(whole, qortest::ClipKind::PictureAndSound, true));
  const QString junk = dir.filePath("junk.mp4");
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x5a'));
  }
  const QString cut = dir.filePath("cut.mp4");
  ASSERT_TRUE(qortest::writeCutCopy(whole, cut, 0.5));
  struct Case {
    QString file;
    bool picture;
    const char* notice;
    const char* png;
  };
  const Case cases[] = {
      {junk, false, "无法播放这个文件：文件已损坏，或格式不受支持。", "playback_cannot_play"},
      {cut, true, "文件已损坏或不完整，有一部分无法播放。", "playback_damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.png);
    ASSERT_TRUE(teacher.vm.openPlayback(QUrl::fromLocalFile(c.file), false));
    ASSERT_TRUE(gpWaitFor([&] {
      return item("playbackErrorNotice")->isVisible() &&
             player->playbackState() == QtAV::QmlAVPlayer::StoppedState;
    }, 30000));
    EXPECT_EQ(shown("playbackError"), QString::fromUtf8(c.notice));
    EXPECT_EQ(item("playbackPicture")->isVisible(), c.picture);
    EXPECT_EQ(item("playbackNoPicture")->isVisible(), !c.picture);
    EXPECT_EQ(shown("playbackName"), QFileInfo(c.file).fileName());
    QTest::mouseMove(wnd, QPoint(wnd->width() / 2, wnd->height() / 4));
    keepDrawn(c.png);
  }
}

// The cloud-storage window of the home window, with the route manager's
// keys: it opens the outer cloud-storage page (the page's language in its
// address), the page's openings come to the view model as the outer ones,
// the recovery key brings it back from the task bar, and closing it lets
// the home window mark its tab again.
TEST_F(ClientPages, CloudDiskWindowShowsTheOuterCloudStoragePage) {
  PageServer web;
  ASSERT_TRUE(web.listening());
  teacher.serverBase = web.base();
  teacher.language = 1;
  QQmlComponent rc(&engine_);
  rc.setData("import QtQuick 2.15\nQtObject { signal appCloudDiskReload(string urlKey); signal recoveryCloudDisk()\n"
             "  property int highlights: 0; function setHomeIndexHighLight() { highlights++ } }", QUrl());
  QObject* router = rc.create();
  ASSERT_NE(router, nullptr);
  hosts_.push_back(router);
  auto* ctx = new QQmlContext(engine_.rootContext());
  ctx->setContextProperty("webNativeProtocolViewModel", &teacher.vm);
  ctx->setContextProperty("routeMgr", router);
  QQmlComponent c(&engine_, QUrl::fromLocalFile(QORLEN_QML_DIR "/QLTool/QLCloudDiskWnd.qml"));
  auto* disk = qobject_cast<QQuickWindow*>(c.create(ctx));
  ASSERT_NE(disk, nullptr) << c.errorString().toStdString();
  ctx->setParent(disk);
  hosts_.push_back(disk);
  EXPECT_FALSE(disk->isVisible());

  QMetaObject::invokeMethod(router, "appCloudDiskReload", Q_ARG(QString, "other"));
  EXPECT_FALSE(disk->isVisible());
  QMetaObject::invokeMethod(router, "appCloudDiskReload", Q_ARG(QString, "qlCloudDisk"));
  ASSERT_TRUE(disk->isVisible());
  ASSERT_TRUE(pageReady(disk)) << web.paths.join(' ').toStdString();
  const QString route = text(disk, "route");
  EXPECT_TRUE(route.startsWith("#/cloudstorageouter?token=")) << route.toStdString();
  EXPECT_TRUE(route.endsWith("&language=en")) << route.toStdString();

  QSignalSpy outer(&teacher.vm, &WebNativeProtocolViewModel::openOuterCloudDiskSourceList);
  const json open{{"c", "cs"}, {"a", "ou"}, {"b", 1},
                  {"p", {{"type", "pic"}, {"sourceId", "s7"}, {"sourceName", "Deck"},
                         {"sourceList", {(web.base() + "/pages/1.png").toStdString()}}}}};
  run(disk, QString("window.testSend(%1)").arg(QString::fromStdString(json(open.dump()).dump())));
  ASSERT_TRUE(gpWaitFor([&] { return outer.size() == 1; }, 20000));
  EXPECT_EQ(outer[0][0].toMap().value("sourceId").toString(), "s7");
  EXPECT_TRUE(bus->frames().empty());  // outside a class nothing is relayed
  // The courseware opens in a window of its own, showing its first page.
  QQuickWindow* cw = nullptr;
  ASSERT_TRUE(gpWaitFor([&] {
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->objectName() == "coursewareWindow" && w->isVisible()) cw = qobject_cast<QQuickWindow*>(w);
    return cw != nullptr;
  }, 20000));
  EXPECT_EQ(cw->title(), "Deck");
  cw->setPosition(100, 100);
  cw->raise();
  {
    const QPoint mid(100 + cw->width() / 2, 100 + cw->height() / 2 + 16);
    QImage shot;
    EXPECT_TRUE(gpWaitFor([&] {
      shot = qortest::grabXScreen();
      return !shot.isNull() && shot.pixelColor(mid) == PageServer::pageColour(1);
    }, 20000));
  }
  place(disk, 0);
  disk->raise();
  // What a person sees: the server's page (the stand-in's colour), no address.
  QImage screen;
  const QPoint low(disk->width() / 2, disk->height() - 20);
  EXPECT_TRUE(gpWaitFor([&] {
    screen = qortest::grabXScreen();
    return !screen.isNull() && screen.pixelColor(disk->position() + low) == QColor("#5e35b1");
  }, 20000));
  EXPECT_EQ(text(disk, "title"), "Cloud storage");
  keep(disk, "cloud_disk_window");

  disk->showMinimized();
  gpWaitFor([&] { return disk->windowState() == Qt::WindowMinimized; }, 3000);
  QMetaObject::invokeMethod(router, "recoveryCloudDisk");
  EXPECT_TRUE(gpWaitFor([&] { return disk->windowState() == Qt::WindowNoState; }, 5000));
  disk->close();
  EXPECT_EQ(router->property("highlights").toInt(), 1);
}

// The pages are found where the client looks for them: beside the program in
// the build folder and in an installed tree.
TEST(ClientPageFiles, ThePagesAreInTheProgramsPageFolder) {
  for (const char* name : {"CountDown.html", "Responder.html", "MultipleChoice.html", "tool.js", "tool.css"})
    EXPECT_TRUE(QFile::exists(QStringLiteral(QORLEN_CLIENT_DIR "/resources/html/") + name)) << name;
  Rig r(1);
  r.appDir = QStringLiteral(QORLEN_CLIENT_DIR);
  r.os = QLEnum::OSLinux;
  for (int type : {1, 2, 3}) {
    const QUrl url(r.vm.getGadgetCallerUrl(type));
    EXPECT_TRUE(url.isLocalFile()) << type;
    EXPECT_TRUE(QFile::exists(url.toLocalFile())) << url.toString().toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  // Tests run as root on a software display.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  // The web engine checks certificates against the user's NSS store: this
  // run's own home trusts the test CA, as a user's system trusts a real
  // server's issuer.
  {
    const std::string ca = qortest::AppServer::caFile();
    const std::string home = hxtest::makeTempDir("gadgetpages-home");
    const std::string db = "sql:" + home + "/.pki/nssdb";
    const std::string mk = "mkdir -p '" + home + "/.pki/nssdb' && certutil -N -d '" + db + "' --empty-password && " +
                           "certutil -A -d '" + db + "' -n 'test CA' -t C,, -i '" + ca + "'";
    gWebEngineTrustsTestCa = std::system(("command -v certutil >/dev/null && " + mk + " >/dev/null 2>&1").c_str()) == 0;
    if (gWebEngineTrustsTestCa) setenv("HOME", home.c_str(), 1);
  }
  QtWebEngine::initialize();
  // A QApplication: the client's headers read qApp as one.
  QApplication app(argc, argv);
  qmlRegisterType<QLCWebEngineView>("QLCWebEngineView", 1, 0, "QLCWebEngineView");
  qmlRegisterType<TextInputFilter>("TextInputFilter", 1, 0, "TextInputFilter");
  qmlRegisterType<QLAudioQMLFilter>("QLAudioQMLFilter", 1, 0, "QLAudioQMLFilter");
  qmlRegisterAnonymousType<QtAV::AudioFilter>("QtAV", 1);
  qmlRegisterType<QtAV::QmlAVPlayer>("QtAV", 1, 7, "MediaPlayer");
  qmlRegisterType<QtAV::QmlVideoOutput>("QtAV", 1, 7, "VideoOutput2");
  return RUN_ALL_TESTS();
}

#include "gadget_page_test.moc"
