// The application object: construction, start-up (context properties, QML
// types, third-account login), links handed over by a second start, the
// services QML calls, and the shutdown order.
#include <QClipboard>
#include <atomic>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSettings>
#include <QSignalSpy>

#include "qorclass/QLAppController.h"
#include "qorclass/QLNativeEventFilter.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLUrlProtocolController.h"
#include "qorclass/classmanagecontrol/QLUIAppHandler.h"
#include "qorclass/opengl/GlBackend.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "qorlen_deploy_config.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "shell/shell_fixture.h"

using shelltest::Journal;
using shelltest::Shell;

namespace {

size_t indexOf(const Journal& j, const std::string& entry) {
  for (size_t i = 0; i < j.size(); ++i)
    if (j[i] == entry) return i;
  return j.size();
}

}  // namespace

TEST_F(Shell, TakesBrandNamesAndBuildVersionAndWritesCurrentVersion) {
  QLBrandConfig* brand = QLSettings::instance()->brand();
  EXPECT_EQ(QCoreApplication::organizationName(), brand->company());
  EXPECT_EQ(QCoreApplication::applicationName(), brand->product());
  EXPECT_FALSE(brand->product().isEmpty());
  EXPECT_EQ(QLApplication::versionName(), QStringLiteral(QORLEN_VERSION_TEXT));
  EXPECT_EQ(QCoreApplication::applicationVersion(), QLApplication::versionName());
  EXPECT_EQ(QSettings(brand->company(), brand->product()).value("currentVersion").toString(),
            QLApplication::versionName());
  EXPECT_EQ(app_->property("currentOS").toInt(), 3);  // the Linux value: its pages sit beside the program too
  EXPECT_EQ(app_->property("appName").toString(), brand->product());
}

TEST_F(Shell, StartupPublishesTheContextAndLoadsTheRoot) {
  app_->startup(0, QString());
  ASSERT_TRUE(app_->started());
  QQmlContext* ctx = app_->qmlEngine()->rootContext();
  for (const char* name : {"appController", "qlSettings", "qlBrandConfig", "logger", "qlApp", "routeMgr"}) {
    EXPECT_NE(ctx->contextProperty(name).value<QObject*>(), nullptr) << name;
  }
  EXPECT_EQ(ctx->contextProperty("loginMgr").value<QObject*>(), app_->controller()->getLoginManager().get());
  EXPECT_EQ(ctx->contextProperty("appController").value<QObject*>(), app_->controller());
  EXPECT_EQ(ctx->contextProperty("qlApp").value<QObject*>(), app_.get());
  EXPECT_EQ(ctx->contextProperty("viewModel").value<QObject*>(),
            static_cast<QObject*>(app_->controller()->classViewModel().get()));
  EXPECT_EQ(ctx->contextProperty("webNativeProtocolViewModel").value<QObject*>(),
            static_cast<QObject*>(app_->controller()->getWebNativeProtocolViewModel().get()));
  EXPECT_NE(root(), nullptr);
  // The root and both tool windows.
  EXPECT_EQ(app_->qmlEngine()->rootObjects().size(), 3);
  EXPECT_NE(app_->nativeFilter(), nullptr);
  EXPECT_EQ(journal_.at(indexOf(journal_, "kit created") + 1), "kit registered dev");
  EXPECT_EQ(app_->controller()->parent(), app_.get());
  EXPECT_NE(logText().find("starting qorclass, appEnv = dev, app data path = " + QLCache::appDataPath.toStdString()),
            std::string::npos);
  // No marker file beside the test program: EGL, and the decoder surfaces
  // may be shared with it.
  EXPECT_NE(logText().find("OpenGL back end: egl"), std::string::npos);
  EXPECT_TRUE(QLGlBackend::useEglFlag());
}

namespace {
// Qt's own warnings (an unregistered property type among them) while a
// case runs.
QStringList* g_shellAppQtWarnings = nullptr;
QtMessageHandler g_shellAppPrevHandler = nullptr;
void shellAppKeepWarning(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
  if (type == QtWarningMsg && g_shellAppQtWarnings) g_shellAppQtWarnings->append(text);
  if (g_shellAppPrevHandler) g_shellAppPrevHandler(type, ctx, text);
}
}  // namespace

// Every module loads, and QML reads each controller the central controller
// hands out: a type QML does not know would read as nothing, with a
// warning.
TEST_F(Shell, EveryRegisteredModuleImportsWithoutAWarning) {
  app_->startup(0, QString());
  QList<QQmlError> warnings;
  QStringList qtWarnings;
  g_shellAppQtWarnings = &qtWarnings;
  g_shellAppPrevHandler = qInstallMessageHandler(shellAppKeepWarning);
  QObject::connect(app_->qmlEngine(), &QQmlEngine::warnings, [&](const QList<QQmlError>& w) { warnings += w; });
  QQmlComponent comp(app_->qmlEngine());
  comp.setData(R"(import QtQuick 2.12
import QLQQuickWindow 1.0
import QmlOpenglItem 1.0
import QLCWebEngineView 1.0
import QLAppController 1.0
import QLClassManCtl 1.0
import QLUtils 1.0
import QLEnum 1.0
import QLLoginManager 1.0
import Ql.DeviceManager 1.0
import QLSettings 1.0
import QLClassroomConfigManager 1.0
import QLCache.Courseware 1.0
import QLScreenTool 1.0
import ALPaintedItem 1.0
import TextInputFilter 1.0
import WindowTool 1.0
Item {
  property int startType: QLEnum.StartupCalledThirdAccount
  property string country: QLCountryCodeTool.getDefaultCountryCode()
  property bool classCtlReadable: !!appController.classManCtlController
  property var handedOut: [appController.subClassroomMgr, appController.classScheduleMgr, appController.httpLog,
    appController.uiAppHandler, appController.classroomSession, appController.screenShareController,
    appController.recorderController, appController.recordUploadController, appController.classroomConfigManager,
    appController.eventReportController, appController.groupChatMgr, appController.appExitMgr,
    appController.coursewareCacheMgr, appController.urlProtoController, appController.classInnerNotifiesMgr,
    appController.classAuthApplyCtrler, appController.classAuthAuditCtrler]
  property int handedOutCount: handedOut.filter(function(o) { return !!o }).length
  property string classTitle: appController.mainClassWindowTitle
  property bool screenTool: !!QLScreenTool
  property var web: QLCWebEngineView { text: "x" }
  property var httpLog: QLHttpLog {}
  property var window: QLQQuickWindow { width: 10; height: 10; color: "red" }
  QmlOpenglItem { width: 10; height: 10 }
  RatioProvider { width: 10; height: 10 }
})",
               QUrl("qrc:/every_module.qml"));
  ASSERT_TRUE(comp.isReady()) << comp.errorString().toStdString();
  std::unique_ptr<QObject> obj(comp.create());
  qInstallMessageHandler(g_shellAppPrevHandler);
  g_shellAppQtWarnings = nullptr;
  ASSERT_NE(obj, nullptr) << comp.errorString().toStdString();
  qortest::drainEvents();
  EXPECT_EQ(obj->property("startType").toInt(), 1);
  EXPECT_FALSE(obj->property("country").toString().isEmpty());
  EXPECT_TRUE(obj->property("classCtlReadable").toBool()) << "the class window reads the class controller";
  EXPECT_EQ(obj->property("handedOutCount").toInt(), 17);
  EXPECT_TRUE(obj->property("screenTool").toBool()) << "the screen tool is one object QML names";
  EXPECT_EQ(obj->property("classTitle").toString(), app_->controller()->mainClassWindowTitle());
  EXPECT_TRUE(warnings.isEmpty()) << warnings.first().toString().toStdString();
  // (Bindings on the controller's members warn that they never change:
  // they do not.)
  EXPECT_TRUE(qtWarnings.filter("unregistered").isEmpty()) << qtWarnings.join('\n').toStdString();
}

// The media library asks whether the client is in the background: the
// answer follows the application's state.
TEST_F(Shell, ApplicationStateAnswersTheLibrarysBackgroundQuestion) {
  // The registered library runs its answers on its dispatcher.
  ZRMDispatch::sharedInst.init(2);
  app_->startup(0, QString());
  std::shared_ptr<QLUIAppHandler> handler = app_->controller()->uiAppHandlerShared();
  ASSERT_NE(handler, nullptr);
  auto ask = [&] {
    auto answer = std::make_shared<std::atomic<int>>(-1);
    handler->isBackground([answer](bool b) { *answer = b ? 1 : 0; });
    qortest::waitFor([&] { return answer->load() >= 0; });
    return answer->load();
  };
  emit app_->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(ask(), 0);
  emit app_->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(ask(), 1);
  emit app_->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(ask(), 0);
}

TEST_F(Shell, ShutdownRunsInOrder) {
  QLApplication::Parts parts;
  parts.destroyWhiteboardProcessor = [this] { journal_.push_back("whiteboard processor"); };
  parts.stopCoursewareCache = [this] { journal_.push_back("courseware cache"); };
  parts.destroyWebNativeCallers = [this] { journal_.push_back("web-native callers"); };
  parts.destroyDeviceManager = [this] { journal_.push_back("device manager"); };
  app_->setParts(parts);
  app_->startup(0, QString());
  QObject::connect(QLRouteMgr::instance(), &QObject::destroyed, [this] { journal_.push_back("route manager"); });
  journal_.clear();
  app_->shutdown();
  // The windows' boards leave with the route manager and may start the
  // whiteboard pipeline again: it is stopped once more before the kit goes.
  EXPECT_EQ(journal_, (Journal{"whiteboard processor", "courseware cache", "web-native callers", "device manager",
                               "route manager", "whiteboard processor", "kit deleted"}));
  EXPECT_FALSE(QLRouteMgr::exists());
  // The steps the journal cannot see, in the log.
  const std::string log = logText();
  size_t at = 0;
  for (const char* step : {"shutdown: whiteboard command processor", "shutdown: native event filter",
                           "shutdown: courseware cache and application-server client",
                           "shutdown: web-native caller manager", "shutdown: device manager",
                           "shutdown: task dispatcher", "shutdown: route manager",
                           "shutdown: whiteboard command processor of the closed windows",
                           "shutdown: media library kit"}) {
    const size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step;
    at = found;
  }
  // A second shutdown does nothing.
  journal_.clear();
  app_->shutdown();
  EXPECT_TRUE(journal_.empty());
}

TEST_F(Shell, ThirdAccountStartDropsTheArchiveAndLogsInAfterHalfASecond) {
  // The library's stored account is gone before the library is registered.
  const QString archive = QLLoginManager::sdkAccountArchivePath();
  QDir().mkpath(QFileInfo(archive).path());
  QFile f(archive);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("stored account");
  f.close();
  archivePath_ = archive;
  const QString query = shelltest::thirdAccountQuery(424242);
  app_->startup(1, query);
  EXPECT_NE(indexOf(journal_, "kit registered dev, archive gone"), journal_.size());
  ASSERT_NE(app_->urlParamsData(), nullptr);
  EXPECT_EQ(app_->urlParamsData()->classroomNum, 424242);
  qortest::drainEvents();
  EXPECT_EQ(apitest::server().countFor(qortest::AppServer::kAccountLogin), 0u);
  ASSERT_TRUE(fireTimer(500));
  // The event 1007 with the link, then the login with the link.
  ASSERT_TRUE(apitest::waitArrived(apitest::kClientReport, 1));
  const auto reports = apitest::server().requestsFor(apitest::kClientReport);
  EXPECT_NE(reports.front().body.find("1007"), std::string::npos) << reports.front().body;
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kAccountLogin, 1));
  const auto logins = apitest::server().requestsFor(qortest::AppServer::kAccountLogin);
  EXPECT_EQ(nlohmann::json::parse(logins.front().body).value("params", ""), query.toStdString());
}

TEST_F(Shell, ManualStartKeepsTheArchiveAndDoesNotLogIn) {
  const QString archive = QLLoginManager::sdkAccountArchivePath();
  QDir().mkpath(QFileInfo(archive).path());
  QFile f(archive);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  archivePath_ = archive;
  app_->startup(0, QString());
  EXPECT_NE(indexOf(journal_, "kit registered dev, archive kept"), journal_.size());
  EXPECT_FALSE(hasTimer(500));
  EXPECT_EQ(app_->urlParamsData(), nullptr);
}

// A second start hands its link over: a manual or called client takes it,
// a third-account client keeps its own.
TEST_F(Shell, HandedOverLinkReplacesTheLinkUnlessThirdAccount) {
  struct Case {
    int startType;
    QString startQuery;
    bool replaced;
  };
  const Case cases[] = {{0, QString(), true},
                        {2, shelltest::calledClassQuery(1111), true},
                        {1, shelltest::thirdAccountQuery(2222), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startType);
    TearDown();
    SetUp();
    app_->startup(c.startType, c.startQuery);
    const QString handed = shelltest::calledClassQuery(3333);
    emit app_->controller()->urlProtoController()->urlProtocolParamReceived(handed);
    qortest::drainEvents();
    if (c.replaced) {
      EXPECT_EQ(app_->url(), handed);
      ASSERT_NE(app_->urlParamsData(), nullptr);
      EXPECT_EQ(app_->urlParamsData()->classroomNum, 3333);
    } else {
      EXPECT_EQ(app_->url(), c.startQuery);
      EXPECT_EQ(app_->urlParamsData()->classroomNum, 2222);
    }
  }
}

TEST_F(Shell, ClipboardTakesTextOrAnImageFile) {
  QClipboard* board = QGuiApplication::clipboard();
  const QString dir = QString::fromStdString(hxtest::makeTempDir("clip"));
  QImage picture(16, 9, QImage::Format_RGB32);
  picture.fill(QColor("#123456"));
  ASSERT_TRUE(picture.save(dir + "/pic.png"));
  QFile notImage(dir + "/notes.txt");
  ASSERT_TRUE(notImage.open(QIODevice::WriteOnly));
  notImage.write("not a picture");
  notImage.close();

  app_->setTextToClipboard("plain text");
  ASSERT_TRUE(qortest::waitFor([&] { return board->text() == "plain text"; }));

  // The path that QML hands over is a file URL.
  app_->setTextToClipboard("file://" + dir + "/pic.png", 1);
  ASSERT_TRUE(qortest::waitFor([&] { return !board->image().isNull(); }));
  EXPECT_EQ(board->image().size(), QSize(16, 9));
  EXPECT_EQ(board->image().pixelColor(3, 3), QColor("#123456"));

  // Not an image: the clipboard keeps what it had.
  app_->setTextToClipboard("file://" + dir + "/notes.txt", 1);
  qortest::drainEvents();
  EXPECT_EQ(board->image().size(), QSize(16, 9));
  EXPECT_NE(logText().find("clipboard image not loaded"), std::string::npos);
}

TEST_F(Shell, ToastGoesToTheRootOrIsLoggedWithoutOne) {
  app_->showToast(QStringLiteral("no root yet"));
  EXPECT_NE(logText().find("program error: QML root object is null"), std::string::npos);
  app_->startup(0, QString());
  app_->showToast(QStringLiteral("hello"));
  EXPECT_EQ(root()->property("lastToast").toString(), "hello");
}

TEST_F(Shell, DesktopServiceOpensOnlyStrictAddresses) {
  // Accepted addresses would start the desktop's browser: only refusals run.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "http://plain.example", "https://",
                          "ftp://files.example/x", "C:/Windows/system32/calc.exe"}) {
    EXPECT_FALSE(app_->openDesktopServUrl(url)) << url;
  }
  EXPECT_NE(logText().find("refused to open address: file:///etc/passwd"), std::string::npos);
}

TEST_F(Shell, ServerTimeIsTheClockMinusTheServerOffset) {
  hxSetServerDelta(5000);
  const qint64 local = QDateTime::currentMSecsSinceEpoch();
  const qint64 server = app_->getServerUnixTimeStampInMSString().toLongLong();
  EXPECT_LE(server, local - 5000 + 60000);
  EXPECT_GE(server, local - 5000 - 60000);
  EXPECT_LE(server, QDateTime::currentMSecsSinceEpoch() - 5000);
  hxSetServerDelta(0);
}

TEST_F(Shell, BufferPathIsCreatedUnderTheDataFolder) {
  const QString path = app_->appBufferPath();
  EXPECT_EQ(path, QLCache::appDataPath + "/temp");
  EXPECT_TRUE(QDir(path).exists());
}

TEST_F(Shell, QuitRequestsReachTheEventLoopAndTheWindows) {
  QSignalSpy reasons(app_.get(), &QLApplication::quitAppRequestedWhenStartupCalled);
  app_->requestQuitWhenStartupCalled(717, "closed for now");
  ASSERT_EQ(reasons.size(), 1);
  EXPECT_EQ(reasons.at(0).at(0).toString(), "closed for now");
  EXPECT_NE(logText().find("quit app requested when startup called, reason: 717, reasonText: closed for now"),
            std::string::npos);
  app_->startup(0, QString());
  app_->requestQuit();
  // Queued: the loop that runs next ends at once.
  QTimer guard;
  guard.setSingleShot(true);
  bool guardFired = false;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guardFired = true;
    QCoreApplication::exit(1);
  });
  guard.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(guardFired);
}

TEST_F(Shell, IsLaunchedSignalsOnlyOnChange) {
  QSignalSpy changes(app_.get(), &QLApplication::launchChanged);
  app_->setIsLaunched(true);
  app_->setIsLaunched(true);
  app_->setIsLaunched(false);
  EXPECT_EQ(changes.size(), 2);
}

// The wake-up after sleep reaches the kit the application holds, and
// nothing is called without one.
TEST_F(Shell, ResumeAfterSleepReachesTheKitOnce) {
  app_->startup(0, QString());
  ASSERT_TRUE(QMetaObject::invokeMethod(app_->nativeFilter(), "onPrepareForSleep", Q_ARG(bool, true)));
  EXPECT_EQ(indexOf(journal_, "kit resumed"), journal_.size());
  ASSERT_TRUE(QMetaObject::invokeMethod(app_->nativeFilter(), "onPrepareForSleep", Q_ARG(bool, false)));
  EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "kit resumed"), 1);
}

TEST_F(Shell, ResumeWithoutAKitCallsNothing) {
  TearDown();
  withKit_ = false;
  SetUp();
  app_->startup(0, QString());
  ASSERT_EQ(QLCallMgr::instance()->kit(), nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(app_->nativeFilter(), "onPrepareForSleep", Q_ARG(bool, false)));
  EXPECT_TRUE(journal_.empty());
}
