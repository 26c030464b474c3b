#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <functional>

#include "support/https_fixture.h"
#include "support/log_capture.h"
#include "zrmsdwan/http/ZRMHttpClient.h"

namespace {

using hxtest::HttpsServer;
using hxtest::ScriptedReply;

// Runs fn and returns the code of the HttpException it throws (-999 when it
// returns normally).
int codeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const HttpException& e) {
    return e.code;
  }
  return -999;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.on("GET", "/ok", [](const auto&) { return ScriptedReply{200, "hello", "text/plain", ""}; });
    server_.on("POST", "/ok", [](const auto& r) { return ScriptedReply{200, "posted:" + r.body, "text/plain", ""}; });
    server_.on("GET", "/empty", [](const auto&) { return ScriptedReply{204, "", "text/plain", ""}; });
    server_.on("GET", "/moved", [](const auto&) { return ScriptedReply{301, "", "text/plain", "/ok"}; });
    server_.on("GET", "/broken", [](const auto&) { return ScriptedReply{500, "oops", "text/plain", ""}; });
  }
  std::string get(const std::string& path, int port = 0) {
    return ZRMHttpClient::shared()->get(HttpsServer::host(), port ? port : server_.port(), path, {}, 2000, 3000);
  }
  HttpsServer server_;
};

TEST_F(HttpClientTest, OnlyStatus200ReturnsTheBody) {
  EXPECT_EQ(get("/ok"), "hello");
  struct Row {
    const char* path;
    int code;
  };
  for (const Row& row : {Row{"/empty", 204}, Row{"/moved", 301}, Row{"/broken", 500}, Row{"/missing", 404}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(codeOf([&] { get(row.path); }), row.code);
  }
  // The redirect was not followed: /ok was asked for once, by the first GET.
  int okHits = 0;
  for (const auto& r : server_.requests()) okHits += r.path == "/ok";
  EXPECT_EQ(okHits, 1);
}

TEST_F(HttpClientTest, NoListenerFailsWithCodeZeroAndPrintsFailForGet) {
  const int port = hxtest::closedLoopbackPort();
  ASSERT_GT(port, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(codeOf([&] { get("/ok", port); }), 0);
  EXPECT_EQ(hxtest::capturedStdout(), "fail\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(codeOf([&] { ZRMHttpClient::shared()->post(HttpsServer::host(), port, "/ok", {}, "{}", 2000, 2000); }), 0);
  EXPECT_EQ(hxtest::capturedStdout(), "");
}

TEST(HttpClientVerification, UntrustedOrMismatchedCertificatesAreRefused) {
  struct Row {
    HttpsServer::Cert cert;
    int code;
    const char* line;
  };
  const Row rows[] = {
      {HttpsServer::Cert::kOtherCa, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       "verify error: unable to get local issuer certificate\n"},
      {HttpsServer::Cert::kOtherHost, X509_V_ERR_IP_ADDRESS_MISMATCH, "verify error: IP address mismatch\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    HttpsServer bad(row.cert);
    bad.on("GET", "/ok", [](const auto&) { return ScriptedReply{200, "secret", "text/plain", ""}; });
    testing::internal::CaptureStdout();
    const int code = codeOf([&] { ZRMHttpClient::shared()->get(HttpsServer::host(), bad.port(), "/ok", {}, 2000, 2000); });
    const std::string out = hxtest::capturedStdout();
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(out, std::string("fail\n") + row.line);
    // The handshake failed before any request reached the server.
    EXPECT_TRUE(bad.requests().empty());
  }
}

TEST_F(HttpClientTest, OnlyJsonPostCarriesTheLibraryUserAgent) {
  ZRMHttpHeaders h{{"User-Agent", "caller"}, {"Signature", "sig"}};
  EXPECT_EQ(ZRMHttpClient::shared()->post(HttpsServer::host(), server_.port(), "/ok", h, "{\"a\":1}", 2000, 2000),
            "posted:{\"a\":1}");
  ZRMHttpClient::shared()->get(HttpsServer::host(), server_.port(), "/ok", h, 2000, 2000);
  ZRMHttpClient::shared()->postMultipart(HttpsServer::host(), server_.port(), "/ok", h,
                                         {{"log", std::string("a\0b", 3), "f.zip", "text/plain"}}, 2000, 2000);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);

  const auto& post = reqs[0];
  EXPECT_EQ(post.headerCount("User-Agent"), 2u);  // the caller's one is kept
  bool library = false;
  for (const auto& kv : post.headers) library |= kv.first == "User-Agent" && kv.second == "Qor Windows";
  EXPECT_TRUE(library);
  EXPECT_EQ(post.header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(post.header("Signature"), "sig");

  for (size_t i : {1u, 2u}) {
    for (const auto& kv : reqs[i].headers) EXPECT_FALSE(kv.first == "User-Agent" && kv.second == "Qor Windows");
  }
  ASSERT_EQ(reqs[2].files.size(), 1u);
  EXPECT_EQ(reqs[2].files[0].name, "log");
  EXPECT_EQ(reqs[2].files[0].filename, "f.zip");
  EXPECT_EQ(reqs[2].files[0].content, std::string("a\0b", 3));
}

TEST(HttpOption, EnvironmentTable) {
  ZRMHttpOption::resetServers();
  hxtest::LogCapture logs;
  EXPECT_EQ(ZRMHttpOption::getSdkServerPort("dev"), 1443);
  EXPECT_EQ(ZRMHttpOption::getSdkServerPort("prod"), 443);
  EXPECT_EQ(ZRMHttpOption::getSdkServerPort("kelvodev"), 443);
  EXPECT_FALSE(ZRMHttpOption::getSdkServerDomain("dev").empty());
  EXPECT_EQ(logs.count("env is error"), 0u);

  for (const char* env : {"Dev", "", "prod "}) {
    SCOPED_TRACE(env);
    logs.clear();
    EXPECT_EQ(ZRMHttpOption::getSdkServerDomain(env), "");
    EXPECT_EQ(ZRMHttpOption::getSdkServerPort(env), 80);
    EXPECT_EQ(logs.count("env is error", "ZRMHttpOption::getSdkServerDomain"), 1u);
    EXPECT_EQ(logs.count("env is error", "ZRMHttpOption::getSdkServerPort"), 1u);
  }
  // A request for an unknown environment fails instead of going anywhere.
  testing::internal::CaptureStdout();
  EXPECT_EQ(codeOf([] {
              ZRMHttpClient::shared()->get(ZRMHttpOption::getSdkServerDomain("x"), ZRMHttpOption::getSdkServerPort("x"),
                                           "/", {}, 500, 500);
            }),
            0);
  hxtest::capturedStdout();

  EXPECT_TRUE(ZRMHttpOption::setServer("prod", "127.0.0.1", 4443));
  EXPECT_EQ(ZRMHttpOption::getSdkServerDomain("prod"), "127.0.0.1");
  EXPECT_EQ(ZRMHttpOption::getSdkServerPort("prod"), 4443);
  EXPECT_FALSE(ZRMHttpOption::setServer("staging", "127.0.0.1", 1));
  ZRMHttpOption::resetServers();
}

}  // namespace
