#include "qorclass/utils/QLWebNativeProtocol.h"

#include <QSysInfo>
#include <mutex>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorlen_deploy_config.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/utils/ZRMServerClock.h"

using json = nlohmann::json;

namespace {

struct Sources {
  std::mutex mu;
  QLWebNativeProtocol::ContextSource context;
  QLWebNativeProtocol::CallManagerSource callManager;
  QLWebNativeProtocol::ServerOffsetSource offset;
  std::string os = "windows";
  std::string device = "pc";
};

Sources& sources() {
  static Sources s;
  return s;
}

// The wire form: compact, keys in byte order (the library's std::map
// object), UTF-8 as is; bad UTF-8 in a name is written as U+FFFD.
std::string dumpCompact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::vector<uint8_t> toBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

void QLWebNativeProtocol::setContextSource(ContextSource source) {
  std::lock_guard<std::mutex> g(sources().mu);
  sources().context = std::move(source);
}

void QLWebNativeProtocol::setCallManagerSource(CallManagerSource source) {
  std::lock_guard<std::mutex> g(sources().mu);
  sources().callManager = std::move(source);
}

void QLWebNativeProtocol::setServerOffsetSource(ServerOffsetSource source) {
  std::lock_guard<std::mutex> g(sources().mu);
  sources().offset = std::move(source);
}

void QLWebNativeProtocol::setPlatformNames(const std::string& os, const std::string& device) {
  std::lock_guard<std::mutex> g(sources().mu);
  sources().os = os;
  sources().device = device;
}

QLWebNativeProtocol::ContextSource QLWebNativeProtocol::contextSource() {
  std::lock_guard<std::mutex> g(sources().mu);
  return sources().context;
}

QLWebNativeProtocol::CallManagerSource QLWebNativeProtocol::callManagerSource() {
  std::lock_guard<std::mutex> g(sources().mu);
  return sources().callManager;
}

std::shared_ptr<ZRMCallManagerProtocol> QLWebNativeProtocol::callManager() {
  CallManagerSource source;
  {
    std::lock_guard<std::mutex> g(sources().mu);
    source = sources().callManager;
  }
  if (source) return source();
  HXKit* kit = QLCallMgr::instance()->kit();
  return kit ? kit->getCallManager() : nullptr;
}

std::string QLWebNativeProtocol::packProtocol(const QString& text, const bool& remote,
                                              const QMap<QString, QString>& extra) {
  ContextSource contextSource;
  ServerOffsetSource offsetSource;
  std::string os, device;
  {
    std::lock_guard<std::mutex> g(sources().mu);
    contextSource = sources().context;
    offsetSource = sources().offset;
    os = sources().os;
    device = sources().device;
  }
  QLWebNativeContext ctx;
  if (!contextSource || !contextSource(ctx)) {
    LOGFMTE("[%s] param error!", "QLWebNativeProtocol::packProtocol");
    return std::string();
  }
  try {
    json payload = json::parse(text.toUtf8().toStdString());
    const uint64_t offset = offsetSource ? offsetSource() : gDeltaOfTimestampWithServer;
    json env = json::object();
    env["sid"] = ctx.sessionId < 0 ? std::string("-1") : std::to_string(ctx.sessionId);
    env["st"] = static_cast<uint64_t>(QLClock::currentMSecsSinceEpoch()) - offset;
    env["r"] = ctx.role;
    env["uc"] = static_cast<int>(ctx.students.size());
    env["uid"] = std::to_string(ctx.uid);
    env["nn"] = ctx.nickname;
    env["lang"] = ctx.languageType == 1 ? "en" : "zhCN";
    if (remote) {
      env["os"] = os;
      env["device"] = device;
      env["osversion"] = QSysInfo::prettyProductName().toStdString();
      env["appversion"] = std::string(QORLEN_VERSION_TEXT);
      payload["remote"] = env;
    } else {
      env["lts"] = static_cast<uint64_t>(QLClock::currentMSecsSinceEpoch());
      json ul = json::array();
      for (const auto& m : ctx.students)
        ul.push_back({{"nn", m.name}, {"uid", m.uid}, {"onstage", m.onStage ? 1 : 0}, {"r", m.role}});
      env["ul"] = std::move(ul);
      env["lessonId"] = ctx.lessonId;
      env["net"] = ctx.net;
      for (auto it = extra.begin(); it != extra.end(); ++it)
        env[it.key().toStdString()] = it.value().toStdString();
      payload["local"] = env;
    }
    return dumpCompact(payload);
  } catch (const std::exception& e) {
    LOGFMTW("packProtocol json error: %s", e.what());
  }
  return std::string();
}

void QLWebNativeProtocol::sendProtocol(const QString& json) {
  static const char* kName = "QLWebNativeProtocol::sendProtocol";
  if (json.isEmpty()) {
    LOGFMTE("[%s] origin json is null!", kName);
    return;
  }
  const std::string packed = packProtocol(json, true, {});
  if (packed.empty()) {
    LOGFMTE("[%s] packed json is null!", kName);
    return;
  }
  const std::vector<uint8_t> bytes = toBytes(packed);
  LOGFMTD("[%s] send json %s", kName, packed.c_str());
  if (auto cm = callManager()) cm->broadcastCustomData(bytes);
}

void QLWebNativeProtocol::sendProtocolByUid(const QString& json, const qint64& uid) {
  static const char* kName = "QLWebNativeProtocol::sendProtocolByUid";
  if (json.isEmpty() || uid == 0) {
    LOGFMTE("[%s] origin json is null!", kName);
    return;
  }
  const std::string packed = packProtocol(json, true, {});
  if (packed.empty()) {
    LOGFMTE("[%s] packed json is null!", kName);
    return;
  }
  const std::vector<uint8_t> bytes = toBytes(packed);
  LOGFMTD("[%s] send json:%s", kName, packed.c_str());
  if (auto cm = callManager()) cm->sendCustomData(bytes, uid);
}
