#pragma once
// The application server of the client tests: a loopback HTTPS server (test
// CA) answering under the application, monitor, IM and upload bases. Replies
// are scripted per method and path; every request is recorded; a gate holds
// replies until the test releases them, so requests in flight can be counted
// and the clock moved while they wait.
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/https_fixture.h"

namespace qortest {

struct AppReply {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  std::string location;  // Location header when not empty
  bool drop = false;     // headers, then the connection is closed
  bool ungated = false;  // answered at once even while the gate is closed
  int delayMs = 0;       // the handler waits this long before answering
  // A body streamed piece by piece (see hxtest::ScriptedReply), with its
  // length announced when contentLength is not 0.
  std::function<bool(std::string& chunk)> chunks{};
  int chunkDelayMs = 0;
  size_t contentLength = 0;
};

class AppServer {
 public:
  static constexpr const char* kAppServer = "/edu_appserver/";
  static constexpr const char* kMonitor = "/edu_monitor_server/";
  static constexpr const char* kImServer = "/edu_imserver/";
  static constexpr const char* kUpload = "/screenrecorder/";

  explicit AppServer(hxtest::HttpsServer::Cert cert = hxtest::HttpsServer::Cert::kGood);
  ~AppServer();
  // Releases held replies and stops the server (idempotent).
  void stop();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  // "https://127.0.0.1:<port>", and that with a path appended.
  std::string base() const;
  // The same server under the name "localhost": the production line of the
  // deployment file, so a test can tell which line a request took by its
  // Host header.
  std::string prodBase() const;
  std::string url(const std::string& path) const { return base() + path; }
  int port() const { return server_.port(); }

  // Replies for a method and path (query ignored), used in turn; the last
  // one repeats. Unscripted requests get 404.
  void script(const std::string& method, const std::string& path, std::vector<AppReply> replies);
  void script(const std::string& method, const std::string& path, AppReply reply) {
    script(method, path, std::vector<AppReply>{std::move(reply)});
  }

  // Replies computed per request for a method and every path that begins
  // with prefix; scripts for the exact path come first. Handlers run on the
  // server's threads.
  using Handler = std::function<AppReply(const hxtest::RecordedRequest&)>;
  void handle(const std::string& method, const std::string& prefix, Handler handler);

  // While the gate is closed, handlers wait (bounded by 30 s) before replying.
  void closeGate();
  void openGate();
  int inFlight() const { return inFlight_.load(); }
  // Waits (bounded) until exactly n requests are held or being answered.
  bool waitInFlight(int n, int maxMs = 10000) const;

  std::vector<hxtest::RecordedRequest> requests() const { return server_.requests(); }
  // Requests for one path, in arrival order.
  std::vector<hxtest::RecordedRequest> requestsFor(const std::string& path) const;
  // Between test cases: forgets recorded requests and every script.
  void reset();
  // Waits (bounded) until at least n requests for path have arrived.
  bool waitCount(const std::string& path, size_t n, int maxMs = 15000) const;

  // The Ed25519 public key (base64) of the test deployment's update
  // packages; tests/qorupdater signs with its private half.
  static constexpr const char* kTestPackageKey = "BnnqV7w0T3l+PtpqWE2Fp+T9OqeW9Jqn9IcH8wxbK18=";
  // Points a client process at this server: writes a deployment file whose
  // application-server base is this server (the production line under the
  // name of prodBase(), so no test request leaves the machine) and
  // whose accepted CA digest is the test CA's (the same for the updater,
  // whose production line is prodBase()), names it in
  // QORLEN_DEPLOY_FILE, and copies the test CA to a bundle of this process
  // named in QORLEN_CA_BUNDLE (test builds read both). Call before the
  // client reads its deployment values. The updater's package key is
  // kTestPackageKey.
  void deployForClient() const;
  // A server kept for the whole test program: deployed for the client and
  // stopped after the program's last test (see support/qt/run_end.h).
  static AppServer* newForWholeRun();
  size_t countFor(const std::string& path) const;

  // The four login endpoints (SMS code, phone and e-mail password, link).
  static constexpr const char* kPhoneLogin = "/edu_appserver/account/phoneLogin";
  static constexpr const char* kPhonePasswordLogin = "/edu_appserver/account/phonePwdLogin";
  static constexpr const char* kMailPasswordLogin = "/edu_appserver/account/mailPwdLogin";
  static constexpr const char* kAccountLogin = "/edu_appserver/account/accountLogin";
  // The account centre: codes, registration, identity checks, binding,
  // password reset, sign-in methods, profile, nickname, avatar upload (its
  // multipart parts are in the recorded request's files), red points and
  // leaving the school.
  static constexpr const char* kSmsCode = "/edu_appserver/sms/sendVerifyCode";
  static constexpr const char* kSmsCodeForTest = "/edu_appserver/sms/sendVerifyCodeForTest";
  static constexpr const char* kMailCode = "/edu_appserver/mail/sendVerifyCode";
  static constexpr const char* kMailCodeForTest = "/edu_appserver/mail/sendVerifyCodeForTest";
  static constexpr const char* kPhoneRegister = "/edu_appserver/account/phoneRegister";
  static constexpr const char* kMailRegister = "/edu_appserver/account/mailRegister";
  static constexpr const char* kValidatePhone = "/edu_appserver/account/validatePhone";
  static constexpr const char* kValidateMail = "/edu_appserver/account/validateMail";
  static constexpr const char* kValidatePassword = "/edu_appserver/validate/pwd";
  static constexpr const char* kBindPhone = "/edu_appserver/validate/bindPhone";
  static constexpr const char* kBindMail = "/edu_appserver/validate/bindMail";
  static constexpr const char* kUnbindMail = "/edu_appserver/validate/unbindMail";
  static constexpr const char* kResetPassword = "/edu_appserver/account/resetPwd";
  static constexpr const char* kGeo = "/edu_appserver/validate/geo";
  static constexpr const char* kUserProfiles = "/edu_appserver/userprofile/getUserProfiles";
  static constexpr const char* kModifyNickname = "/edu_appserver/userprofile/modifyNickname";
  static constexpr const char* kUploadPortrait = "/edu_appserver/portrait/uploadPortrait";
  static constexpr const char* kRedPoint = "/edu_appserver/userSetting/dispalyRedPoint";
  static constexpr const char* kUnbindSchool = "/edu_appserver/userSetting/unbindSchool";
  // Where servePicture() puts pictures (avatars, page images).
  static constexpr const char* kPictures = "/files/";
  // Serves bytes under kPictures + name by GET; returns the full URL.
  std::string servePicture(const std::string& name, std::string bytes, const std::string& contentType = "image/png");

  // The application server's web pages under "/edu_h5/" (class test,
  // cloud storage inside and outside a class, the QR code upload): one small
  // page for every route, which names the page the route asks for and
  // whether a sign-in token came with it. It never shows the address, which
  // carries the token.
  static constexpr const char* kWebPages = "/edu_h5/";
  void serveWebPages();

  // The account the login endpoints answer with. The media library's
  // loopback login server (tests/support/login_fixture) takes any uid and
  // secret, so a client that logs in here can sign the real library in.
  struct LoginAccount {
    int64_t uid = 880055;
    std::string secret = "loopback-secret-7c1e";
    std::string nickname = "Loop";
    bool hasNick = true;
    bool firstLogin = false;
    std::string rid = "4242";  // the link login's request id (text, as the server sends it)
  };
  // Scripts the four login endpoints with that account (status 200).
  void scriptLogins(const LoginAccount& account);
  void scriptLogins() { scriptLogins(LoginAccount{}); }
  // The body of a successful login reply (the link login's with "rid").
  static std::string loginReplyBody(const LoginAccount& account, bool withRid);

  // The test CA (PEM file) and its SHA-256 in lower-case hex.
  static std::string caFile();
  static std::string caSha256();

 private:
  hxtest::ScriptedReply answer(const hxtest::RecordedRequest& r);

  hxtest::HttpsServer server_;
  mutable std::mutex mutex_;
  std::condition_variable gateCv_;
  bool gateOpen_ = true;
  bool closing_ = false;
  std::map<std::pair<std::string, std::string>, std::deque<AppReply>> scripts_;
  std::vector<std::pair<std::pair<std::string, std::string>, Handler>> handlers_;
  std::atomic<int> inFlight_{0};
};

}  // namespace qortest
