#include "qorbasekits/http/QLHttpRequest.h"

#include <gtest/gtest.h>

#include "qorbasekits/http/QLHttpReply.h"

namespace {

TEST(HttpRequest, NewRequestDefaults) {
  QLHttpRequest r;
  EXPECT_EQ(r.method(), Get);
  EXPECT_EQ(r.operPurpose(), Normal);
  EXPECT_EQ(r.expectTime(), 3000u);
  EXPECT_EQ(r.maxRetryCount(), 0);
  EXPECT_FALSE(r.canceled());
  EXPECT_FALSE(r.jsonReplyCbFunc());
  EXPECT_EQ(QLHttpRequest(DownloadFile).operPurpose(), DownloadFile);
}

TEST(HttpRequest, CompleteUrlForms) {
  struct Case {
    const char* url;
    const char* params;
    const char* complete;
  } cases[] = {
      {"https://h/p?a=1", "", "https://h/p?a=1"},  // query in the address stays
      {"https://h/p", "x=1", "https://h/p?x=1"},
      {"https://h/p?a=1", "x=1", "https://h/p?x=1"},  // params replace it
      {"https://h/a b", "", "https://h/a b"},
  };
  for (const auto& c : cases) {
    QLHttpRequest r;
    r.setupData(Post, c.url, c.params, {}, "{}");
    EXPECT_EQ(r.completeUrl(), c.complete) << c.url << " " << c.params;
  }
  QLHttpRequest a;
  a.setUrl("https://h/p");
  a.setParams("a=1");
  EXPECT_EQ(a.completeUrl(), "a=1");
  QLHttpRequest b;
  b.setParams("a=1");
  b.setUrl("https://h/p");
  EXPECT_EQ(b.completeUrl(), "https://h/p?a=1");
}

TEST(HttpRequest, SetupFormsOnlyForTheirPurpose) {
  QLHttpRequest normal;
  normal.setupData("https://h/up", "", {}, {std::make_shared<QLHttpPart>("f", "x", "a.txt", "text/plain")});
  EXPECT_TRUE(normal.httpParts().isEmpty());
  EXPECT_EQ(normal.url(), "");
  normal.setupDataForDownload(Get, "https://h/f", "", {}, "/tmp/f");
  EXPECT_EQ(normal.downloadFilePath(), "");

  QLHttpRequest up(UploadFile);
  up.setupData("https://h/up", "", {}, {std::make_shared<QLHttpPart>("f", "x", "a.txt", "text/plain")});
  EXPECT_EQ(up.method(), Post);
  EXPECT_EQ(up.httpParts().size(), 1);

  QLHttpRequest down(DownloadFile);
  down.setupDataForDownload(Get, "https://h/f", "v=2", {}, "/tmp/f");
  EXPECT_EQ(down.downloadFilePath(), "/tmp/f");
  EXPECT_EQ(down.completeUrl(), "https://h/f?v=2");
}

TEST(HttpRequest, PartCopiesEveryField) {
  QLHttpPart p("name", "body", "file.bin", "application/octet-stream");
  p.setFilePath("/x/file.bin");
  p.setHeader("X-A", "1");
  p.setHeader("X-A", "2");
  QLHttpPart q(p);
  QLHttpPart r;
  r = p;
  for (const QLHttpPart* c : {&q, &r}) {
    EXPECT_EQ(c->name(), "name");
    EXPECT_EQ(c->fileName(), "file.bin");
    EXPECT_EQ(c->contentType(), "application/octet-stream");
    EXPECT_EQ(c->body(), QByteArray("body"));
    EXPECT_EQ(c->filePath(), "/x/file.bin");
    EXPECT_EQ(c->headers().value("X-A"), "2");
    EXPECT_EQ(c->headers().size(), 1);
  }
}

// What a finished request hands its JSON callback, by result.
TEST(HttpReply, JsonValueByResult) {
  struct Case {
    int status;
    const char* body;
    int libCode;
    const char* json;
  } cases[] = {
      {200, R"({"a":1})", 0, R"({"a":1})"},
      {200, "[1,2]", 0, "[1,2]"},
      {404, R"({"a":1})", 203, "{}"},
      {200, "not json", 0, "{}"},
      {200, R"({"a":1} trailing)", 0, "{}"},
      {200, "\xff\xfe\x00\x01", 0, "{}"},
      {0, "", 99, "{}"},
  };
  for (const auto& c : cases) {
    auto req = std::make_shared<QLHttpRequest>();
    std::shared_ptr<nlohmann::json> got;
    req->setJsonReplyCbFunc([&](int, std::shared_ptr<nlohmann::json> j) { got = j; });
    QLHttpReply reply(req);
    reply.setRawData(c.status, QByteArray(c.body, static_cast<int>(strlen(c.body) ? strlen(c.body) : 0)), c.libCode);
    reply.runCallbacks();
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(*got, nlohmann::json::parse(c.json)) << c.body;
  }
  // Without a JSON callback nothing is parsed.
  auto req = std::make_shared<QLHttpRequest>();
  QLHttpReply reply(req);
  reply.setRawData(200, R"({"a":1})", 0);
  EXPECT_FALSE(reply.json());
}

TEST(HttpReply, CallbackOrderJsonRawDownload) {
  for (QLHttpOperPurpose purpose : {Normal, DownloadFile}) {
    auto req = std::make_shared<QLHttpRequest>(purpose);
    std::string order;
    req->setJsonReplyCbFunc([&](int, std::shared_ptr<nlohmann::json>) { order += "j"; });
    req->setRawDataReplyCbFunc([&](int, const QByteArray&, int) { order += "r"; });
    req->setDownloadFileReplyCbFunc([&](int, int) { order += "d"; });
    QLHttpReply reply(req);
    reply.setRawData(200, "{}", 0);
    reply.runCallbacks();
    EXPECT_EQ(order, purpose == DownloadFile ? "jrd" : "jr");
  }
}

}  // namespace
