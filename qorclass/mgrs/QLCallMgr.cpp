#include "qorclass/mgrs/QLCallMgr.h"

#include <mutex>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/log/QLHttpLog.h"
#include "qorclass/utils/QLDeploy.h"
#include "qorclass/utils/QLServerClock.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/utils/ZRMServerClock.h"

namespace {

QLCallMgr* g_instance = nullptr;
// Held while the holder is deleted and while the log uploader reaches the
// kit from the dispatcher's thread.
std::mutex g_instanceLock;
QLCallMgr::KitFactory g_factory;
QLCallMgr::SessionIdSource g_sessionId;
// The registered key: written on the GUI thread at registration, read by
// the screen share's second participant on other threads.
std::mutex g_keyLock;
QString g_appKey;

bool isProd(const QString& env) { return env == QLatin1String("prod"); }

// The call manager, or null before registration (the facade refuses then).
std::shared_ptr<ZRMCallManagerProtocol> callManagerOf(HXKit* kit) {
  if (!kit) return nullptr;
  try {
    return kit->getCallManager();
  } catch (const char*) {
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<ZRMCallManagerProtocol> QLCallMgr::currentCallManager() { return callManagerOf(instance()->kit()); }

QLCallMgr* QLCallMgr::instance() {
  if (!g_instance) {
    auto* created = new QLCallMgr;
    std::lock_guard<std::mutex> lk(g_instanceLock);
    g_instance = created;
  }
  return g_instance;
}

void QLCallMgr::destroyInstance() {
  std::lock_guard<std::mutex> lk(g_instanceLock);
  delete g_instance;
  g_instance = nullptr;
}

bool QLCallMgr::uploadLog(const std::string& path, std::function<void(int)> done) {
  std::lock_guard<std::mutex> lk(g_instanceLock);
  HXKit* kit = g_instance ? g_instance->kit() : nullptr;
  if (!kit) return false;
  try {
    kit->uploadLog(path, std::move(done));
  } catch (const char* what) {
    LOGFMTW("[%s] the media library refused the upload: %s", "QLCallMgr::uploadLog", what);
    return false;
  }
  return true;
}

void QLCallMgr::setKitFactory(KitFactory factory) { g_factory = std::move(factory); }

void QLCallMgr::setSessionIdSource(SessionIdSource source) { g_sessionId = std::move(source); }

QString QLCallMgr::appKey() {
  std::lock_guard<std::mutex> lk(g_keyLock);
  return g_appKey;
}

QLCallMgr::QLCallMgr() : kit_(g_factory ? g_factory() : std::make_unique<HXKit>()) {
  // The log uploader reaches the library through the holder.
  QLHttpLog::setLibrary(&QLCallMgr::uploadLog, [] { return static_cast<qint64>(gDeltaOfTimestampWithServer); });
  // Server-clock times of the client follow the library's offset.
  QLServerClock::setOffsetSource(&hxServerDelta);
}

QLCallMgr::~QLCallMgr() {
  // The facade goes first; nothing of this holder is used after it.
  kit_.reset();
}

QString QLCallMgr::sdkDataFolder(const QString& dataDir, const QString& env) {
  QString dir = dataDir;
  if (!dir.isEmpty()) dir += QLatin1Char('/');
  if (!isProd(env)) dir += QLatin1String("dev_/");
  return dir;
}

void QLCallMgr::registerWithOption(const QString& dataDir) {
  const QString env = QLCache::appEnv;
  const QString folder = sdkDataFolder(dataDir, env);
  const QLDeploy& deploy = QLDeploy::instance();
  const QString envText = isProd(env) ? QStringLiteral("prod") : QStringLiteral("dev");
  const QString key = deploy.hxAppKey(envText);
  {
    std::lock_guard<std::mutex> lk(g_keyLock);
    g_appKey = key;
  }
  LOGFMTI("[%s] env = %s, sdk data folder = %s", "QLCallMgr::registerWithOption", envText.toUtf8().constData(),
          folder.toUtf8().constData());
  if (!kit_) return;
  kit_->registerWithOption(deploy.hxAppId(envText).toStdString(), key.toStdString(), envText.toStdString(),
                           folder.toLocal8Bit().toStdString());
}

int QLCallMgr::joinMultiparty() {
  const int64_t sessionId = g_sessionId ? g_sessionId() : -1;
  if (sessionId == -1) return -1;
  LOGFMTI("[%s] call sdk joinMultiparty, sessionId = %lld", "QLCallMgr::joinMultiparty",
          static_cast<long long>(sessionId));
  auto cm = callManagerOf(kit_.get());
  if (!cm) return 0;
  cm->joinMultiparty(sessionId, 2, nullptr, nullptr);
  return 0;
}

void QLCallMgr::hangup() {
  if (auto cm = callManagerOf(kit_.get())) cm->hangup();
}
