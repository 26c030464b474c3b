#pragma once
// Shared by the application-server client's tests: one loopback application
// server for the whole program (the client's deployment values point at it
// before anything reads them), a data folder, and reply capture.
#include <QCoreApplication>
#include <QSettings>
#include <QVariantMap>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/report/QLReportEventData.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"
#include "zrmsdwan/utils/ZRMServerClock.h"

namespace apitest {

inline qortest::AppServer& server() {
  static qortest::AppServer* s = [] {
    auto* srv = qortest::AppServer::newForWholeRun();
    const QString config = QString::fromStdString(hxtest::makeTempDir("api-config"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    QCoreApplication::setOrganizationName("QorApiTestOrg");
    QCoreApplication::setApplicationName("QorApiTest");
    return srv;
  }();
  return *s;
}

// Each case: a fresh server script, data folder and account, the real clock.
inline void freshCase() {
  server().reset();
  QLCache::appEnv = "dev";
  QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("api-data"));
  QLAccount::reset();
  QLClock::unfreeze();
  hxSetServerDelta(0);
  QLServerClock::setOffsetSource(&hxServerDelta);
}

// Waits running the GUI thread's events: the HTTP pools hand requests to
// their workers through it.
inline bool waitArrived(const std::string& path, size_t n) {
  return qortest::waitFor([&] { return server().countFor(path) >= n; });
}
inline bool waitHeld(int n) {
  return qortest::waitFor([&] { return server().inFlight() == n; });
}

inline std::string appPath(const std::string& p) { return std::string(qortest::AppServer::kAppServer) + p; }
inline std::string monitorPath(const std::string& p) { return std::string(qortest::AppServer::kMonitor) + p; }
inline const std::string kClientReport = std::string(qortest::AppServer::kMonitor) + "clientLog/report";

inline std::string envelope(int status, const std::string& response = "{}") {
  return R"({"responseHeader":{"status":)" + std::to_string(status) + R"(,"msg":"m"},"response":)" + response + "}";
}
inline qortest::AppReply reply(int status, std::string body, std::string contentType = "application/json") {
  qortest::AppReply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}
inline qortest::AppReply ok(const std::string& response = "{}") { return reply(200, envelope(200, response)); }

struct Reply {
  int status = -1;
  nlohmann::json data;
  int http = -1;
  int net = -1;
  QVariantMap extra;
};

// Replies as they reach the callbacks (GUI thread).
struct Capture {
  std::shared_ptr<std::vector<Reply>> replies = std::make_shared<std::vector<Reply>>();
  QLApiReplyCallback a() const {
    auto r = replies;
    return [r](int s, const std::shared_ptr<nlohmann::json>& d, int h, int n) {
      r->push_back({s, d ? *d : nlohmann::json(), h, n, {}});
    };
  }
  QLApiReplyCallbackEx b() const {
    auto r = replies;
    return [r](int s, const std::shared_ptr<nlohmann::json>& d, int h, int n, const QVariantMap& e) {
      r->push_back({s, d ? *d : nlohmann::json(), h, n, e});
    };
  }
  bool waitCount(size_t n) const { return qortest::waitFor([&] { return replies->size() >= n; }); }
  size_t size() const { return replies->size(); }
  const Reply& at(size_t i) const { return replies->at(i); }
};

inline nlohmann::json bodyOf(const hxtest::RecordedRequest& r) { return nlohmann::json::parse(r.body, nullptr, false); }

}  // namespace apitest
