// The web class tools with real pages: the client's tool windows (QML, the
// web engine, the web channel object "webEngineView") showing the stand-in
// tool pages of tests/support/gadget_pages, a teacher's and a student's
// view model joined by an in-process app-command bus.
#include <gmock/gmock.h>

#include <dlfcn.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtWebEngine/qtwebengineglobal.h>
#include <atomic>
#include <thread>

#include "qorclass/QLCWebEngineView.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "qorclass/viewmodels/WebNativeCallerViewModel.h"
#include "qorclass/viewmodels/gadget_rig.h"
#include "support/qt/x_screen.h"

namespace {

using gadgettest::Rig;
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
    if (path == "/edu_h5/" || path == "/edu_h5/index.html") {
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

  QVariant run(QQuickWindow* w, const QString& script) {
    result_.done = false;
    QObject* view = w->property("view").value<QObject*>();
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

// The class chat page in the chat panel, for a teacher and a student whose
// tools' view models are joined by an in-process app-command bus: a line
// typed in one page shows in both pages (the sender's page through the chat
// manager's echo, the other's through the class); the page's photo and
// notice messages reach the chat manager through the bridge.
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

TEST_F(GadgetPages, ChatLinesCrossBothWaysBetweenTheChatPages) {
  PageServer web;
  ASSERT_TRUE(web.listening());
  Rig teacher(1);
  Rig student(2);
  teacher.serverBase = student.serverBase = web.base();
  auto bus = std::make_shared<ChatBus>();
  QLWebNativeProtocol::setCallManagerSource([bus] { return bus; });
  teacher.vm.starTeacherToolCaller();
  student.vm.starStudentToolCaller();
  QLGroupChatManager teacherChat, studentChat;
  for (auto pair : {std::make_pair(&teacher.vm, &teacherChat), std::make_pair(&student.vm, &studentChat)}) {
    QObject::connect(pair.first, &WebNativeProtocolViewModel::transmitJSData, pair.second,
                     &QLGroupChatManager::handleTransmitJSData);
    QObject::connect(pair.first, &WebNativeProtocolViewModel::transmitSyncData, pair.second,
                     &QLGroupChatManager::handleTransmitSyncData);
  }

  // Each side's chat panel in a window of its own.
  auto panelWindow = [&](WebNativeProtocolViewModel& vm, QLGroupChatManager& chat, int x) -> QQuickWindow* {
    QQmlComponent c(&engine_);
    c.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
              "Window { objectName: \"chatTestWindow\"; width: 400; height: 300; visible: true\n"
              "  property alias panel: p\n  property alias view: p.view\n  QLChatPanel { id: p; anchors.fill: parent } }\n",
              QUrl::fromLocalFile(QORLEN_QML_DIR "/QLTool/chat_test_host.qml"));
    QObject* o = c.create(engine_.rootContext());
    EXPECT_NE(o, nullptr) << c.errorString().toStdString();
    if (!o) return nullptr;
    hosts_.push_back(o);
    QObject* p = o->property("panel").value<QObject*>();
    if (!p) return nullptr;
    p->setProperty("chat", QVariant::fromValue(static_cast<QObject*>(&chat)));
    p->setProperty("tools", QVariant::fromValue(static_cast<QObject*>(&vm)));
    auto* w = qobject_cast<QQuickWindow*>(o);
    if (w) w->setPosition(x, 0);
    return w;
  };
  QQuickWindow* tw = panelWindow(teacher.vm, teacherChat, 0);
  QQuickWindow* sw = panelWindow(student.vm, studentChat, 420);
  ASSERT_TRUE(tw && sw);
  ASSERT_TRUE(pageReady(tw)) << web.paths.join(' ').toStdString();
  ASSERT_TRUE(pageReady(sw));
  // The chat page's route, with the chat's start message.
  EXPECT_TRUE(run(tw, "location.hash.indexOf('#/group?token=') === 0 && "
                      "decodeURIComponent(location.hash).indexOf('\"c\":\"im\"') >= 0")
                  .toBool());

  // The teacher types a line: its own page shows it as typed, the
  // student's page as the class delivered it.
  const QString fromTeacher = R"({"a":"speak","c":"im","p":{"text":"hello from 1201"}})";
  chatSendAs(Rig::kTeacher, 1);
  bus->route(student.registry, Rig::kTeacher);
  run(tw, QString("window.testSend(%1)").arg(QString::fromStdString(json(fromTeacher.toStdString()).dump())));
  ASSERT_TRUE(gpWaitFor([&] { return !texts(tw).isEmpty() && !texts(sw).isEmpty(); }, 20000))
      << texts(tw).size() << " " << texts(sw).size();
  EXPECT_EQ(texts(tw), QStringList{fromTeacher});
  const json atStudent = json::parse(texts(sw).at(0).toStdString(), nullptr, false);
  EXPECT_EQ(atStudent.value("c", ""), "im");
  EXPECT_EQ(atStudent.value("a", ""), "speak");
  EXPECT_EQ(atStudent["p"].value("text", ""), "hello from 1201");
  EXPECT_EQ(atStudent["remote"].value("uid", ""), "1201");

  // The student answers the other way.
  const QString fromStudent = R"({"a":"speak","c":"im","p":{"text":"hello from 1202"}})";
  chatSendAs(Rig::kStudent, 2);
  bus->route(teacher.registry, Rig::kStudent);
  run(sw, QString("window.testSend(%1)").arg(QString::fromStdString(json(fromStudent.toStdString()).dump())));
  ASSERT_TRUE(gpWaitFor([&] { return texts(tw).size() == 2 && texts(sw).size() == 2; }, 20000))
      << texts(tw).size() << " " << texts(sw).size();
  EXPECT_EQ(texts(sw).at(1), fromStudent);
  const json atTeacher = json::parse(texts(tw).at(1).toStdString(), nullptr, false);
  EXPECT_EQ(atTeacher["p"].value("text", ""), "hello from 1202");
  EXPECT_EQ(atTeacher["remote"].value("uid", ""), "1202");
  EXPECT_EQ(tw->property("panel").value<QObject*>()->property("delivered").toInt(), 2);

  // The page's other messages reach the chat manager: a photo opens the
  // viewer, a notice the notice board, an unread count the marker; none
  // of them goes to the class.
  QSignalSpy photo(&teacherChat, &QLGroupChatManager::photoUrlRefreshed);
  QSignalSpy notice(&teacherChat, &QLGroupChatManager::noticeBoardOpened);
  QSignalSpy unread(&teacherChat, &QLGroupChatManager::unreadMsgCountChanged);
  const size_t framesBefore = bus->frames().size();
  chatSendAs(Rig::kTeacher, 1);
  for (const char* m : {R"({"a":"file","c":"im","p":{"url":"http://127.0.0.1:1/p.png"}})",
                        R"({"a":"notice","c":"im","p":{"content":"quiz at ten"}})",
                        R"({"a":"sy","c":"im","p":{"totalUnreadCount":0}})"})
    run(tw, QString("window.testSend(%1)").arg(QString::fromStdString(json(std::string(m)).dump())));
  ASSERT_TRUE(gpWaitFor([&] { return photo.size() == 1 && notice.size() == 1 && unread.size() == 1; }, 20000));
  EXPECT_EQ(photo[0][0].toString(), "http://127.0.0.1:1/p.png");
  EXPECT_EQ(notice[0][0].toString(), "quiz at ten");
  EXPECT_EQ(unread[0][0].toInt(), 1);
  EXPECT_EQ(bus->frames().size(), framesBefore);
  EXPECT_EQ(texts(sw).size(), 2);

  // What a person sees: both chat pages open side by side.
  QImage screen = qortest::grabXScreen();
  const QByteArray artefacts = qgetenv("QORLEN_TEST_ARTIFACTS");
  if (!artefacts.isEmpty() && !screen.isNull()) {
    QDir().mkpath(QString::fromLocal8Bit(artefacts));
    screen.copy(0, 0, 820, 300).save(QString::fromLocal8Bit(artefacts) + "/chat_pages.png");
  }
  // The windows go before the chat managers they show.
  for (QObject* o : hosts_) delete o;
  hosts_.clear();
  teacher.vm.closeTeacherToolCaller();
  student.vm.closeStudentToolCaller();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  // Tests run as root on a software display.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  QtWebEngine::initialize();
  QGuiApplication app(argc, argv);
  qmlRegisterType<QLCWebEngineView>("QLCWebEngineView", 1, 0, "QLCWebEngineView");
  return RUN_ALL_TESTS();
}

#include "gadget_page_test.moc"
