#include "support/appserver_fixture/appserver_fixture.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/qt/run_end.h"
#include "support/test_paths.h"

namespace qortest {

AppServer::AppServer(hxtest::HttpsServer::Cert cert) : server_(cert) {
  server_.onAny([this](const hxtest::RecordedRequest& r) { return answer(r); });
}

AppServer::~AppServer() { stop(); }

void AppServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    gateOpen_ = true;
  }
  gateCv_.notify_all();
  server_.stop();
}

AppServer* AppServer::newForWholeRun() {
  auto* srv = new AppServer();
  atRunEnd([srv] { srv->stop(); });
  srv->deployForClient();
  return srv;
}

std::string AppServer::base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
std::string AppServer::prodBase() const { return "https://localhost:" + std::to_string(server_.port()); }

void AppServer::script(const std::string& method, const std::string& path, std::vector<AppReply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[{method, path}] = std::deque<AppReply>(replies.begin(), replies.end());
}

void AppServer::handle(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.push_back({{method, prefix}, std::move(handler)});
}

void AppServer::closeGate() {
  std::lock_guard<std::mutex> lock(mutex_);
  gateOpen_ = false;
}

void AppServer::openGate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
  }
  gateCv_.notify_all();
}

bool AppServer::waitInFlight(int n, int maxMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (inFlight_.load() != n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

size_t AppServer::countFor(const std::string& path) const {
  size_t n = 0;
  for (const auto& r : server_.requests())
    if (r.path == path) ++n;
  return n;
}

std::vector<hxtest::RecordedRequest> AppServer::requestsFor(const std::string& path) const {
  std::vector<hxtest::RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

void AppServer::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.clear();
    handlers_.clear();
    gateOpen_ = true;
  }
  gateCv_.notify_all();
  server_.clearRequests();
}

bool AppServer::waitCount(const std::string& path, size_t n, int maxMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (countFor(path) < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string AppServer::loginReplyBody(const LoginAccount& a, bool withRid) {
  std::string response = "{\"uid\":" + std::to_string(a.uid) + ",\"secret\":\"" + a.secret +
                         "\",\"nickname\":\"" + a.nickname + "\",\"hasNick\":" + (a.hasNick ? "true" : "false") +
                         ",\"firstLogin\":" + (a.firstLogin ? "true" : "false");
  if (withRid) response += ",\"rid\":\"" + a.rid + "\"";
  response += "}";
  return R"({"responseHeader":{"status":200,"msg":"ok"},"response":)" + response + "}";
}

void AppServer::scriptLogins(const LoginAccount& account) {
  AppReply plain;
  plain.body = loginReplyBody(account, false);
  AppReply link;
  link.body = loginReplyBody(account, true);
  script("POST", kPhoneLogin, plain);
  script("POST", kPhonePasswordLogin, plain);
  script("POST", kMailPasswordLogin, plain);
  script("POST", kAccountLogin, link);
}

std::string AppServer::servePicture(const std::string& name, std::string bytes, const std::string& contentType) {
  AppReply r;
  r.body = std::move(bytes);
  r.contentType = contentType;
  script("GET", std::string(kPictures) + name, r);
  return url(std::string(kPictures) + name);
}

void AppServer::serveWebPages() {
  // The route is the address's fragment, read by the page itself.
  static const char* const kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>class stand-in</title>
<style>html, body { margin: 0; height: 100%; background: #5e35b1; color: #fff; font: 16px sans-serif; }
#page { padding: 24px; } h1 { margin: 0 0 8px; font-size: 22px; }</style></head>
<body><div id="page"><h1 id="title"></h1><div id="state"></div></div>
<script>
(function () {
  var hash = location.hash, q = hash.indexOf('?');
  var name = hash.replace(/^#\//, '').split('?')[0], params = {};
  (q >= 0 ? hash.slice(q + 1) : '').split('&').forEach(function (kv) {
    var eq = kv.indexOf('=');
    if (eq > 0) params[kv.slice(0, eq).trim()] = kv.slice(eq + 1);
  });
  var en = params.language === 'en';
  var titles = { classroomtest: ['随堂测', 'Class test'], cloudstorage: ['云盘', 'Cloud storage'],
                 cloudstorageouter: ['云盘', 'Cloud storage'], qrcode: ['扫码上传', 'Scan to upload'] };
  var t = titles[name] || ['页面', 'Page'];
  document.getElementById('title').textContent = en ? t[1] : t[0];
  document.getElementById('state').textContent = params.token ? (en ? 'Signed in by the client' : '已由客户端登录')
                                                              : (en ? 'Not signed in' : '未登录');
})();
</script></body></html>
)";
  AppReply page;
  page.body = kPage;
  page.contentType = "text/html; charset=utf-8";
  page.ungated = true;
  script("GET", kWebPages, page);
  script("GET", std::string(kWebPages) + "index.html", page);
}

void AppServer::deployForClient() const {
  const std::string dir = hxtest::makeTempDir("appserver-deploy");
  const std::string file = dir + "/deploy.json";
  const std::string bundle = dir + "/ca_bundle.pem";
  std::ofstream(file) << R"({"appServer": {"dev": ")" << base() << R"(", "prod": ")" << prodBase() << R"("}, "caDigests": [")" << caSha256()
                       << R"("], "updaterServer": {"dev": ")" << base() << R"(", "prod": ")" << prodBase()
                       << R"("}, "updaterCaDigests": [")" << caSha256() << R"("], "updaterPackageKey": ")"
                       << kTestPackageKey << R"("})";
  std::ofstream(bundle, std::ios::binary) << hxtest::readFile(caFile());
  setenv("QORLEN_DEPLOY_FILE", file.c_str(), 1);
  setenv("QORLEN_CA_BUNDLE", bundle.c_str(), 1);
}

hxtest::ScriptedReply AppServer::answer(const hxtest::RecordedRequest& r) {
  ++inFlight_;
  AppReply reply;
  bool found = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // HEAD is answered like GET (the server drops the body).
    const std::string method = r.method == "HEAD" ? "GET" : r.method;
    auto it = scripts_.find({r.method, r.path});
    if (it == scripts_.end()) it = scripts_.find({method, r.path});
    if (it != scripts_.end() && !it->second.empty()) {
      found = true;
      reply = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    Handler handler;
    if (!found) {
      for (const auto& h : handlers_) {
        if (h.first.first == method && r.path.compare(0, h.first.second.size(), h.first.second) == 0) {
          handler = h.second;
          break;
        }
      }
    }
    if (handler) {
      // Outside the lock: a handler may take its own.
      lock.unlock();
      reply = handler(r);
      found = true;
      lock.lock();
    }
    if (!reply.ungated)
      gateCv_.wait_for(lock, std::chrono::seconds(30), [&] { return gateOpen_ || closing_; });
  }
  if (found && reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
  hxtest::ScriptedReply out;
  if (!found) {
    out.status = 404;
    out.body = "{\"message\":\"not found\"}";
  } else {
    out.status = reply.status;
    out.body = reply.body;
    out.contentType = reply.contentType;
    out.location = reply.location;
    out.drop = reply.drop;
    out.chunks = reply.chunks;
    out.chunkDelayMs = reply.chunkDelayMs;
    out.contentLength = reply.contentLength;
  }
  --inFlight_;
  return out;
}

std::string AppServer::caFile() { return hxtest::trustTestCa(); }

std::string AppServer::caSha256() {
  const std::string data = hxtest::readFile(caFile());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace qortest
