// The request frame of the application-server client: the reply envelope,
// retries and the automatic failure reports, the kicked statuses, stop,
// headers, query encoding and CA trust, against the loopback application
// server.
#include "qorclass/api/QLHttpApi.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSysInfo>
#include <QUrlQuery>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "api_test_support.h"
#include "qorclass/utils/QLDeploy.h"
#include "qorclass/utils/QLDeviceIdentity.h"

using apitest::Capture;
using apitest::server;
using nlohmann::json;

namespace {

class HttpApiFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    api_ = std::make_unique<QLHttpApi>();
  }
  void TearDown() override {
    server().openGate();
    api_.reset();
    QLClock::unfreeze();
  }
  // Client reports that reached the server, as parsed bodies.
  std::vector<json> clientReports(int eventId = 0) const {
    std::vector<json> out;
    for (const auto& r : server().requestsFor(apitest::kClientReport)) {
      json b = apitest::bodyOf(r);
      if (eventId == 0 || b.value("eventId", 0) == eventId) out.push_back(b);
    }
    return out;
  }
  // Sends one more client report and waits until it and every report sent
  // before it arrived: reports raised earlier have then had their chance.
  void settleReports() {
    server().script("POST", apitest::kClientReport, apitest::ok());
    const size_t before = server().countFor(apitest::kClientReport);
    QLClientReportEventData_t marker;
    marker.eventId = 1;
    api_->reportClientEvent(marker, nullptr);
    ASSERT_TRUE(apitest::waitArrived(apitest::kClientReport, before + 1));
    ASSERT_TRUE(apitest::waitHeld(0));
    qortest::drainEvents();
  }
  std::unique_ptr<QLHttpApi> api_;
};

// ---- The envelope and the body

struct EnvelopeCase {
  const char* name;
  const char* body;
  int status;
  const char* data;
};

TEST(HttpApiEnvelope, StatusAndPayloadFromEveryShapeOfBody) {
  const EnvelopeCase cases[] = {
      {"object payload gets a header copy", R"({"responseHeader":{"status":200,"msg":"ok"},"response":{"a":1}})", 200,
       R"({"a":1,"responseHeader":{"msg":"ok","status":200}})"},
      {"array payload without header", R"({"responseHeader":{"status":200},"response":[1,2]})", 200, "[1,2]"},
      {"string payload under response", R"({"responseHeader":{"status":201,"msg":"m"},"response":"x"})", 201,
       R"({"response":"x","responseHeader":{"msg":"m","status":201}})"},
      {"null payload under response", R"({"responseHeader":{"status":200},"response":null})", 200,
       R"({"response":null,"responseHeader":{"status":200}})"},
      {"top-level status only", R"({"status":709})", 709, "{}"},
      {"header without status beside a top-level one", R"({"responseHeader":{"msg":"m"},"status":200})", 0,
       R"({"responseHeader":{"msg":"m"}})"},
      {"header that is no object", R"({"responseHeader":5,"status":200})", 0, R"({"responseHeader":5})"},
      {"status as text", R"({"responseHeader":{"status":"200"}})", 0, R"({"responseHeader":{"status":"200"}})"},
      {"status as boolean", R"({"status":true})", 0, "{}"},
      {"floating status", R"({"responseHeader":{"status":927.0}})", 927, R"({"responseHeader":{"status":927.0}})"},
      {"status beyond int", R"({"status":1e30})", INT_MAX, "{}"},
      {"negative status beyond int", R"({"status":-99999999999})", INT_MIN, "{}"},
      {"top-level array", "[1,2,3]", 0, "{}"},
      {"top-level string", "\"200\"", 0, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json body = json::parse(c.body);
    const auto r = QLHttpApi::parseReplyEnvelope(&body);
    EXPECT_EQ(r.first, c.status);
    ASSERT_TRUE(r.second);
    EXPECT_EQ(*r.second, json::parse(c.data));
  }
  const auto none = QLHttpApi::parseReplyEnvelope(nullptr);
  EXPECT_EQ(none.first, 0);
  EXPECT_EQ(*none.second, json::object());
}

TEST(HttpApiEnvelope, BodiesThatAreNotUsableJsonGiveNoStatus) {
  const std::string big(10 * 1024 * 1024, 'x');
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    int http;
    int net;
    std::string raw;
  };
  const Case cases[] = {
      {"html page", 200, 0, "<html><body>502 Bad Gateway</body></html>"},
      {"truncated", 200, 0, R"({"responseHeader":{"status":200)"},
      {"10 MB of text", 200, 0, big},
      {"nested far too deep", 200, 0, deep},
      {"empty", 200, 0, ""},
      {"HTTP 500 with an envelope", 500, 0, apitest::envelope(200)},
      {"network error", 200, 5, apitest::envelope(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = QLHttpApi::parseReplyBody(c.http, c.net, QByteArray::fromStdString(c.raw), false);
    const auto r = QLHttpApi::parseReplyEnvelope(parsed.get());
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(*r.second, json::object());
  }
  // A 10 MB reply that is JSON is used whole.
  const std::string bigJson = R"({"status":200,"response":{"s":")" + big + "\"}}";
  const auto parsed = QLHttpApi::parseReplyBody(200, 0, QByteArray::fromStdString(bigJson), false);
  const auto r = QLHttpApi::parseReplyEnvelope(parsed.get());
  EXPECT_EQ(r.first, 200);
  EXPECT_EQ((*r.second)["s"].get<std::string>().size(), big.size());
}

qortest::AppReply dropped() {
  qortest::AppReply r = apitest::reply(200, "");
  r.drop = true;
  return r;
}

TEST_F(HttpApiFrame, RepliesOverTheWireReachTheCallbackWithHttpStatus) {
  struct Case {
    const char* name;
    qortest::AppReply reply;
    int status;
    json data;
    int http;
    bool netError;
  };
  const Case cases[] = {
      {"envelope", apitest::reply(200, apitest::envelope(200, R"({"a":1})")), 200, json::parse(R"({"a":1,"responseHeader":{"msg":"m","status":200}})"), 200, false},
      {"html on 200", apitest::reply(200, "<html>oops</html>", "text/html"), 0, json::object(), 200, false},
      {"HTTP 500", apitest::reply(500, apitest::envelope(200)), 0, json::object(), 500, true},
      {"dropped connection", dropped(), 0, json::object(), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().script("GET", apitest::appPath("classroom/existAliveSession"), c.reply);
    Capture cap;
    api_->requestExistAliveSession(cap.a());
    ASSERT_TRUE(cap.waitCount(1));
    EXPECT_EQ(cap.at(0).status, c.status);
    EXPECT_EQ(cap.at(0).data, c.data);
    if (!c.reply.drop) {
      EXPECT_EQ(cap.at(0).http, c.http);
    }
    EXPECT_EQ(cap.at(0).net != 0, c.netError);
    qortest::drainEvents();
    EXPECT_EQ(cap.size(), 1u);
  }
}

// ---- Retries and reports

TEST_F(HttpApiFrame, RetriesResendAndReportEachFailedAttemptThenDeliverTheLast) {
  server().script("POST", apitest::kClientReport, apitest::ok());
  server().script("POST", apitest::appPath("classroom/end"), apitest::reply(500, "{}"));
  Capture cap;
  api_->requestEndClassroom(5, cap.a());  // two retries
  ASSERT_TRUE(cap.waitCount(1));
  EXPECT_EQ(server().countFor(apitest::appPath("classroom/end")), 3u);
  EXPECT_EQ(cap.at(0).status, 0);
  EXPECT_EQ(cap.at(0).data, json::object());
  EXPECT_EQ(cap.at(0).http, 500);
  // The two resend reports were raised before the callback ran.
  ASSERT_TRUE(apitest::waitArrived(apitest::kClientReport, 2));
  settleReports();
  auto failures = clientReports(4000);
  ASSERT_EQ(failures.size(), 2u);
  std::vector<std::string> messages{failures[0]["message"], failures[1]["message"]};
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages[0], "http request failed, current retry times = 1");
  EXPECT_EQ(messages[1], "http request failed, current retry times = 2");
  for (const auto& f : failures) {
    EXPECT_EQ(f["httpCode"], 500);
    EXPECT_EQ(f["url"], server().url(apitest::appPath("classroom/end")));
  }
  // A 500 is no server envelope: no 4002.
  EXPECT_TRUE(clientReports(4002).empty());
  EXPECT_EQ(cap.size(), 1u);
}

TEST_F(HttpApiFrame, ServerRefusalIsReportedOnceAndNotRetried) {
  server().script("POST", apitest::kClientReport, apitest::ok());
  server().script("POST", apitest::appPath("classroom/end"), apitest::reply(200, apitest::envelope(500)));
  QLAccount::instance()->setUid(77);
  QLAccount::instance()->setCountryCode("86");
  QLAccount::instance()->setPhone("1300");
  api_->setSessionSource([] { return QLHttpApi::SessionIds{42, "L-1"}; });
  Capture cap;
  api_->requestEndClassroom(5, cap.a());
  ASSERT_TRUE(cap.waitCount(1));
  EXPECT_EQ(cap.at(0).status, 500);
  ASSERT_TRUE(apitest::waitArrived(apitest::kClientReport, 1));
  settleReports();
  EXPECT_EQ(server().countFor(apitest::appPath("classroom/end")), 1u);
  const auto refusals = clientReports(4002);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0]["httpCode"], 200);
  EXPECT_EQ(refusals[0]["serverCode"], 500);
  EXPECT_EQ(refusals[0]["sessionId"], 42);
  EXPECT_EQ(refusals[0]["lessonId"], "L-1");
  EXPECT_EQ(refusals[0]["uid"], 77);
  EXPECT_EQ(refusals[0]["phone"], "861300");
  EXPECT_EQ(refusals[0]["url"], server().url(apitest::appPath("classroom/end")));
  // Success raises nothing.
  server().reset();
  server().script("POST", apitest::appPath("classroom/end"), apitest::ok());
  api_->requestEndClassroom(5, cap.a());
  ASSERT_TRUE(cap.waitCount(2));
  settleReports();
  EXPECT_EQ(server().countFor(apitest::kClientReport), 1u);  // the marker only
}

qortest::AppReply ungatedOk() {
  qortest::AppReply r = apitest::ok();
  r.ungated = true;
  return r;
}

// One request whose reply takes 3,001 ms on the frozen clock (from
// 5,000,000), then let go.
void sendSlowRequest(QLHttpApi& api, Capture& cap) {
  server().script("POST", apitest::kClientReport, ungatedOk());
  server().script("GET", apitest::appPath("classroom/existAliveSession"), apitest::ok());
  QLClock::freeze(5'000'000);
  server().closeGate();
  api.requestExistAliveSession(cap.a());
  ASSERT_TRUE(apitest::waitHeld(1));
  QLClock::advance(3001);
  server().openGate();
}

TEST_F(HttpApiFrame, SlowReplyIsReportedAndStillDelivered) {
  hxSetServerDelta(1000);
  Capture cap;
  ASSERT_NO_FATAL_FAILURE(sendSlowRequest(*api_, cap));
  ASSERT_TRUE(cap.waitCount(1));
  EXPECT_EQ(cap.at(0).status, 200);
  ASSERT_TRUE(apitest::waitArrived(apitest::kClientReport, 1));
  const auto slow = clientReports(4001);
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0]["message"], "http resp too long but all right, duration = 3001");
  EXPECT_EQ(slow[0]["timestamp"], 5'003'001u - 1000u);
  EXPECT_EQ(slow[0]["url"], server().url(apitest::appPath("classroom/existAliveSession")));
}

// The slow-reply report is raised on the request pool's thread after the
// caller has its answer; the client going away at that moment must wait for
// it rather than free the report pool under it.
TEST_F(HttpApiFrame, ClientGoingAwayWhileASlowReplyIsReported) {
  // The report asks for the session ids on the pool's thread: held there
  // while the client is destroyed.
  const std::thread::id gui = std::this_thread::get_id();
  auto reporting = std::make_shared<std::atomic<bool>>(false);
  api_->setSessionSource([gui, reporting] {
    if (std::this_thread::get_id() != gui && !reporting->exchange(true))
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return QLHttpApi::SessionIds{};
  });
  Capture cap;
  ASSERT_NO_FATAL_FAILURE(sendSlowRequest(*api_, cap));
  ASSERT_TRUE(qortest::waitFor([&] { return reporting->load(); }));
  api_.reset();
}

TEST_F(HttpApiFrame, KickedCallbackRunsAfterTheCallersForKickedStatusesOnly) {
  server().script("POST", apitest::kClientReport, apitest::ok());
  for (int status : {867, 868, 869, 870, 871, 200}) {
    SCOPED_TRACE(status);
    auto order = std::make_shared<std::vector<std::string>>();
    api_->setKickedCallback([order](int s, const std::shared_ptr<json>& d, int, int) {
      order->push_back("kicked " + std::to_string(s) + " " + d->value("ip", ""));
    });
    server().script("GET", apitest::appPath("classroom/existAliveSession"),
                    apitest::reply(200, apitest::envelope(status, R"({"ip":"1.2.3.4"})")));
    bool done = false;
    api_->requestExistAliveSession([order, &done](int, const std::shared_ptr<json>&, int, int) {
      order->push_back("caller");
      done = true;
    });
    ASSERT_TRUE(qortest::waitFor([&] { return done; }));
    qortest::drainEvents();
    std::vector<std::string> expected{"caller"};
    if (status != 868 && status != 200) expected.push_back("kicked " + std::to_string(status) + " 1.2.3.4");
    EXPECT_EQ(*order, expected);
  }
}

TEST_F(HttpApiFrame, FailingClientReportRaisesNothing) {
  server().script("POST", apitest::kClientReport, apitest::reply(500, "{}"));
  Capture cap;
  QLClientReportEventData_t d;
  d.eventId = 6001;
  api_->reportClientEvent(d, cap.a());
  ASSERT_TRUE(cap.waitCount(1));
  EXPECT_EQ(cap.at(0).http, 500);
  settleReports();
  EXPECT_EQ(server().countFor(apitest::kClientReport), 2u);  // the report and the marker
  // Refused by the server (HTTP 200, status 500): nothing either.
  server().reset();
  server().script("POST", apitest::kClientReport, apitest::reply(200, apitest::envelope(500)));
  api_->reportClientEvent(d, cap.a());
  ASSERT_TRUE(cap.waitCount(2));
  EXPECT_EQ(cap.at(1).status, 500);
  settleReports();
  EXPECT_EQ(server().countFor(apitest::kClientReport), 2u);
}

TEST_F(HttpApiFrame, AfterStopNothingIsSentAndNoCallbackRunsInFlightIncluded) {
  server().script("GET", apitest::appPath("classroom/existAliveSession"), apitest::ok());
  server().closeGate();
  Capture cap;
  api_->requestExistAliveSession(cap.a());
  ASSERT_TRUE(apitest::waitHeld(1));
  api_->stop();
  server().openGate();
  api_->requestExistAliveSession(cap.a());
  api_->requestJoinByNum(1, cap.b());
  QLClientReportEventData_t d;
  api_->reportClientEvent(d, cap.a());
  ASSERT_TRUE(apitest::waitHeld(0));
  qortest::drainEvents(50);
  EXPECT_EQ(cap.size(), 0u);
  EXPECT_EQ(server().requests().size(), 1u);
  QMap<QString, QString> headers;
  api_->fillCommonHeaders(headers);
  EXPECT_TRUE(headers.isEmpty());
  api_->stop();  // a second stop is harmless
}

// ---- What goes out

TEST_F(HttpApiFrame, CommonHeadersAndThePhoneAsDeviceIdOfSmsRequests) {
  QLAccount::instance()->setToken("tok-1");
  QLAccount::instance()->setUid(123);
  server().script("POST", apitest::appPath("classroom/end"), apitest::ok());
  server().script("POST", apitest::appPath("sms/sendVerifyCode"), apitest::ok());
  Capture cap;
  api_->requestEndClassroom(1, cap.a());
  api_->requestSendSmsVerifyCode("13800", "86", "CN", "zh", 1, "c", cap.b());
  ASSERT_TRUE(cap.waitCount(2));
  const auto end = server().requestsFor(apitest::appPath("classroom/end")).at(0);
  EXPECT_EQ(end.header("atoken"), "tok-1");
  EXPECT_EQ(end.header("uid"), "123");
  EXPECT_EQ(end.header("agentApp"),
            ("PC-" + QSysInfo::prettyProductName() + "-" + QCoreApplication::applicationName()).toStdString());
  EXPECT_EQ(end.header("version"), QLDeploy::instance().version().toStdString());
  EXPECT_EQ(end.header("did"), QLDeviceIdentity::deviceUniqueId().toStdString());
  EXPECT_EQ(end.header("Content-Type"), "application/json; charset=utf-8");
  const auto sms = server().requestsFor(apitest::appPath("sms/sendVerifyCode")).at(0);
  EXPECT_EQ(sms.header("did"), "13800");
  EXPECT_EQ(sms.headerCount("did"), 1u);
  EXPECT_EQ(apitest::bodyOf(sms)["phone"], "13800");
}

TEST_F(HttpApiFrame, QueryValuesAddNoParameters) {
  server().script("GET", apitest::appPath("classroom/joinUrl"), apitest::ok());
  server().script("GET", apitest::appPath("userprofile/getUserProfiles"), apitest::ok());
  const QString tricky = QStringLiteral("ab&admin=1#frag=x y%20+");
  Capture cap;
  api_->requestJoinUrl(tricky, cap.b());
  api_->requestUserProfiles(tricky, cap.a());
  ASSERT_TRUE(cap.waitCount(2));
  for (const auto& [path, key] : {std::pair<std::string, QString>{apitest::appPath("classroom/joinUrl"), "joinCode"},
                                  {apitest::appPath("userprofile/getUserProfiles"), "uids"}}) {
    SCOPED_TRACE(path);
    const auto r = server().requestsFor(path).at(0);
    const QUrlQuery q(QString::fromStdString(r.query));
    ASSERT_EQ(q.queryItems().size(), 1) << r.query;
    EXPECT_EQ(q.queryItemValue(key, QUrl::FullyDecoded), tricky);
  }
  // The extra url of kind B names the request with its query.
  // The replies may come in either order; the join code's is kind B.
  const QString url = (cap.at(0).extra.isEmpty() ? cap.at(1) : cap.at(0)).extra.value("url").toString();
  EXPECT_TRUE(url.startsWith(QString::fromStdString(server().url(apitest::appPath("classroom/joinUrl?joinCode=")))))
      << url.toStdString();
}

TEST_F(HttpApiFrame, UnacceptedCaBundleNeverTurnsVerificationOff) {
  const QString path = QLHttpApi::caBundlePath();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray good = f.readAll();
  f.close();
  // Same certificates, other bytes: the digest no longer matches.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(good + "\n");
  f.close();
  api_.reset();
  auto api = std::make_unique<QLHttpApi>();
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(good);
  f.close();
  server().script("GET", apitest::appPath("classroom/existAliveSession"), apitest::ok());
  Capture cap;
  api->requestExistAliveSession(cap.a());
  ASSERT_TRUE(cap.waitCount(1));
  EXPECT_EQ(cap.at(0).status, 0);
  EXPECT_EQ(cap.at(0).http, 0);
  EXPECT_NE(cap.at(0).net, 0);
  EXPECT_EQ(server().countFor(apitest::appPath("classroom/existAliveSession")), 0u);
}

TEST_F(HttpApiFrame, BasesFollowTheEnvironment) {
  QLCache::appEnv = "dev";
  const QString dev = QLHttpApi::domainUrl();
  EXPECT_EQ(dev, QString::fromStdString(server().base()));
  EXPECT_EQ(QLHttpApi::appServerUrl(), dev + "/edu_appserver/");
  EXPECT_EQ(QLHttpApi::monitorServerUrl(), dev + "/edu_monitor_server/");
  EXPECT_EQ(QLHttpApi::imServerUrl(), dev + "/edu_imserver/");
  EXPECT_EQ(QLHttpApi::recordUploadUrl(), dev + "/screenrecorder/");
  QLCache::appEnv = "test";
  EXPECT_EQ(QLHttpApi::domainUrl(), dev);
  QLCache::appEnv = "prod";
  EXPECT_NE(QLHttpApi::domainUrl(), dev);
  EXPECT_TRUE(QLHttpApi::domainUrl().startsWith("https://"));
  QLCache::appEnv = "dev";
}

}  // namespace
