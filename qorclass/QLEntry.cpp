#include "qorclass/QLEntry.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <QtWebEngine/qtwebengineglobal.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QStandardPaths>
#include <QTimer>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/QLApplication.h"
#include "qorclass/QLAppController.h"
#include "qorclass/cache/courseware/QLCoursewareCacheManager.h"
#include "qorclass/crash/QLCrashHandler.h"
#include "qorclass/utils/QLExitGuard.h"
#include "qorclass/log/QLLogger.h"
#include "qorclass/opengl/GlBackend.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/whiteboard/WbClassHost.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLLinkLog.h"
#include "qorclass/utils/QLSingleInstance.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorclass/utils/QLUrlProtocolController.h"

namespace {

const char kCrashSwitch[] = "--crash-handle";

// The start type of a link argument; -1: the program ends.
int startTypeOfLink(const QString& argument, QString& query) {
  query = QLUrlProtocolController::parseParamUrl(argument);
  if (query.isEmpty()) return -1;
  const auto params = QLUrlProtocolController::parseUrlParamsData(query);
  const int code = params ? params->typeCode : -1;
  if (code == 1001 && !QLUrlProtocolController::checkNecessaryParam(query)) return -1;
  if (code == 1003) return QLEnum::StartupCalledQorclass;
  if (code == 1001) return QLEnum::StartupCalledThirdAccount;
  return -1;
}


}  // namespace

bool QLAppEventFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::TabletMove:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    default:
      return QObject::eventFilter(watched, event);
  }
}

void QLEntry::initLogger(int startupType) {
  const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
  QLCache::appDataPath = locations.isEmpty() ? QString() : locations.first();
  // Every start type shares the one "conf" of this folder.
  QLSettings::instance()->environmentConfig();
  if (startupType == QLEnum::StartupCalledThirdAccount) QLCache::appDataPath += QStringLiteral("/thirdAccount");
  QDir().mkpath(QLCache::appDataPath);
  const QString logDir = QLCache::appDataPath + QStringLiteral("/log");
  QDir().mkpath(logDir);
  QLLog::initLogger(logDir, QCoreApplication::applicationName(), QDateTime::currentDateTime());
}

void QLEntry::loadAppFont() {
  const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/SourceHanSansCN-Regular.otf");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LOGFMTE("Qt font load, fail to find path: %s.", path.toUtf8().constData());
    return;
  }
  const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
  if (id == -1) {
    LOGFMTE("Qt font load, fail to add SourceHanSansCN-Regular.");
    return;
  }
  LOGFMTI("Qt font load, SourceHanSansCN-Regular is added.");
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (!families.isEmpty()) QLSettings::instance()->setFontName(families.first());
}

int qorlenMain(int argc, char** argv) {
  // The data folders (logs, settings, downloads, recordings) are the user's
  // alone: files 0600, folders 0700.
  ::umask(077);
  // Start-up picks the OpenGL back end itself.
  qunsetenv("QT_OPENGL");
  qunsetenv("QT_ANGLE_PLATFORM");
  qunsetenv("QT_D3DCREATE_MULTITHREADED");
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
  QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
  qInstallMessageHandler(QLLog::msgOutput);
  if (!freopen("/dev/null", "w", stdout)) {
    // Standard output stays as it was.
  }

  QString argument;
  if (argc > 1) argument = QLUrlProtocolController::linkFromArgument(QByteArray(argv[1]));
  if (argc == 2 && QString::fromLocal8Bit(argv[1]) == QLatin1String(kCrashSwitch)) {
    QLCrash::runCrashChild(argc, argv);
    return 0;
  }

  int startupType = QLEnum::StartupManual;
  QString query;
  if (argc > 1) {
    if (argument.isEmpty()) return 0;
    startupType = startTypeOfLink(argument, query);
    if (startupType < 0) return 0;
  }

  const QLTestSeams& seams = QLTestSeams::instance();
  if (seams.entryStarting) seams.entryStarting();
  // Qt reads the GL integration when it opens its X connection.
  QLGlBackend::setupOpenGLBackend(QLGlBackend::eglWanted(QLGlBackend::programDir()));
  // The class tools' web views share GL contexts with the windows: set up
  // before the application object.
  // Chromium refuses to start its sandbox as root; the class tools' pages
  // then run without it, as the engine asks.
  if (::geteuid() == 0) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--no-sandbox")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --no-sandbox");
  }
  QtWebEngine::initialize();
  auto* app = new QLApplication(argc, argv);
  QFont font = QGuiApplication::font();
  font.setFamily(QStringLiteral("Microsoft YaHei"));
  QGuiApplication::setFont(font);
  QLEntry::initLogger(startupType);

  const QLSingleInstance::Decision decision = QLSingleInstance::apply(startupType, query);
  if (decision.quit) {
    QLLog::stopLogger();
    QCoreApplication::quit();
    delete app;
    return 0;
  }

  app->installEventFilter(new QLAppEventFilter(app));
  QLApplication::Parts parts;
  parts.createDeviceManager = [] { DeviceManager::instance(); };
  parts.destroyWhiteboardProcessor = [] { WbClassHost::stopCommandPipeline(); };
  parts.destroyWebNativeCallers = [] { QLWebNativeCallerManager::destroyInstance(); };
  parts.destroyDeviceManager = [] { DeviceManager::destroyInstance(); };
  parts.stopCoursewareCache = [app] {
    if (app->controller()) app->controller()->coursewareCacheMgr()->stop();
  };
  app->setParts(std::move(parts));
  app->startup(startupType, query);
  QLCrash::startCrashHandler(QLApplication::versionName());
  // SIGTERM ends the program as its own quit does; every end is bounded.
  QLExitGuard::install([app](int) { app->requestQuit(); });
  QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
    LOGFMTI("event loop ends: shutdown within %d ms", QLExitGuard::kShutdownDeadlineMs);
    QLExitGuard::armDeadline(QLExitGuard::kShutdownDeadlineMs);
  });
  QLEntry::loadAppFont();
  if (seams.beforeExec) seams.beforeExec(app);
  QApplication::exec();
  LOGFMTD("openUrl/;%s ", QLLinkLog::reportable(query).toUtf8().constData());
  qInstallMessageHandler(nullptr);
  if (app->started()) app->shutdown();
  QLLog::stopLogger();
  delete app;
  return 0;
}
