// The endpoint catalogue on the wire: one row per request builder with the
// exact method, target and body bytes the server receives (written from the
// endpoint tables: keys in byte order, no whitespace, the listed types).
#include <gtest/gtest.h>

#include <functional>

#include "api_test_support.h"

using apitest::Capture;
using apitest::server;
using nlohmann::json;

namespace {

struct Row {
  const char* builder;
  std::function<void(QLHttpApi&, const Capture&)> call;
  const char* method;
  std::string path;  // from the server root
  std::string query;
  std::string body;
  std::vector<std::string> parts{};  // multipart part contents
};

std::string app(const char* p) { return std::string("/edu_appserver/") + p; }
std::string mon(const char* p) { return std::string("/edu_monitor_server/") + p; }
std::string up(const char* p) { return std::string("/screenrecorder/") + p; }

QLHttpApi::Parts twoParts() {
  return {std::make_shared<QLHttpPart>("qorle_file_1", QByteArray("jpeg-1"), "qorle_file_1", "image/jpeg"),
          std::make_shared<QLHttpPart>("qorle_file_2", QByteArray("jpeg-2"), "qorle_file_2", "image/jpeg")};
}

const QLHttpApi::Prearrange kPre{"s", "m", "sc", "r", "t", 1700000000000, 1, 3600000, 0};

std::vector<Row> rows() {
  using A = QLHttpApi;
  using C = const Capture&;
  return {
      {"requestSendSmsVerifyCode", [](A& a, C c) { a.requestSendSmsVerifyCode("138", "86", "CN", "zh", 2, "ch", c.b()); },
       "POST", app("sms/sendVerifyCode"), "",
       R"({"channel":"ch","countryCode":"86","ctimestamp":"1700000000000","language":"zh","loc":"CN","phone":"138","type":2})"},
      {"requestSendSmsVerifyCodeForTest", [](A& a, C c) { a.requestSendSmsVerifyCodeForTest("138", "86", "CN", "zh", 2, "ch", c.b()); },
       "POST", app("sms/sendVerifyCodeForTest"), "",
       R"({"channel":"ch","countryCode":"86","ctimestamp":"1700000000000","language":"zh","loc":"CN","phone":"138","type":2})"},
      {"requestSendMailVerifyCode", [](A& a, C c) { a.requestSendMailVerifyCode("a@b", "en", 3, "ch", c.b()); },
       "POST", app("mail/sendVerifyCode"), "", R"({"channel":"ch","language":"en","mail":"a@b","type":3})"},
      {"requestSendMailVerifyCodeForTest", [](A& a, C c) { a.requestSendMailVerifyCodeForTest("a@b", "en", 3, "ch", c.b()); },
       "POST", app("mail/sendVerifyCodeForTest"), "", R"({"channel":"ch","language":"en","mail":"a@b","type":3})"},
      {"requestPhoneLogin", [](A& a, C c) { a.requestPhoneLogin(1699999999999, "138", "86", "CN", "1234", c.b()); },
       "POST", app("account/phoneLogin"), "",
       R"({"countryCode":"86","ctimestamp":"1699999999999","loc":"CN","phone":"138","rid":"1699999999999","smscode":"1234","version":1})"},
      {"requestPhonePasswordLogin", [](A& a, C c) { a.requestPhonePasswordLogin("138", "86", "r1", "pw", c.b()); },
       "POST", app("account/phonePwdLogin"), "", R"({"countryCode":"86","phone":"138","pwd":"pw","rid":"r1"})"},
      {"requestMailPasswordLogin", [](A& a, C c) { a.requestMailPasswordLogin("a@b", "r1", "pw", c.b()); },
       "POST", app("account/mailPwdLogin"), "", R"({"mail":"a@b","pwd":"pw","rid":"r1"})"},
      {"requestAccountLogin", [](A& a, C c) { a.requestAccountLogin("k=v&x=\"y\"", c.a()); },
       "POST", app("account/accountLogin"), "", R"({"params":"k=v&x=\"y\""})"},
      {"requestPhoneRegister", [](A& a, C c) { a.requestPhoneRegister("138", "86", "1234", "pw", "r1", c.b()); },
       "POST", app("account/phoneRegister"), "", R"({"countryCode":"86","phone":"138","pwd":"pw","rid":"r1","smscode":"1234"})"},
      {"requestMailRegister", [](A& a, C c) { a.requestMailRegister("a@b", "55", "pw", "r1", c.b()); },
       "POST", app("account/mailRegister"), "", R"({"mail":"a@b","mailCode":"55","pwd":"pw","rid":"r1"})"},
      {"requestValidatePhone", [](A& a, C c) { a.requestValidatePhone("138", "86", "1234", c.b()); },
       "POST", app("account/validatePhone"), "", R"({"countryCode":"86","phone":"138","smscode":"1234"})"},
      {"requestValidateMail", [](A& a, C c) { a.requestValidateMail("a@b", "55", c.b()); },
       "POST", app("account/validateMail"), "", R"({"mail":"a@b","mailCode":"55"})"},
      {"requestValidatePassword", [](A& a, C c) { a.requestValidatePassword("pw", c.b()); },
       "POST", app("validate/pwd"), "", R"({"pwd":"pw"})"},
      {"requestBindPhone", [](A& a, C c) { a.requestBindPhone("138", "86", "1234", "ak", c.b()); },
       "POST", app("validate/bindPhone"), "", R"({"authKey":"ak","countryCode":"86","phone":"138","smscode":"1234"})"},
      {"requestBindMail", [](A& a, C c) { a.requestBindMail("a@b", "55", "ak", c.b()); },
       "POST", app("validate/bindMail"), "", R"({"authKey":"ak","mail":"a@b","mailCode":"55"})"},
      {"requestUnbindMail", [](A& a, C c) { a.requestUnbindMail("ak", c.b()); },
       "POST", app("validate/unbindMail"), "", R"({"authKey":"ak"})"},
      {"requestResetPassword", [](A& a, C c) { a.requestResetPassword("pw", "ak", c.b()); },
       "POST", app("account/resetPwd"), "", R"({"authKey":"ak","pwd":"pw"})"},
      {"requestValidateGeo", [](A& a, C c) { a.requestValidateGeo(c.b()); }, "POST", app("validate/geo"), "", ""},
      {"requestModifyNickname", [](A& a, C c) { a.requestModifyNickname("\xE5\xB0\x8F\xE6\x98\x8E", c.a()); },
       "POST", app("userprofile/modifyNickname"), "", "{\"nickname\":\"\xE5\xB0\x8F\xE6\x98\x8E\",\"uid\":9001}"},
      {"requestUserProfiles", [](A& a, C c) { a.requestUserProfiles("7", c.a()); },
       "GET", app("userprofile/getUserProfiles"), "uids=7", ""},
      {"requestUploadPortrait",
       [](A& a, C c) { a.requestUploadPortrait({std::make_shared<QLHttpPart>("file", QByteArray("png"), "a.png", "image/png")}, c.a()); },
       "POST", app("portrait/uploadPortrait"), "", "", {"png"}},
      {"requestDisplayRedPoint", [](A& a, C c) { a.requestDisplayRedPoint(c.b()); },
       "GET", app("userSetting/dispalyRedPoint"), "", ""},
      {"requestUnbindSchool", [](A& a, C c) { a.requestUnbindSchool(c.b()); }, "GET", app("userSetting/unbindSchool"), "", ""},

      {"requestConfBeforeLogin", [](A& a, C c) { a.requestConfBeforeLogin("pc", "web", c.a()); },
       "GET", app("system/app/conf/getConfBeforeLogin"), "appType=pc&channel=web", ""},
      {"requestReportDevice", [](A& a, C c) { a.requestReportDevice("EXPERIENCE_CLASSROOM", R"({"cpu":"x"})", c.a()); },
       "POST", mon("userSetting/device"), "", R"({"info":"{\"cpu\":\"x\"}","type":"EXPERIENCE_CLASSROOM"})"},
      {"requestExistAliveSession", [](A& a, C c) { a.requestExistAliveSession(c.a()); },
       "GET", app("classroom/existAliveSession"), "", ""},
      {"requestJoinUrl", [](A& a, C c) { a.requestJoinUrl("ab12", c.b()); }, "GET", app("classroom/joinUrl"), "joinCode=ab12", ""},
      {"requestJoinByNum", [](A& a, C c) { a.requestJoinByNum(123, c.b()); },
       "POST", app("classroom/joinByNum"), "classroomNum=123", ""},
      {"requestJoinPlanClass", [](A& a, C c) { a.requestJoinPlanClass(123, c.b()); },
       "POST", app("classroom/joinPlanClass"), "", R"({"classroomNum":123})"},
      {"requestCreateClassroom", [](A& a, C c) { a.requestCreateClassroom("s", "m", "sc", "r", "t", 7, 1, c.b()); },
       "POST", app("classroom/create"), "",
       R"({"follow":1,"music":"m","platformCount":7,"resolutionType":"r","scene":"s","screen":"sc","title":"t"})"},
      {"requestCreateDefaultClassroom", [](A& a, C c) { a.requestCreateDefaultClassroom(c.b()); },
       "POST", app("classroom/create"), "", ""},

      {"requestFindUserSetting", [](A& a, C c) { a.requestFindUserSetting(1003, c.a()); },
       "POST", app("classroom/findUserSetting"), "", R"({"qkcTypeCode":1003})"},
      {"requestCreatePrearrange", [](A& a, C c) { a.requestCreatePrearrange(kPre, c.a()); },
       "POST", app("prearrange/create"), "",
       R"({"duration":3600000,"follow":0,"music":"m","noLimit":1,"resolutionType":"r","scene":"s","screen":"sc","startTime":1700000000000,"title":"t"})"},
      {"requestUpdatePrearrange", [](A& a, C c) { a.requestUpdatePrearrange("p9", kPre, c.a()); },
       "POST", app("prearrange/update"), "",
       R"({"duration":3600000,"follow":0,"id":"p9","music":"m","noLimit":1,"resolutionType":"r","scene":"s","screen":"sc","startTime":1700000000000,"title":"t"})"},
      {"requestDeletePrearrange", [](A& a, C c) { a.requestDeletePrearrange("p9", c.a()); },
       "POST", app("prearrange/delete"), "", R"({"id":"p9"})"},
      {"requestPrearrangeList", [](A& a, C c) { a.requestPrearrangeList(20, "", c.a()); },
       "POST", app("prearrange/list"), "", R"({"id":"","pageSize":20})"},

      {"requestClassroomState", [](A& a, C c) { a.requestClassroomState(5, c.b()); }, "GET", app("classroom/state/5"), "", ""},
      {"requestClassroomMembers", [](A& a, C c) { a.requestClassroomMembers(5, c.a()); }, "GET", app("classroom/members/5"), "", ""},
      {"requestClassroomMember", [](A& a, C c) { a.requestClassroomMember(5, 9007199254740993, c.b()); },
       "GET", app("classroom/members/5/9007199254740993"), "", ""},
      {"requestRotation", [](A& a, C c) { a.requestRotation(5, c.a()); }, "GET", app("classroom/rotation/5"), "", ""},
      {"requestEndClassroom", [](A& a, C c) { a.requestEndClassroom(5, c.a()); },
       "POST", app("classroom/end"), "", R"({"sessionId":5})"},
      {"requestLeaveClassroom", [](A& a, C c) { a.requestLeaveClassroom(5, "L1", c.a()); },
       "POST", app("classroom/leave"), "", R"({"lessonId":"L1","sessionId":"5"})"},
      {"requestKickMember", [](A& a, C c) { a.requestKickMember(5, 42, c.a()); },
       "POST", app("classroom/kick"), "", R"({"sessionId":"5","stuId":"42"})"},
      {"requestPlatformTop", [](A& a, C c) { a.requestPlatformTop(5, 42, true, c.a()); },
       "POST", app("classroom/platform-top"), "", R"({"sessionId":"5","status":true,"stuId":"42"})"},
      {"requestExchangeStage", [](A& a, C c) { a.requestExchangeStage(5, 1, 2, 3, c.b()); },
       "POST", app("classroom/exchange"), "", R"({"sessionId":5,"speaker":3,"uidX":1,"uidY":2})"},
      {"requestBrush", [](A& a, C c) { a.requestBrush(5, 42, false, c.a()); },
       "POST", app("classroom/brush"), "", R"({"sessionId":"5","status":false,"stuId":"42"})"},
      {"requestBrushForMembers", [](A& a, C c) { a.requestBrushForMembers(5, {9, 3}, true, c.a()); },
       "POST", app("classroom/brush"), "", R"({"sessionId":5,"status":true,"stuIds":[9,3]})"},
      {"requestControlDevice (members)", [](A& a, C c) { a.requestControlDevice(5, true, 1, false, false, {7, 8}, c.a()); },
       "POST", app("classroom/device"), "",
       R"({"control":true,"device":1,"members":[7,8],"opsAll":false,"selfOps":false,"sessionId":5})"},
      {"requestControlDevice (all)", [](A& a, C c) { a.requestControlDevice(5, false, 2, true, true, {7, 8}, c.a()); },
       "POST", app("classroom/device"), "", R"({"control":false,"device":2,"opsAll":true,"selfOps":true,"sessionId":5})"},
      {"requestControlDevice (no members)", [](A& a, C c) { a.requestControlDevice(5, true, 1, false, false, {}, c.a()); },
       "POST", app("classroom/device"), "", R"({"control":true,"device":1,"opsAll":false,"selfOps":false,"sessionId":5})"},
      {"requestRewardCup", [](A& a, C c) { a.requestRewardCup(5, 42, c.a()); },
       "POST", app("classroom/cup/5"), "", R"({"number":1,"uids":["42"]})"},
      {"requestAssistantSetting", [](A& a, C c) { a.requestAssistantSetting(5, 42, c.b()); },
       "POST", app("classroom/assistantSetting"), "", R"({"sessionId":5,"uid":42})"},
      {"requestCarousel", [](A& a, C c) { a.requestCarousel(5, 1, 42, c.a()); },
       "POST", app("classroom/carousel"), "", R"({"control":1,"member":42,"sessionId":5})"},
      {"requestModifyClassNickname", [](A& a, C c) { a.requestModifyClassNickname(5, "n", c.b()); },
       "POST", app("classroom/modifyNickname"), "", R"({"nickname":"n","sessionId":5})"},
      {"requestShareScreen", [](A& a, C c) { a.requestShareScreen(5, 42, 1, c.a()); },
       "POST", app("classroom/shareScreen"), "", R"({"control":1,"member":42,"sessionId":5})"},
      {"requestRecordState", [](A& a, C c) { a.requestRecordState(5, 0, c.a()); },
       "POST", app("classroom/record"), "", R"({"control":0,"sessionId":5})"},

      {"requestClassroomAudit", [](A& a, C c) { a.requestClassroomAudit(10, 20, 1, c.b()); },
       "POST", app("classroom/audit"), "", R"({"control":1,"sessionId":10,"uid":20})"},
      {"requestAuditState", [](A& a, C c) { a.requestAuditState(33, c.b()); }, "POST", app("classroom/auditState/33"), "", ""},
      {"requestCancelAudit", [](A& a, C c) { a.requestCancelAudit(33, c.b()); }, "POST", app("classroom/auditCancel/33"), "", ""},
      {"requestAuditStateChange", [](A& a, C c) { a.requestAuditStateChange(10, 0, c.b()); },
       "POST", app("classroom/auditStateChange"), "", R"({"control":0,"sessionId":10})"},

      {"requestEditGroupNotice", [](A& a, C c) { a.requestEditGroupNotice("g1", "hello", c.a()); },
       "POST", "/edu_imserver/chat-group/editNotice", "", R"({"groupId":"g1","notice":"hello"})"},

      {"reportClientEvent (defaults)", [](A& a, C c) { QLClientReportEventData_t d; a.reportClientEvent(d, c.a()); },
       "POST", mon("clientLog/report"), "",
       R"({"app":0,"eventId":0,"httpCode":-1,"lessonId":"","message":"","netState":"","phone":"","serverCode":-1,"sessionId":-1,"timestamp":18446744073709551615,"uid":-1,"url":""})"},
      {"reportClientEvent (join failure)",
       [](A& a, C c) {
         QLClientReportEventData_t d;
         d.eventId = 1000;
         d.message = "joining class flow failed: x";
         d.timestamp = 1700000000000;
         a.reportClientEvent(d, c.a());
       },
       "POST", mon("clientLog/report"), "",
       R"({"app":0,"eventId":1000,"httpCode":-1,"lessonId":"","message":"joining class flow failed: x","netState":"","phone":"","serverCode":-1,"sessionId":-1,"timestamp":1700000000000,"uid":-1,"url":""})"},
      {"reportClassEvent (defaults)", [](A& a, C c) { QLClassReportEventData_t d; a.reportClassEvent(d, c.a()); },
       "POST", app("classroom/report"), "",
       R"({"coursewareId":"","eventId":0,"members":[],"sessionId":-1,"timestamp":18446744073709551615})"},

      {"requestUploadPrepare", [](A& a, C c) { a.requestUploadPrepare("t1", c.a()); }, "POST", up("upload/prepare"), "taskId=t1", ""},
      {"requestUploadFilePiece",
       [](A& a, C c) {
         a.requestUploadFilePiece("t1", 100, 0, 99, 1, 3,
                                  {std::make_shared<QLHttpPart>("qorle_file", QByteArray(100, 'v'), "qorle_file", "video/x-mpeg")},
                                  c.a());
       },
       "POST", up("upload/fileUpload"), "taskId=t1&length=100&startPos=0&endPos=99&piece=1&pieces=3", "", {std::string(100, 'v')}},
      {"requestUploadMerge",
       [](A& a, C c) { a.requestUploadMerge("app1", 77, "/rec/a b.mp4", 5, "L1", 1000, 60000, 1000, 61000, "org", c.a()); },
       "POST", up("upload/merge"),
       "appId=app1&uid=77&path=%2Frec%2Fa%20b.mp4&sessionId=5&lessonId=L1&totalSize=1000&recordTime=60000&startTime=1000&endTime=61000&orgId=org",
       ""},
      {"requestMonitorUpload", [](A& a, C c) { a.requestMonitorUpload("app1", 77, "org", 5, "L1", 12, 1700000000000, twoParts(), c.b()); },
       "POST", up("monitor/upload"),
       "appId=app1&uid=77&orgId=org&sessionId=5&lessonId=L1&totalSize=12&createTime=1700000000000", "",
       {"jpeg-1", "jpeg-2"}},
  };
}

class HttpApiCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    QLAccount::instance()->setUid(9001);
    QLClock::freeze(1700000000000);
    api_ = std::make_unique<QLHttpApi>();
  }
  void TearDown() override {
    api_.reset();
    QLClock::unfreeze();
  }
  std::unique_ptr<QLHttpApi> api_;
};

TEST_F(HttpApiCatalogue, EveryBuilderSendsItsExactRequest) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.builder);
    server().reset();
    server().script(row.method, row.path, apitest::ok());
    Capture cap;
    row.call(*api_, cap);
    ASSERT_TRUE(cap.waitCount(1));
    EXPECT_EQ(cap.at(0).status, 200);
    const auto got = server().requestsFor(row.path);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, row.method);
    EXPECT_EQ(got[0].query, row.query);
    if (row.parts.empty()) {
      EXPECT_EQ(got[0].body, row.body);
    } else {
      std::vector<std::string> names;
      for (const auto& f : got[0].files) names.push_back(f.content);
      EXPECT_EQ(names, row.parts);
    }
    // Kind B callbacks carry the complete address.
    if (!cap.at(0).extra.isEmpty()) {
      std::string url = server().url(row.path) + (row.query.empty() ? "" : "?" + row.query);
      EXPECT_EQ(cap.at(0).extra.value("url").toString().toStdString(), url);
    }
  }
}

TEST_F(HttpApiCatalogue, ReportsCarryTheDeviceCode) {
  server().script("POST", mon("clientLog/report"), apitest::ok());
  server().script("POST", app("classroom/report"), apitest::ok());
  Capture cap;
  api_->reportClientEvent(QLClientReportEventData_t{}, cap.a());
  api_->reportClassEvent(QLClassReportEventData_t{}, cap.a());
  ASSERT_TRUE(cap.waitCount(2));
  for (const auto& r : server().requests()) {
    SCOPED_TRACE(r.path);
    EXPECT_FALSE(r.header("deviceCode").empty());
    EXPECT_EQ(r.header("deviceCode"), r.header("did"));
  }
}

}  // namespace
