// Event reports as the application server receives them: which fields each
// reporter fills, with the server-clock time and the current session.
#include "qorclass/utils/report/QLEventReportController.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api_test_support.h"
#include "qorclass/utils/QLEnum.h"

using apitest::server;
using nlohmann::json;

namespace {

const std::string kClassReport = "/edu_appserver/classroom/report";

class EventReports : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    api_ = std::make_shared<QLHttpApi>();
    reporter_ = std::make_unique<QLEventReportController>([this] { return api_; },
                                                          [this] { return ids_; });
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("POST", kClassReport, apitest::ok());
  }
  void TearDown() override {
    reporter_.reset();
    api_.reset();
    QLClock::unfreeze();
    hxSetServerDelta(0);
  }
  void signIn() {
    auto a = QLAccount::instance();
    a->setUid(77);
    a->setCountryCode("86");
    a->setPhone("1380");
  }
  std::string onlyBody(const std::string& path) {
    EXPECT_TRUE(apitest::waitArrived(path, 1));
    const auto got = server().requestsFor(path);
    return got.empty() ? std::string() : got[0].body;
  }
  std::shared_ptr<QLHttpApi> api_;
  std::unique_ptr<QLEventReportController> reporter_;
  QLHttpApi::SessionIds ids_;
};

std::string client(int eventId, int64_t uid, const std::string& phone, int64_t session, const std::string& lesson,
                   const std::string& message, uint64_t ts, const std::string& url = "", int httpCode = -1,
                   int serverCode = -1, const std::string& netState = "") {
  json j{{"app", 0},           {"eventId", eventId},       {"httpCode", httpCode}, {"lessonId", lesson},
         {"message", message}, {"netState", netState},     {"phone", phone},       {"serverCode", serverCode},
         {"sessionId", session}, {"timestamp", ts},        {"uid", uid},           {"url", url}};
  return j.dump();
}

TEST_F(EventReports, ClientReportersFillTheirFields) {
  struct Case {
    const char* name;
    bool signedIn;
    QLHttpApi::SessionIds ids;
    std::function<void(QLEventReportController&)> report;
    std::string body;
  };
  const uint64_t now = 5'000'000 - 1234;  // frozen local clock minus the server offset
  const std::vector<Case> cases = {
      {"no classroom, no account", false, {},
       [](QLEventReportController& r) { r.reportClientEvent(6002, "switch", 11); },
       client(6002, 0, "", -1, "", "switch", 11)},
      {"in a class, signed in", true, {42, "L-9"},
       [](QLEventReportController& r) { r.reportLoginFailedEvent("manual login falied", "u", 200, 709, 12); },
       client(1003, 77, "861380", 42, "L-9", "manual login falied", 12, "u", 200, 709)},
      {"country code alone", false, {},
       [](QLEventReportController& r) {
         QLAccount::instance()->setCountryCode("86");
         r.reportEnterLoginViewEvent(13);
       },
       client(10031, 0, "86", -1, "", "", 13)},
      {"join failure has no uid or phone", true, {42, "L-9"},
       [](QLEventReportController& r) { r.reportJoinClassFailedEvent("joining class flow failed: x", "u", 200, 927, 14); },
       client(1000, -1, "", 42, "L-9", "joining class flow failed: x", 14, "u", 200, 927)},
      {"crash has only id, message and time", true, {42, "L-9"},
       [](QLEventReportController& r) { r.reportClientCrashEvent("last crash info( uid:77,phone:1380 )", 15); },
       client(6001, -1, "", -1, "", "last crash info( uid:77,phone:1380 )", 15)},
      {"net state", true, {},
       [](QLEventReportController& r) { r.reportNetStateErrorEvent(R"({"RTT":1})", "", 16); },
       client(3000, 77, "861380", -1, "", "", 16, "", -1, -1, R"({"RTT":1})")},
      // The link's credentials never reach a report: its fields by an
      // allow-list, the others by name only.
      {"third-account success", true, {},
       [](QLEventReportController& r) {
         r.reportThirdAccountLoginResultEvent(true, -1, 200, "qlcTypeCode=1001&userId=u7&sign=s3cr3t", 17);
       },
       client(10071, 77, "861380", -1, "", "qlcTypeCode=1001&userId=***&sign=***", 17, "", -1, 200)},
      {"third-account start", true, {},
       [](QLEventReportController& r) {
         r.reportThirdAccountLoginBeganEvent("qlcTypeCode=1001&name=Ann&role=2&si%67n=s3cr3t&sign=s3cr3t", 18);
       },
       client(1007, 77, "861380", -1, "", "qlcTypeCode=1001&name=***&role=2&?=***&sign=***", 18)},
      {"others error from QML with a bad timestamp", true, {},
       [](QLEventReportController& r) { r.requestReportHttpApiErrorEvent("m", "u", 502, "12x"); },
       client(4000, 77, "861380", -1, "", "m", 0, "u", 502)},
      {"slow reply from QML on the server clock", true, {},
       [](QLEventReportController& r) { r.requestReportHttpLongtimeRespEvent("slow", "u"); },
       client(4001, 77, "861380", -1, "", "slow", now, "u")},
      {"web view failure", true, {},
       [](QLEventReportController& r) { r.requestReportLoadWebViewFailedEvent("m", "https://x", "99"); },
       client(1001, 77, "861380", -1, "", "m", 99, "https://x")},
      {"media error outside class", true, {},
       [](QLEventReportController& r) { r.requestReportPlayMediaErrorEvent(false, "abc", "u", 5); },
       client(10011, 77, "861380", -1, "", R"({"coursewareId":"abc","urls":["u"]})", now)},
      {"media error in class, quotes in the id", true, {},
       [](QLEventReportController& r) { r.requestReportPlayMediaErrorEvent(true, "a\"b", "http://h/\"x\"", 5); },
       client(10012, 77, "861380", -1, "", R"({"coursewareId":"a\"b","urls":["http://h/\"x\""]})", now)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    QLAccount::reset();
    if (c.signedIn) signIn();
    ids_ = c.ids;
    hxSetServerDelta(1234);
    QLClock::freeze(5'000'000);
    c.report(*reporter_);
    EXPECT_EQ(onlyBody(apitest::kClientReport), c.body);
    if (std::string(c.name).rfind("media", 0) == 0) {
      // The message itself is valid JSON.
      const json body = json::parse(onlyBody(apitest::kClientReport));
      EXPECT_FALSE(json::parse(body["message"].get<std::string>(), nullptr, false).is_discarded());
    }
  }
}

TEST_F(EventReports, ClassReportersFillTheirFields) {
  struct Case {
    const char* name;
    std::function<void(QLEventReportController&)> report;
    const char* body;
  };
  const Case cases[] = {
      {"hand-up", [](QLEventReportController& r) { r.reportHandupEvent(21); },
       R"({"coursewareId":"","eventId":5017,"members":[],"sessionId":42,"timestamp":21})"},
      {"on board", [](QLEventReportController& r) { r.reportBoardEvent(true, {7, 9007199254740993}, 22); },
       R"({"coursewareId":"","eventId":5018,"members":[7,9007199254740993],"sessionId":42,"timestamp":22})"},
      {"off board", [](QLEventReportController& r) { r.reportBoardEvent(false, {}, 23); },
       R"({"coursewareId":"","eventId":5019,"members":[],"sessionId":42,"timestamp":23})"},
      {"courseware closed from QML, bad timestamp",
       [](QLEventReportController& r) { r.requestReportCoursewareEvent(false, "cw", "x"); },
       R"({"coursewareId":"cw","eventId":5021,"members":[],"sessionId":42,"timestamp":0})"},
      {"courseware opened", [](QLEventReportController& r) { r.reportCoursewareEvent(true, "cw", 24); },
       R"({"coursewareId":"cw","eventId":5020,"members":[],"sessionId":42,"timestamp":24})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    server().script("POST", kClassReport, apitest::ok());
    ids_ = {42, "L"};
    c.report(*reporter_);
    EXPECT_EQ(onlyBody(kClassReport), c.body);
  }
}

TEST_F(EventReports, NothingIsSentOnceTheClientStopped) {
  api_->stop();
  reporter_->reportHandupEvent(1);
  reporter_->reportClientEvent(6002, "m", 1);
  ASSERT_TRUE(apitest::waitHeld(0));
  qortest::drainEvents(50);
  EXPECT_TRUE(server().requests().empty());
}

}  // namespace
