#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include "support/api_fixture.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "zrmsdwan/http/ZRMQorApi.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMServerClock.h"

namespace {

using hxtest::ApiServer;
using hxtest::ScriptedReply;
using json = nlohmann::json;

struct Outcome {
  bool called = false;
  bool headerPtr = false, bodyPtr = false;
  json header, body;
  int32_t status = -999, transport = -999;
  std::string thread;
};

// Collects one callback; the state is shared so a late callback never
// touches a finished test.
class Probe {
 public:
  Probe() : s_(std::make_shared<State>()) {}
  ZRMApiCallback cb() const {
    auto s = s_;
    return [s](std::shared_ptr<json> h, int32_t status, ZRMApiBody b, int32_t t) {
      std::lock_guard<std::mutex> l(s->m);
      Outcome& o = s->o;
      o.called = true;
      o.headerPtr = h != nullptr;
      if (h) o.header = *h;
      if (b.index() == 1 && std::get<1>(b)) {
        o.bodyPtr = true;
        o.body = *std::get<1>(b);
      }
      o.status = status;
      o.transport = t;
      o.thread = ZRMUtils::threadName();
      s->cv.notify_all();
    };
  }
  Outcome wait(int ms = 20000) const {
    std::unique_lock<std::mutex> l(s_->m);
    s_->cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return s_->o.called; });
    return s_->o;
  }
  bool calledNow() const {
    std::lock_guard<std::mutex> l(s_->m);
    return s_->o.called;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    Outcome o;
  };
  std::shared_ptr<State> s_;
};

ZRMAccount testAccount() {
  ZRMAccount a(1001);
  a.rid = 7;
  for (uint8_t i = 0; i < 32; ++i) a.ikey.push_back(i);
  a.token = "tok-3f9a77c1d2";
  return a;
}

class QorApiTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZRMQorApi> api_ = ZRMQorApi::create();
  ApiServer server_;
  ZRMRegisterOption opt_ = server_.options();
  ZRMAccount acc_ = testAccount();
};

TEST_F(QorApiTest, EveryEndpointSendsTheExactSignedRequest) {
  hxtest::LogCapture logs;
  using Call = std::function<void(const ZRMApiCallback&)>;
  struct Row {
    const char* name;
    Call call;
    const char* method;
    const char* path;
    const char* query;  // raw, as sent
    std::string body;
    std::string signedMessage;
    bool atoken;
  };
  const std::string q = "appId=hxapp-01";
  auto& a = *api_;
  const auto& o = opt_;
  const auto& acc = acc_;
  const std::string loginBody = R"({"ctimestamp":1700000000000,"rid":"7","secret":"s3cret","uid":42})";
  const std::string directBody = R"({"accountId":"acc-1","ctimestamp":1700000000000,"rid":"7"})";
  const std::string roomBody =
      R"({"allowAnonymousChat":false,"allowWatchAccounts":["a","b"],"allowWatcherChat":false,"details":"D","enableChat":true,)"
      R"("enablePlayback":true,"endTime":2,"foreign":false,"messageNeedCheck":true,"password":"pw","replayTranscode":true,)"
      R"("resolutionType":"RESOLUTION_720P","startTime":1,"title":"T","watchMode":"DESIGNATED"})";
  const Row rows[] = {
      {"login", [&](auto cb) { a.login(42, "7", "s3cret", 1700000000000ull, cb, o); }, "POST", "/AccountMgr/app/login",
       "appId=hxapp-01", loginBody, q + loginBody, false},
      {"directLogin", [&](auto cb) { a.directLogin("7", 1700000000000ull, "acc-1", cb, o); }, "POST",
       "/AccountMgr/app/directLogin", "appId=hxapp-01", directBody, q + directBody, false},
      {"specialAccountLogin", [&](auto cb) { a.specialAccountLogin("acc-1", "7", 1700000000000ll, cb, o); }, "POST",
       "/AccountMgr/app/specialAccountLogin", "appId=hxapp-01", directBody, q + directBody, false},
      {"logout", [&](auto cb) { a.logout(acc, cb, o); }, "POST", "/AccountMgr/app/loginout", "",
       R"({"appId":"hxapp-01","uid":1001})", R"({"appId":"hxapp-01","uid":1001})", true},
      {"sessionRelays", [&](auto cb) { a.getSessionRelayList(acc, cb, o); }, "GET", "/relay/list/sessionrelay", "", "",
       "", true},
      {"udpRelays", [&](auto cb) { a.getUdpRelayList(acc, cb, o); }, "GET", "/relay/list/udprelay", "", "", "", true},
      {"createLiveRoom",
       [&](auto cb) {
         a.createLiveRoom(acc, cb, o, "T", "D", 1, 2, 5, true, false, false, true, 1, {"a", "b"}, "pw", false, true);
       },
       "POST", "/live_server/lives/create", "appId=hxapp-01", roomBody, q + roomBody, true},
      {"watchLive", [&](auto cb) { a.watchLive(acc, "room1", cb, o, "pw"); }, "POST", "/live_server/lives/watch",
       "appId=hxapp-01", R"({"password":"pw","roomId":"room1"})", q + R"({"password":"pw","roomId":"room1"})", true},
      {"pushUrl", [&](auto cb) { a.GetPushUrl2(acc, "r 1", cb, o); }, "GET", "/live_server/lives/pushUrl",
       "appId=hxapp-01&roomId=r%201", "", "appId=hxapp-01&roomId=r 1", true},
      {"stop", [&](auto cb) { a.endLiveRoom(acc, "room1", cb, o); }, "GET", "/live_server/lives/stop",
       "appId=hxapp-01&roomId=room1", "", "appId=hxapp-01&roomId=room1", true},
      {"allNotEnd", [&](auto cb) { a.getNotEndLiveRoomList(acc, cb, o); }, "GET", "/live_server/lives/allNotEnd",
       "appId=hxapp-01", "", "appId=hxapp-01", true},
      {"destroyLive", [&](auto cb) { a.destroyLive(acc, "room1", cb, o); }, "POST", "/liveservice/live/api/destroyLive",
       "appId=hxapp-01&roomId=room1", "null", "appId=hxapp-01&roomId=room1null", true},
      {"newPushUrl", [&](auto cb) { a.newPushUrl(acc, "room1", cb, o); }, "POST", "/liveservice/live/api/newPushUrl",
       "appId=hxapp-01&roomId=room1", "null", "appId=hxapp-01&roomId=room1null", true},
      {"callData", [&](auto cb) { a.postCallData(acc, R"({"a":1})", cb, o); }, "POST",
       "/clientlogfilemgr/report/callData", "", R"({"a":1})", R"({"a":1})", true},
      {"frameData", [&](auto cb) { a.postFrameData(acc, "[1, 2]", cb, o); }, "POST",
       "/clientlogfilemgr/report/frameData", "", "[1, 2]", "[1, 2]", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server_.requests().size();
    Probe p;
    row.call(p.cb());
    Outcome out = p.wait();
    ASSERT_TRUE(out.called);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.transport, 0);
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const auto& r = reqs.back();
    EXPECT_EQ(r.raw.method, row.method);
    EXPECT_EQ(r.raw.path, row.path);
    EXPECT_EQ(r.raw.query, row.query);
    EXPECT_EQ(r.raw.body, row.body);
    EXPECT_EQ(r.signedMessage, row.signedMessage);
    EXPECT_TRUE(r.signatureOk) << r.raw.header("Signature");
    EXPECT_EQ(r.raw.headerCount("atoken"), row.atoken ? 1u : 0u);
    if (row.atoken) {
      EXPECT_EQ(r.raw.header("atoken"), acc_.token);
    }
  }
  // Neither the token nor the application key reaches the log.
  for (const auto& rec : logs.records()) {
    EXPECT_EQ(rec.text.find(acc_.token), std::string::npos) << rec.text;
    EXPECT_EQ(rec.text.find(ApiServer::kAppKey), std::string::npos) << rec.text;
  }
  // Both relay lists sign the empty text: same Signature value.
  auto reqs = server_.requests();
  EXPECT_EQ(reqs[4].raw.header("Signature"), reqs[5].raw.header("Signature"));
}

TEST_F(QorApiTest, RefreshSendsServerTimeAsTextAndTheKeyProof) {
  hxSetServerDelta(static_cast<uint64_t>(-5000));  // server 5 s ahead
  const int64_t before = ZRMClock::nowMs() + 5000;
  Probe p;
  api_->refreshToken(acc_, p.cb(), opt_);
  ASSERT_TRUE(p.wait().called);
  const int64_t after = ZRMClock::nowMs() + 5000;
  hxSetServerDelta(0);
  auto r = server_.requests().back();
  EXPECT_EQ(r.raw.path, "/AccountMgr/app/refreshToken");
  EXPECT_TRUE(r.signatureOk);
  EXPECT_EQ(r.raw.headerCount("atoken"), 0u);
  json body = json::parse(r.raw.body);
  ASSERT_TRUE(body["ctimestamp"].is_string());
  const std::string t = body["ctimestamp"];
  EXPECT_GE(std::stoll(t), before);
  EXPECT_LE(std::stoll(t), after);
  EXPECT_EQ(body["verifyIKEY"], refreshProof(acc_.ikey, t));
  EXPECT_EQ(body["uid"], 1001);
  EXPECT_EQ(body["appId"], "hxapp-01");
  EXPECT_EQ(r.raw.body, body.dump());  // compact, sorted
}

// n arrays inside each other around the number 1.
std::string nestedArraysText(int n) { return std::string(static_cast<size_t>(n), '[') + "1" + std::string(static_cast<size_t>(n), ']'); }
json nestedArrays(int n) { return json::parse(nestedArraysText(n)); }
// An envelope whose "response" holds n nested arrays.
std::string nestedReply(int n) {
  return R"({"responseHeader":{"status":200},"response":)" + nestedArraysText(n) + "}";
}

TEST_F(QorApiTest, EveryOutcomeReachesTheCallbackOnAPoolThread) {
  struct Row {
    const char* name;
    ScriptedReply reply;
    json header;
    int32_t status;
    json body;
    int32_t transport;
  };
  const Row rows[] = {
      {"200 with response", ApiServer::envelope(200, {{"uid", 5}}), {{"status", 200}}, 200, {{"uid", 5}}, 0},
      {"200 without response", ApiServer::envelopeWithoutResponse(200), {{"status", 200}}, 200, nullptr, 0},
      {"server status 867", ApiServer::envelope(867, json::object()), {{"status", 867}}, 867, json::object(), 0},
      {"HTTP 500", {500, "oops", "text/plain", ""}, nullptr, 500, nullptr, 500},
      {"not JSON", {200, "<html>", "text/html", ""}, nullptr, kZRMApiInvalidReply, nullptr, kZRMApiInvalidReply},
      {"status of the wrong type", {200, R"({"responseHeader":{"status":"200"}})", "application/json", ""}, nullptr,
       kZRMApiInvalidReply, nullptr, kZRMApiInvalidReply},
      {"root not an object", {200, "[1]", "application/json", ""}, nullptr, kZRMApiInvalidReply, nullptr,
       kZRMApiInvalidReply},
      // 64 levels in all (the envelope is the first) are taken; one more is refused, and so is a reply
      // nested deep enough to exhaust the pool thread's stack when walked recursively.
      {"64 levels", {200, nestedReply(63), "application/json", ""}, {{"status", 200}}, 200, nestedArrays(63), 0},
      {"65 levels", {200, nestedReply(64), "application/json", ""}, nullptr, kZRMApiInvalidReply, nullptr,
       kZRMApiInvalidReply},
      {"100000 levels", {200, nestedReply(100000), "application/json", ""}, nullptr, kZRMApiInvalidReply, nullptr,
       kZRMApiInvalidReply},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.reply("/relay/list/udprelay", row.reply);
    Probe p;
    api_->getUdpRelayList(acc_, p.cb(), opt_);
    Outcome o = p.wait();
    ASSERT_TRUE(o.called);
    EXPECT_TRUE(o.headerPtr);
    EXPECT_TRUE(o.bodyPtr);
    EXPECT_EQ(o.header, row.header);
    EXPECT_EQ(o.status, row.status);
    EXPECT_EQ(o.body, row.body);
    EXPECT_EQ(o.transport, row.transport);
    EXPECT_EQ(o.thread.rfind("QorVSNHttpPool_", 0), 0u) << o.thread;
  }
}

TEST_F(QorApiTest, NoListenerGivesStatusZeroAndTransportZero) {
  ZRMHttpOption::setServer("prod", hxtest::HttpsServer::host(), static_cast<uint16_t>(hxtest::closedLoopbackPort()));
  ZRMRegisterOption o = opt_;
  o.env = "prod";
  Probe p;
  testing::internal::CaptureStdout();
  api_->getSessionRelayList(acc_, p.cb(), o);
  Outcome out = p.wait();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out.called);
  EXPECT_EQ(out.header, nullptr);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.body, nullptr);
  EXPECT_EQ(out.transport, 0);
}

TEST_F(QorApiTest, ValuesThatWouldChangeTheUrlAreEncodedOrRefused) {
  for (const std::string room : {"a b", "a&b", "a#b", "a/b", "a?b=c"}) {
    SCOPED_TRACE(room);
    // Endpoints that insert the room id as it is refuse it ...
    Probe refused;
    const size_t before = server_.requests().size();
    api_->destroyLive(acc_, room, refused.cb(), opt_);
    Outcome o = refused.wait();
    EXPECT_EQ(o.status, kZRMApiRequestRefused);
    EXPECT_EQ(o.transport, kZRMApiRequestRefused);
    Probe refused2;
    api_->newPushUrl(acc_, room, refused2.cb(), opt_);
    EXPECT_EQ(refused2.wait().status, kZRMApiRequestRefused);
    EXPECT_EQ(server_.requests().size(), before);
    // ... the encoded ones carry it intact and signed unencoded.
    Probe sent;
    api_->GetPushUrl2(acc_, room, sent.cb(), opt_);
    EXPECT_EQ(sent.wait().status, 200);
    auto r = server_.requests().back();
    EXPECT_EQ(r.raw.path, "/live_server/lives/pushUrl");
    EXPECT_EQ(r.params["roomId"], room);
    EXPECT_EQ(r.params.size(), 2u);
    EXPECT_TRUE(r.signatureOk);
  }
  ZRMRegisterOption badApp = opt_;
  badApp.appId = "app&x=1";
  Probe p;
  api_->login(1, "2", "s", 3, p.cb(), badApp);
  EXPECT_EQ(p.wait().status, kZRMApiRequestRefused);
}

TEST_F(QorApiTest, TextThatIsNotUtf8IsRefusedWithACallback) {
  Probe p;
  api_->login(1, "2", std::string("s\xff\xfe"), 3, p.cb(), opt_);
  Outcome o = p.wait();
  ASSERT_TRUE(o.called);
  EXPECT_EQ(o.status, kZRMApiRequestRefused);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(QorApiTest, ACallbackThatThrowsDoesNotEscapeThePoolThread) {
  hxtest::LogCapture logs;
  api_->getUdpRelayList(acc_, [](auto, int32_t, ZRMApiBody, int32_t) { throw std::runtime_error("bad key type"); }, opt_);
  EXPECT_TRUE(logs.waitFor("bad key type", 20000));
  Probe p;  // the pool still serves
  api_->getUdpRelayList(acc_, p.cb(), opt_);
  EXPECT_EQ(p.wait().status, 200);
}

TEST(QorApiUtil, UrlEncodeAndBuildQuery) {
  struct Row {
    std::string in, out;
  };
  for (const Row& row : {Row{"a b", "a%20b"}, Row{"/", "%2F"}, Row{"\n", "%0A"}, Row{"\xe4", "%E4"},
                         Row{"AZaz09()*!'~-_.", "AZaz09()*!'~-_."}, Row{"&=#?%+", "%26%3D%23%3F%25%2B"}, Row{"", ""}}) {
    EXPECT_EQ(urlEncode(row.in), row.out) << row.in;
  }
  EXPECT_EQ(buildQuery({{"roomId", "r 1"}, {"appId", "x"}}), "appId=x&roomId=r%201");
  EXPECT_EQ(buildQuery({}), "");
}

TEST(QorApiUtil, LiveServerPortDependsOnTheEnvironment) {
  ZRMHttpOption::setServer("dev", "dev.example", 1443);
  ZRMHttpOption::setServer("kelvodev", "k.example", 8443);
  ZRMHttpOption::setServer("prod", "prod.example", 9443);
  struct Row {
    const char* path;
    const char* env;
    const char* host;
    uint16_t port;
  };
  for (const Row& row : {Row{"/live_server/lives/stop", "dev", "dev.example", 1443},
                         Row{"/live_server/lives/stop", "kelvodev", "k.example", 8443},
                         Row{"/live_server/lives/stop", "prod", "prod.example", 443},
                         Row{"/live_server/lives/stop", "other", "", 443},
                         Row{"/liveservice/live/api/destroyLive", "prod", "prod.example", 9443},
                         Row{"/relay/list/udprelay", "prod", "prod.example", 9443}}) {
    SCOPED_TRACE(std::string(row.path) + " " + row.env);
    auto s = ZRMQorApi::serverFor(row.path, row.env);
    EXPECT_EQ(s.first, row.host);
    EXPECT_EQ(s.second, row.port);
  }
  ZRMHttpOption::resetServers();
}

TEST_F(QorApiTest, UploadLog) {
  // A missing file calls back at once, on this thread, and sends nothing.
  Probe missing;
  api_->uploadLog(acc_, "/nonexistent/dir/sdk.zip", missing.cb(), opt_);
  EXPECT_TRUE(missing.calledNow());
  Outcome m = missing.wait(0);
  EXPECT_EQ(m.status, 400);
  EXPECT_EQ(m.transport, 0);
  EXPECT_EQ(m.header, nullptr);

  const std::string dir = hxtest::makeTempDir("upload");
  const std::string file = dir + "/sdk.zip";
  std::string content;
  for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i * 7));
  std::ofstream(file, std::ios::binary) << content;
  Probe p;
  api_->uploadLog(acc_, file, p.cb(), opt_);
  Outcome o = p.wait();
  EXPECT_EQ(o.status, 200);
  auto r = server_.requests().back();
  EXPECT_EQ(r.raw.method, "POST");
  EXPECT_EQ(r.raw.path, "/clientlogfilemgr/log/upload");
  EXPECT_TRUE(r.signatureOk);
  EXPECT_EQ(r.raw.header("atoken"), acc_.token);
  ASSERT_EQ(r.raw.files.size(), 1u);
  EXPECT_EQ(r.raw.files[0].name, "log");
  EXPECT_EQ(r.raw.files[0].content, content);
  EXPECT_EQ(r.params["md5"], r.uploadMd5);
  EXPECT_EQ(r.params["ctimestamp"], r.params["did"]);
  EXPECT_EQ(r.params["uid"], "1001");
  EXPECT_EQ(r.params["appId"], "hxapp-01");
  // "%Y-%m-%d_%H:%M:%S" followed by the file name.
  const std::string& fn = r.raw.files[0].filename;
  const std::string shape = "dddd-dd-dd_dd:dd:ddsdk.zip";
  ASSERT_EQ(fn.size(), shape.size()) << fn;
  for (size_t i = 0; i < fn.size(); ++i) {
    if (shape[i] == 'd' && i < 19) {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(fn[i]))) << fn;
    } else {
      EXPECT_EQ(fn[i], shape[i]) << fn;
    }
  }
  EXPECT_EQ(r.raw.query, "appId=hxapp-01&ctimestamp=" + r.params["did"] + "&did=" + r.params["did"] +
                             "&md5=" + r.uploadMd5 + "&uid=1001");
}

}  // namespace
