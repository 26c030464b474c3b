// The HTTP client against the loopback application server: concurrency,
// retries and cancels, replies, TLS trust, downloads and bad input.
#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkReply>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "platform/log4z/log4z.h"
#include "qorbasekits/http/QLHttp.h"
#include "qorbasekits/utils/QLClock.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/hostile_https.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

using qortest::AppReply;
using qortest::AppServer;

// What the callbacks of one request saw.
struct Seen {
  int json = 0, raw = 0, download = 0;
  int status = -1, libCode = -1, downloadStatus = -1, downloadLibCode = -1;
  // Written on the client thread.
  std::atomic<int> errors{0}, longTime{0}, elapsed{-1};
  std::mutex errorMutex;
  nlohmann::json body;
  QByteArray rawData;
  QStringList errorTexts;
  std::string order;
  int finals() const { return json; }
};

std::shared_ptr<QLHttpRequest> makeRequest(Seen& s, QLHttpMethod method, const std::string& url,
                                           QLHttpOperPurpose purpose = Normal) {
  auto r = std::make_shared<QLHttpRequest>(purpose);
  if (purpose != DownloadFile) r->setupData(method, QString::fromStdString(url), "", {}, method == Get ? "" : "{}");
  r->setJsonReplyCbFunc([&s](int status, std::shared_ptr<nlohmann::json> j) {
    ++s.json;
    s.order += "j";
    s.status = status;
    s.body = j ? *j : nlohmann::json("null json");
  });
  r->setRawDataReplyCbFunc([&s](int, const QByteArray& data, int libCode) {
    ++s.raw;
    s.order += "r";
    s.rawData = data;
    s.libCode = libCode;
  });
  // errorCb and longTimeCb run on the client thread. errorCb of a retry comes
  // before the request's final result; longTimeCb may come after it.
  r->setErrorCbFunc([&s](const QString& text, const QString&, int, quint64) {
    std::lock_guard<std::mutex> lock(s.errorMutex);
    s.errorTexts << text;
    ++s.errors;
  });
  r->setLongTimeCbFunc([&s](const QString&, int ms) {
    ++s.longTime;
    s.elapsed = ms;
  });
  r->setDownloadFileReplyCbFunc([&s](int status, int libCode) {
    ++s.download;
    s.order += "d";
    s.downloadStatus = status;
    s.downloadLibCode = libCode;
  });
  return r;
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    logDir_ = hxtest::makeTempDir("httplog");
    auto* log = ILog4zManager::getInstance();
    log->setLoggerPath(0, logDir_);
    log->setLoggerName(0, "http");
    log->setLoggerLevel(0, LOG_LEVEL_DEBUG);
    log->start();
    mgr_.setCaCertificatesPath(QString::fromStdString(AppServer::caFile()),
                               {QString::fromStdString(AppServer::caSha256())});
  }
  void TearDown() override {
    server_.openGate();
    mgr_.stop();
    QLClock::unfreeze();
    ILog4zManager::getInstance()->stop();
  }
  std::string log() {
    ILog4zManager::getInstance()->flush();
    return hxtest::readFile(logDir_ + "/http.log");
  }
  static size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  std::string api(const std::string& name) { return server_.url(std::string(AppServer::kAppServer) + name); }
  // Runs the GUI thread's events meanwhile: appends made before the worker
  // was ready reach it through this thread.
  bool inFlight(int n) {
    return qortest::waitFor([&] { return server_.inFlight() == n; });
  }
  bool waitFinal(const Seen& s, int n = 1) {
    return qortest::waitFor([&] { return s.json >= n; });
  }

  AppServer server_;
  QLHttpManager mgr_;
  std::string logDir_;
};

TEST_F(HttpClient, ConcurrencyTwoLetsThreeRunAndTheFourthWait) {
  server_.script("GET", "/edu_appserver/slow", AppReply{});
  server_.closeGate();
  mgr_.start();
  Seen s[4];
  for (auto& one : s) mgr_.appendRequest(makeRequest(one, Get, api("slow")));
  ASSERT_TRUE(inFlight(3));
  qortest::drainEvents();
  EXPECT_EQ(server_.countFor("/edu_appserver/slow"), 3u);
  server_.openGate();
  for (auto& one : s) ASSERT_TRUE(waitFinal(one));
  EXPECT_EQ(server_.countFor("/edu_appserver/slow"), 4u);
  for (auto& one : s) EXPECT_EQ(one.status, 200);
}

TEST_F(HttpClient, RequestsAppendedBeforeTheWorkerIsReadyKeepTheirOrder) {
  for (const char* p : {"a", "b", "c", "d"}) server_.script("GET", std::string("/edu_appserver/") + p, AppReply{});
  mgr_.setConcurrentPerIns(0);  // one request at a time
  mgr_.start();
  Seen s[4];
  const char* names[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) mgr_.appendRequest(makeRequest(s[i], Get, api(names[i])));
  for (auto& one : s) ASSERT_TRUE(waitFinal(one));
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reqs[i].path, std::string("/edu_appserver/") + names[i]);
}

TEST_F(HttpClient, AppendsWhileStoppedAreDropped) {
  server_.script("GET", "/edu_appserver/x", AppReply{});
  Seen before, after, live;
  mgr_.appendRequest(makeRequest(before, Get, api("x")));
  mgr_.start();
  mgr_.appendRequest(makeRequest(live, Get, api("x")));
  ASSERT_TRUE(waitFinal(live));
  mgr_.stop();
  mgr_.appendRequest(makeRequest(after, Get, api("x")));
  qortest::drainEvents();
  EXPECT_EQ(before.json + after.json, 0);
  EXPECT_EQ(server_.countFor("/edu_appserver/x"), 1u);
  // A restarted manager serves again.
  Seen again;
  mgr_.start();
  mgr_.appendRequest(makeRequest(again, Get, api("x")));
  ASSERT_TRUE(waitFinal(again));
}

TEST_F(HttpClient, RetriesAndCancels) {
  server_.script("GET", "/edu_appserver/fail", AppReply{500, "{}"});
  mgr_.start();
  struct Case {
    int retries;
    int errors;
    int attempts;
  } cases[] = {{2, 2, 3}, {0, 0, 1}, {1, 1, 2}};
  for (const auto& c : cases) {
    server_.script("GET", "/edu_appserver/fail", AppReply{500, "{}"});
    const size_t before = server_.countFor("/edu_appserver/fail");
    Seen s;
    auto r = makeRequest(s, Get, api("fail"));
    r->setMaxRetryCount(static_cast<qint16>(c.retries));
    mgr_.appendRequest(r);
    ASSERT_TRUE(waitFinal(s));
    qortest::drainEvents();
    EXPECT_EQ(s.json, 1) << c.retries;
    EXPECT_EQ(s.status, 500);
    EXPECT_EQ(s.errors.load(), c.errors);
    for (int i = 0; i < s.errorTexts.size(); ++i)
      EXPECT_EQ(s.errorTexts[i], QString("http request failed, current retry times = %1").arg(i + 1));
    EXPECT_EQ(server_.countFor("/edu_appserver/fail") - before, static_cast<size_t>(c.attempts));
  }
}

TEST_F(HttpClient, CancelWhileWaitingOrQueuedForRetryGivesNothingWhileRunningOneResult) {
  server_.script("GET", "/edu_appserver/slow", AppReply{});
  server_.script("GET", "/edu_appserver/fail", AppReply{500, "{}"});
  mgr_.setConcurrentPerIns(0);
  server_.closeGate();
  mgr_.start();
  // running holds the one slot; waiting never starts.
  Seen running, waiting;
  auto runningReq = makeRequest(running, Get, api("slow"));
  runningReq->setMaxRetryCount(3);
  mgr_.appendRequest(runningReq);
  ASSERT_TRUE(inFlight(1));
  auto waitingReq = makeRequest(waiting, Get, api("slow"));
  mgr_.appendRequest(waitingReq);
  qortest::drainEvents();
  mgr_.cancelRequest(waitingReq);
  // Canceled while running: the transfer stops, one final result, no retry.
  mgr_.cancelRequest(runningReq);
  ASSERT_TRUE(waitFinal(running));
  EXPECT_EQ(running.libCode, QNetworkReply::OperationCanceledError);
  EXPECT_EQ(running.errors.load(), 0);
  server_.openGate();
  qortest::drainEvents();
  EXPECT_EQ(waiting.json, 0);
  EXPECT_EQ(server_.countFor("/edu_appserver/slow"), 1u);

  // A retry queued behind a running request is canceled before it runs.
  mgr_.stop();
  server_.script("GET", "/edu_appserver/fail", AppReply{500, "{}", "application/json", "", false, true});
  QLHttpManager one;
  one.setCaCertificatesPath(QString::fromStdString(AppServer::caFile()), {QString::fromStdString(AppServer::caSha256())});
  one.setConcurrentPerIns(1);
  one.start();
  server_.closeGate();
  Seen blocker, retried;
  one.appendRequest(makeRequest(blocker, Get, api("slow")));
  ASSERT_TRUE(inFlight(1));
  auto retriedReq = makeRequest(retried, Get, api("fail"));
  retriedReq->setMaxRetryCount(5);
  one.appendRequest(retriedReq);  // starts beside the blocker, fails, waits for its retry
  ASSERT_TRUE(qortest::waitFor([&] { return retried.errors.load() == 1; }));
  one.cancelRequest(retriedReq);
  server_.openGate();
  ASSERT_TRUE(waitFinal(blocker));
  ASSERT_TRUE(inFlight(0));
  qortest::drainEvents();
  EXPECT_EQ(retried.json, 0);
  EXPECT_EQ(server_.countFor("/edu_appserver/fail"), 1u);
  one.stop();
}

TEST_F(HttpClient, RepliesByStatusAndBody) {
  server_.script("GET", "/edu_appserver/missing", AppReply{404, R"({"a":1})"});
  server_.script("GET", "/edu_appserver/text", AppReply{200, "plain text", "text/plain"});
  server_.script("GET", "/edu_appserver/binary", AppReply{200, std::string("\x00\xff\x01{", 4), "application/octet-stream"});
  server_.script("GET", "/edu_appserver/json", AppReply{200, R"({"code":0,"data":[1,2]})"});
  server_.script("GET", "/edu_appserver/moved", AppReply{302, "{}", "application/json", "/edu_appserver/json"});
  server_.script("GET", "/edu_appserver/created", AppReply{201, R"({"a":1})"});
  server_.script("GET", "/edu_appserver/empty", AppReply{204, ""});
  server_.script("GET", "/edu_appserver/drop", AppReply{200, "{}", "application/json", "", true});
  mgr_.start();
  struct Case {
    const char* path;
    int status;
    bool libError;
    const char* json;
  } cases[] = {
      {"missing", 404, true, "{}"},
      {"text", 200, false, "{}"},
      {"binary", 200, false, "{}"},
      {"json", 200, false, R"({"code":0,"data":[1,2]})"},
      {"moved", 302, false, "{}"},
      {"created", 201, false, "{}"},
      {"empty", 204, false, "{}"},
      {"drop", 200, true, "{}"},
  };
  for (const auto& c : cases) {
    Seen s;
    mgr_.appendRequest(makeRequest(s, Get, api(c.path)));
    ASSERT_TRUE(waitFinal(s)) << c.path;
    qortest::drainEvents();
    EXPECT_EQ(s.json, 1) << c.path;
    EXPECT_EQ(s.raw, 1) << c.path;
    EXPECT_EQ(s.status, c.status) << c.path;
    EXPECT_EQ(s.libCode != 0, c.libError) << c.path << " " << s.libCode;
    EXPECT_EQ(s.body, nlohmann::json::parse(c.json)) << c.path;
  }
  EXPECT_EQ(countOf(log(), "parse http resp json error"), 2u);  // text and binary
  Seen bin;
  mgr_.appendRequest(makeRequest(bin, Get, api("binary")));
  ASSERT_TRUE(waitFinal(bin));
  EXPECT_EQ(bin.rawData, QByteArray("\x00\xff\x01{", 4));
}

TEST_F(HttpClient, WithoutJsonCallbackTheBodyIsNotParsed) {
  server_.script("GET", "/edu_appserver/text", AppReply{200, "plain text", "text/plain"});
  mgr_.start();
  Seen s;
  auto r = makeRequest(s, Get, api("text"));
  r->setJsonReplyCbFunc(nullptr);
  mgr_.appendRequest(r);
  ASSERT_TRUE(qortest::waitFor([&] { return s.raw == 1; }));
  EXPECT_EQ(s.rawData, "plain text");
  EXPECT_EQ(countOf(log(), "parse http resp json error"), 0u);
}

TEST_F(HttpClient, SlowSuccessCallsLongTimeOnTheClockSeam) {
  server_.script("GET", "/edu_appserver/ok", AppReply{200, "{}"});
  server_.script("GET", "/edu_appserver/missing", AppReply{404, "{}"});
  QLClock::freeze(1'700'000'000'000ULL);
  mgr_.start();
  struct Case {
    const char* path;
    int advance;
    int longTime;
  } cases[] = {{"ok", 3500, 1}, {"missing", 3500, 0}, {"ok", 3000, 0}, {"ok", 100, 0}};
  for (const auto& c : cases) {
    server_.closeGate();
    Seen s;
    mgr_.appendRequest(makeRequest(s, Get, api(c.path)));
    ASSERT_TRUE(inFlight(1));
    QLClock::advance(c.advance);
    server_.openGate();
    ASSERT_TRUE(waitFinal(s));
    // The slow-request callback runs on the client thread after the result
    // is posted; the result of a later request on the same thread comes
    // after it.
    Seen fence;
    mgr_.appendRequest(makeRequest(fence, Get, api("ok")));
    ASSERT_TRUE(waitFinal(fence));
    EXPECT_EQ(s.longTime.load(), c.longTime) << c.path << " " << c.advance;
    if (c.longTime) { EXPECT_EQ(s.elapsed.load(), c.advance); }
  }
}

TEST_F(HttpClient, HeadersBodiesAndMultipart) {
  server_.script("POST", "/edu_appserver/login", AppReply{});
  server_.script("PUT", "/edu_appserver/put", AppReply{});
  server_.script("DELETE", "/edu_appserver/del", AppReply{});
  server_.script("GET", "/edu_appserver/head", AppReply{});
  server_.script("POST", "/edu_upload/file", AppReply{});
  mgr_.start();

  Seen login;
  auto r = makeRequest(login, Post, api("login"));
  r->setupData(Post, QString::fromStdString(api("login")), "lang=en",
               {{"atoken", "tok-secret"}, {"X-Sign", "sig-secret"}, {"X-Plain", "visible"}},
               R"({"password":"pw-secret"})");
  r->setMaskedHeaderNames({"x-sign"});
  r->setSensitiveBody(true);
  mgr_.appendRequest(r);
  Seen put, del, head;
  auto p = makeRequest(put, Put, api("put"));
  p->setupData(Put, QString::fromStdString(api("put")), "", {{"Content-Type", "text/plain"}}, "put body");
  mgr_.appendRequest(p);
  mgr_.appendRequest(makeRequest(del, Delete, api("del")));
  mgr_.appendRequest(makeRequest(head, Head, api("head")));

  Seen up;
  auto u = makeRequest(up, Post, server_.url("/edu_upload/file"), UploadFile);
  auto part1 = std::make_shared<QLHttpPart>("file", QByteArray("\x01\x02", 2), "a.bin", "application/octet-stream");
  auto part2 = std::make_shared<QLHttpPart>("meta", QByteArray("{}"), "m.json", "application/json");
  u->setupData(QString::fromStdString(server_.url("/edu_upload/file")), "", {}, {part1, part2});
  mgr_.appendRequest(u);
  for (Seen* s : {&login, &put, &del, &head, &up}) ASSERT_TRUE(waitFinal(*s));
  for (Seen* s : {&login, &put, &del, &head, &up}) EXPECT_EQ(s->status, 200);

  for (const auto& rec : server_.requests()) {
    EXPECT_EQ(rec.header("Connection"), "Keep-Alive") << rec.path;
    if (rec.path == "/edu_appserver/login") {
      EXPECT_EQ(rec.method, "POST");
      EXPECT_EQ(rec.query, "lang=en");
      EXPECT_EQ(rec.body, R"({"password":"pw-secret"})");
      EXPECT_EQ(rec.header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(rec.header("atoken"), "tok-secret");
    } else if (rec.path == "/edu_appserver/put") {
      EXPECT_EQ(rec.body, "put body");
      EXPECT_EQ(rec.header("Content-Type"), "text/plain");  // the caller's header wins
    } else if (rec.path == "/edu_appserver/head") {
      EXPECT_EQ(rec.method, "HEAD");
    } else if (rec.path == "/edu_upload/file") {
      EXPECT_EQ(rec.header("Content-Type").rfind("multipart/form-data", 0), 0u);
      ASSERT_EQ(rec.files.size(), 2u);
    }
  }
  const std::string text = log();
  EXPECT_EQ(text.find("tok-secret"), std::string::npos);
  EXPECT_EQ(text.find("sig-secret"), std::string::npos);
  EXPECT_EQ(text.find("pw-secret"), std::string::npos);
  EXPECT_NE(text.find("header key : X-Plain, header value : visible"), std::string::npos);
  EXPECT_NE(text.find("header key : atoken, header value : ***"), std::string::npos);
  EXPECT_NE(text.find("data: <24 bytes>"), std::string::npos);
}

// A header name or value with a line break would add headers (or a request)
// of its own: such a request is not sent.
TEST_F(HttpClient, HeadersWithLineBreaksAreNotSent) {
  server_.script("GET", "/edu_appserver/hdr", AppReply{});
  mgr_.start();
  struct Case {
    const char* name;
    QString key, value;
  } cases[] = {
      {"value", "X-A", "v\r\nX-Injected: 1"},
      {"bare line feed", "X-A", "v\nX-Injected: 1"},
      {"name", "X-A\r\nX-Injected", "1"},
  };
  for (const auto& c : cases) {
    Seen s;
    auto r = makeRequest(s, Get, api("hdr"));
    r->setupData(Get, QString::fromStdString(api("hdr")), "", {{c.key, c.value}}, "");
    mgr_.appendRequest(r);
    ASSERT_TRUE(waitFinal(s)) << c.name;
    EXPECT_EQ(s.status, 0) << c.name;
    EXPECT_EQ(s.libCode, QNetworkReply::ProtocolInvalidOperationError) << c.name;
  }
  EXPECT_EQ(server_.countFor("/edu_appserver/hdr"), 0u);
  Seen plain;
  auto r = makeRequest(plain, Get, api("hdr"));
  r->setupData(Get, QString::fromStdString(api("hdr")), "", {{"X-A", "v"}}, "");
  mgr_.appendRequest(r);
  ASSERT_TRUE(waitFinal(plain));
  EXPECT_EQ(plain.status, 200);
}

TEST_F(HttpClient, TrustOnlyAnAcceptedBundle) {
  const QString ca = QString::fromStdString(AppServer::caFile());
  const QString digest = QString::fromStdString(AppServer::caSha256());
  const std::string dir = hxtest::makeTempDir("ca");
  const QString modified = QString::fromStdString(dir + "/modified.pem");
  {
    QFile in(ca), out(modified);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    out.write(in.readAll() + "\n");
  }
  server_.script("GET", "/edu_appserver/ok", AppReply{});
  hxtest::HttpsServer::Cert otherHost = hxtest::HttpsServer::Cert::kOtherHost;
  AppServer wrongHost(otherHost);
  wrongHost.script("GET", "/edu_appserver/ok", AppReply{});
  struct Case {
    const char* name;
    QString path;
    QStringList digests;
    bool useWrongHost;
    bool ok;
  } cases[] = {
      {"accepted", ca, {"0000", digest}, false, true},
      {"upper-case digest", ca, {digest.toUpper()}, false, false},
      {"modified file", modified, {digest}, false, false},
      {"no bundle", "", {digest}, false, false},
      {"missing file", QString::fromStdString(dir + "/none.pem"), {digest}, false, false},
      {"wrong host", ca, {digest}, true, false},
  };
  for (const auto& c : cases) {
    QLHttpManager mgr;
    if (!c.path.isEmpty()) mgr.setCaCertificatesPath(c.path, c.digests);
    EXPECT_EQ(mgr.caDigest().isEmpty(), c.path.isEmpty() || c.path.endsWith("none.pem")) << c.name;
    mgr.start();
    Seen s;
    const std::string url = (c.useWrongHost ? wrongHost : server_).url("/edu_appserver/ok");
    mgr.appendRequest(makeRequest(s, Get, url));
    ASSERT_TRUE(waitFinal(s)) << c.name;
    EXPECT_EQ(s.status == 200 && s.libCode == 0, c.ok) << c.name << " " << s.status << " " << s.libCode;
    if (!c.ok) { EXPECT_EQ(s.libCode, QNetworkReply::SslHandshakeFailedError) << c.name; }
    mgr.stop();
  }
  const std::string text = log();
  EXPECT_GE(countOf(text, "ca bundle is modifed"), 2u);
  EXPECT_EQ(countOf(text, "ca file data is empty"), 1u);
}

TEST_F(HttpClient, BadAddressesAndSilenceGiveOneFinalResult) {
  server_.script("GET", "/edu_appserver/silent", AppReply{});
  mgr_.setTransferTimeoutPerIns(300);
  mgr_.start();
  struct Case {
    const char* name;
    std::string url;
    QLHttpMethod method;
  } cases[] = {
      {"invalid url", "::not a url::", Get},
      {"no scheme", "127.0.0.1/x", Get},
      {"closed port", "https://127.0.0.1:" + std::to_string(hxtest::closedLoopbackPort()) + "/x", Get},
      {"silence", api("silent"), Get},
      {"unknown method", api("silent"), static_cast<QLHttpMethod>(9)},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "silence") server_.closeGate();
    Seen s;
    mgr_.appendRequest(makeRequest(s, c.method, c.url));
    ASSERT_TRUE(waitFinal(s)) << c.name;
    server_.openGate();
    qortest::drainEvents();
    EXPECT_EQ(s.json, 1) << c.name;
    EXPECT_EQ(s.raw, 1) << c.name;
    EXPECT_EQ(s.status, 0) << c.name;
    EXPECT_NE(s.libCode, 0) << c.name;
    EXPECT_EQ(s.body, nlohmann::json::object()) << c.name;
  }
}

TEST_F(HttpClient, DownloadsReplaceTheTargetOrReportFailure) {
  const std::string payload(100000, 'd');
  server_.script("GET", "/edu_appserver/file", AppReply{200, payload, "application/octet-stream"});
  server_.script("GET", "/edu_appserver/gone", AppReply{404, "{}"});
  mgr_.start();
  const std::string dir = hxtest::makeTempDir("download");
  {
    QFile old(QString::fromStdString(dir + "/existing.bin"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
  }
  QFile blocker(QString::fromStdString(dir + "/plainfile"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  struct Case {
    const char* name;
    std::string target;
    const char* path;
    bool stored;
  } cases[] = {
      {"new file in new folder", dir + "/sub/new.bin", "file", true},
      {"over an existing file", dir + "/existing.bin", "file", true},
      {"folder cannot be made", dir + "/plainfile/x/new.bin", "file", false},
      {"404", dir + "/never.bin", "gone", false},
  };
  for (const auto& c : cases) {
    Seen s;
    std::atomic<qint64> progress{0};
    auto r = makeRequest(s, Get, "", DownloadFile);
    r->setupDataForDownload(Get, QString::fromStdString(api(c.path)), "", {}, QString::fromStdString(c.target));
    r->setDownloadFileProgressCbFunc([&progress](qint64 received, qint64) { progress = received; });
    mgr_.appendRequest(r);
    ASSERT_TRUE(qortest::waitFor([&] { return s.download == 1; })) << c.name;
    EXPECT_EQ(s.order, "jrd") << c.name;
    EXPECT_EQ(s.downloadLibCode == 0, c.stored) << c.name;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(c.target + ".QorDpf"))) << c.name;
    if (c.stored) {
      EXPECT_EQ(hxtest::readFile(c.target), payload) << c.name;
      EXPECT_EQ(progress.load(), static_cast<qint64>(payload.size())) << c.name;
    }
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/never.bin")));
}

TEST_F(HttpClient, ThreadsAppendingAndCancellingAtOnce) {
  server_.script("GET", "/edu_appserver/x", AppReply{});
  mgr_.start();
  constexpr int kThreads = 8, kPerThread = 12;
  std::vector<Seen> seen(kThreads * kPerThread);
  std::vector<std::shared_ptr<QLHttpRequest>> reqs;
  for (int i = 0; i < kThreads * kPerThread; ++i) reqs.push_back(makeRequest(seen[i], Get, api("x")));
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const auto& r = reqs[t * kPerThread + i];
        mgr_.appendRequest(r);
        if (i % 2) mgr_.cancelRequest(r);
      }
    });
  for (auto& t : ts) t.join();
  // Every request not canceled finishes once; canceled ones at most once.
  ASSERT_TRUE(qortest::waitFor([&] {
    for (int i = 0; i < kThreads * kPerThread; ++i)
      if (i % 2 == 0 && seen[i].json == 0) return false;
    return true;
  }));
  ASSERT_TRUE(inFlight(0));
  qortest::drainEvents();
  std::set<qint64> ids;
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    EXPECT_LE(seen[i].json, 1) << i;
    ids.insert(reqs[i]->id());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
}

// Hostile servers: every reply form ends with the error callback and one
// final result, and nothing past the bound reaches the caller.
TEST_F(HttpClient, HostileRepliesEndInTheErrorCallback) {
  hxtest::HostileHttpsServer hostile(/*trickleMs=*/400);
  mgr_.start();
  const QString tooLarge = QString("http reply larger than %1 bytes").arg(QLHttpRequest::kMaxJsonReplyBytes);
  struct Case {
    const char* path;
    QLHttpOperPurpose purpose;
    qint64 maxBytes;  // 0: the request kind's bound
    int deadlineMs;   // 0: the request kind's deadline
    int libCode;
    QString errorText;
  } cases[] = {
      {"/huge", Normal, 0, 0, QNetworkReply::ProtocolFailure, tooLarge},
      {"/bomb", Normal, 0, 0, QNetworkReply::ProtocolFailure, tooLarge},
      {"/endless", Normal, 0, 0, QNetworkReply::ProtocolFailure, tooLarge},
      {"/endless", DownloadFile, 1 << 20, 0, QNetworkReply::ProtocolFailure, "http reply larger than 1048576 bytes"},
      {"/bomb", DownloadFile, 1 << 20, 0, QNetworkReply::ProtocolFailure, "http reply larger than 1048576 bytes"},
      {"/trickle", Normal, 0, 1500, QNetworkReply::TimeoutError, "http request stopped at its deadline of 1500 ms"},
      // Reply heads past their bounds end at once, long before the deadline.
      {"/longline", Normal, 0, 0, QNetworkReply::ProtocolFailure, "http reply header line longer than 8192 bytes"},
      {"/manylines", Normal, 0, 0, QNetworkReply::ProtocolFailure, "http reply with more than 100 header lines"},
      {"/manyheaders", Normal, 0, 0, QNetworkReply::ProtocolFailure, "http reply with more than 100 header lines"},
      {"/bigblock", Normal, 0, 0, QNetworkReply::ProtocolFailure, "http reply header block larger than 65536 bytes"},
      {"/longline", DownloadFile, 0, 0, QNetworkReply::ProtocolFailure, "http reply header line longer than 8192 bytes"},
  };
  const std::string dir = hxtest::makeTempDir("hostile");
  for (const auto& c : cases) {
    const std::string name = std::string(c.path) + (c.purpose == DownloadFile ? " download" : "");
    Seen s;
    auto r = makeRequest(s, Get, hostile.url(c.path), c.purpose);
    const std::string target = dir + "/file.bin";
    if (c.purpose == DownloadFile)
      r->setupDataForDownload(Get, QString::fromStdString(hostile.url(c.path)), "", {}, QString::fromStdString(target));
    if (c.maxBytes) r->setMaxReplyBytes(c.maxBytes);
    if (c.deadlineMs) r->setDeadlineMs(c.deadlineMs);
    r->setMaxRetryCount(2);  // bounds are final: no retry
    mgr_.appendRequest(r);
    ASSERT_TRUE(waitFinal(s)) << name;
    qortest::drainEvents();
    EXPECT_EQ(s.json, 1) << name;
    EXPECT_EQ(s.status, 0) << name;
    EXPECT_EQ(s.libCode, c.libCode) << name;
    EXPECT_TRUE(s.rawData.isEmpty()) << name << " " << s.rawData.size();
    std::lock_guard<std::mutex> lock(s.errorMutex);
    EXPECT_EQ(s.errorTexts, QStringList{c.errorText}) << name;
    if (c.purpose == DownloadFile) {
      EXPECT_EQ(s.download, 1) << name;
      EXPECT_FALSE(QFile::exists(QString::fromStdString(target))) << name;
      EXPECT_FALSE(QFile::exists(QString::fromStdString(target + ".QorDpf"))) << name;
    }
  }
  // The server saw each connection end.
  EXPECT_TRUE(qortest::waitFor([&] { return hostile.open() == 0; }, 10000));
}

// Every framing and encoding a server may send gives the same body; a head
// just inside the bounds is a reply like any other, and a kept-alive
// connection serves the requests after it.
TEST_F(HttpClient, RepliesInEveryFramingGiveTheirBody) {
  hxtest::HostileHttpsServer hostile;
  mgr_.setConcurrentPerIns(0);  // one at a time: each finds the last one's connection
  mgr_.start();
  const nlohmann::json expected = nlohmann::json::parse(hxtest::HostileHttpsServer::kJsonBody);
  struct Case {
    const char* path;
    nlohmann::json body;
  } cases[] = {
      {"/chunked", expected},   {"/gzip", expected},     {"/deflate", expected},
      {"/untilclose", expected}, {"/continue", expected}, {"/wideheaders", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    Seen s;
    mgr_.appendRequest(makeRequest(s, Get, hostile.url(c.path)));
    ASSERT_TRUE(waitFinal(s)) << c.path;
    EXPECT_EQ(s.status, 200) << c.path;
    EXPECT_EQ(s.libCode, 0) << c.path;
    EXPECT_EQ(s.body, c.body) << c.path;
    EXPECT_EQ(s.errors.load(), 0) << c.path;
  }
  const int before = hostile.accepted();
  for (int i = 0; i < 3; ++i) {
    Seen s;
    mgr_.appendRequest(makeRequest(s, i == 1 ? Post : Get, hostile.url("/keepalive")));
    ASSERT_TRUE(waitFinal(s)) << i;
    EXPECT_EQ(s.status, 200) << i;
    EXPECT_EQ(s.body, expected) << i;
  }
  EXPECT_EQ(hostile.accepted() - before, 1);
  // A server may close a kept-alive connection at any time after a reply,
  // even as the next request reaches it: that request goes out again on a
  // new connection.
  for (const char* path : {"/closeafter", "/dropsecond"}) {
    for (int i = 0; i < 3; ++i) {
      Seen s;
      mgr_.appendRequest(makeRequest(s, Get, hostile.url(path)));
      ASSERT_TRUE(waitFinal(s)) << path << " " << i;
      EXPECT_EQ(s.status, 200) << path << " " << i;
      EXPECT_EQ(s.libCode, 0) << path << " " << i;
      EXPECT_EQ(s.body, expected) << path << " " << i;
    }
  }
}

TEST_F(HttpClient, TricklingRepliesDoNotStarveTheQueue) {
  hxtest::HostileHttpsServer hostile(/*trickleMs=*/500);
  struct Case {
    const char* name;
    qint16 concurrency;  // slots: one more
    int open;            // trickling connections that get a slot
    int trickleDeadlineMs;
    int healthyDeadlineMs;
    int healthyStatus;
    int healthyLibCode;
    int idleMs;  // the network layer's idle time-out; 0: the default
  } cases[] = {
      // The tricklers' deadline frees the slots: the request behind them
      // is served.
      {"slots freed", 2, 3, 1500, QLHttpRequest::kRequestDeadlineMs, 200, 0, 0},
      // A request whose deadline passes while it waits for a slot ends
      // there, before the tricklers do.
      {"queue times out", 2, 3, 5000, 1000, 0, QNetworkReply::TimeoutError, 0},
      // Seven slots, but six connections to one host: the seventh request
      // waits in the queue, not in the network layer, whose idle timer
      // would fail it with the tricklers; it is served once they end.
      {"six per host", 6, 6, 20000, QLHttpRequest::kRequestDeadlineMs, 200, 0, 1000},
  };
  for (const auto& c : cases) {
    mgr_.stop();
    mgr_.setConcurrentPerIns(c.concurrency);
    mgr_.setTransferTimeoutPerIns(c.idleMs ? c.idleMs : 15000);
    mgr_.start();
    Seen trickle[6];
    for (auto& t : trickle) {
      auto r = makeRequest(t, Get, hostile.url("/trickle"));
      r->setDeadlineMs(c.trickleDeadlineMs);
      mgr_.appendRequest(r);
    }
    ASSERT_TRUE(qortest::waitFor([&] { return hostile.open() == c.open; }, 10000)) << c.name << " " << hostile.open();
    Seen healthy;
    auto r = makeRequest(healthy, Get, hostile.url("/ok"));
    r->setDeadlineMs(c.healthyDeadlineMs);
    mgr_.appendRequest(r);
    ASSERT_TRUE(waitFinal(healthy)) << c.name;
    EXPECT_EQ(healthy.status, c.healthyStatus) << c.name;
    EXPECT_EQ(healthy.libCode, c.healthyLibCode) << c.name;
    if (c.healthyLibCode != 0) {
      int done = 0;
      for (auto& t : trickle) done += t.json;
      EXPECT_EQ(done, 0) << c.name;
    }
    // Every trickling request ends too, by its deadline or the idle timer.
    ASSERT_TRUE(qortest::waitFor([&] {
      for (auto& t : trickle)
        if (t.json != 1) return false;
      return true;
    })) << c.name;
    for (auto& t : trickle) EXPECT_EQ(t.libCode, QNetworkReply::TimeoutError) << c.name;
  }
}

// Qt's idle timer ends a reply that sends nothing more (here a header block
// that stops growing): a time-out with the error callback, retried like other
// failures, not a cancel.
TEST_F(HttpClient, IdleRepliesEndAsATimeOutInTheErrorCallback) {
  hxtest::HostileHttpsServer hostile(/*trickleMs=*/5000);
  mgr_.setTransferTimeoutPerIns(500);
  mgr_.start();
  // One error callback per attempt: the retry's, then the final one.
  struct Case {
    qint16 retries;
    int attempts;
  } cases[] = {{0, 1}, {1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retries);
    Seen s;
    auto r = makeRequest(s, Get, hostile.url("/trickle"));
    r->setMaxRetryCount(c.retries);
    mgr_.appendRequest(r);
    ASSERT_TRUE(waitFinal(s));
    qortest::drainEvents();
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.libCode, QNetworkReply::TimeoutError);
    std::lock_guard<std::mutex> lock(s.errorMutex);
    ASSERT_EQ(s.errorTexts.size(), c.attempts);
    EXPECT_EQ(s.errorTexts.last(), "http request stopped: no data for 500 ms");
  }
}

}  // namespace
