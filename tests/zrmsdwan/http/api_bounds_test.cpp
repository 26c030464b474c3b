// Hostile and slow API servers: every request ends with its callback, replies
// larger than the bound are dropped as they grow, and slow requests do not
// keep a healthy one from being served.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/api_fixture.h"
#include "support/hostile_https.h"
#include "support/log_capture.h"
#include "zrmsdwan/http/ZRMHttpClient.h"
#include "zrmsdwan/http/ZRMQorApi.h"

namespace {

using hxtest::ApiServer;
using hxtest::ScriptedReply;
using json = nlohmann::json;

constexpr size_t kMiB = 1024 * 1024;

struct BoundsOutcome {
  bool called = false;
  bool nullHeader = false;
  int32_t status = -999;
  int32_t transport = -999;
};

// One callback; shared state, so a late callback never touches a finished
// test.
class BoundsProbe {
 public:
  ZRMApiCallback cb() const {
    auto s = s_;
    return [s](std::shared_ptr<json> h, int32_t status, ZRMApiBody, int32_t t) {
      std::lock_guard<std::mutex> l(s->m);
      s->o = {true, h && h->is_null(), status, t};
      s->cv.notify_all();
    };
  }
  BoundsOutcome wait(int ms) const {
    std::unique_lock<std::mutex> l(s_->m);
    s_->cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return s_->o.called; });
    return s_->o;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    BoundsOutcome o;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// size bytes of zeros as one gzip stream (about 1000:1).
std::string gzipOfZeros(size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(kMiB, '\0');
  std::string out;
  char buf[65536];
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(zeros.size(), size - done);
    done += n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// A chunked body of total bytes in 64 KiB chunks (endless when total is 0).
std::function<bool(std::string&)> chunksOf(size_t total) {
  auto sent = std::make_shared<size_t>(0);
  return [sent, total](std::string& chunk) {
    if (total != 0 && *sent >= total) return false;
    chunk.assign(64 * 1024, 'x');
    *sent += chunk.size();
    return true;
  };
}

class ApiBoundsTest : public ::testing::Test {
 protected:
  void TearDown() override { ZRMHttpClient::setRequestDeadlineMs(0); }

  std::shared_ptr<ZRMQorApi> api_ = ZRMQorApi::create();
  ApiServer server_;
  ZRMRegisterOption opt_ = server_.options();
  ZRMAccount acc_{1001};
};

}  // namespace

// Each reply must end in the "no reply" outcome (null header, status 0,
// transport error 0) once it passes the size bound or the deadline: without
// the bounds the client buffers hundreds of megabytes, or waits for ever.
TEST_F(ApiBoundsTest, OversizedEndlessAndTricklingRepliesEndWithAnError) {
  const std::string bomb = gzipOfZeros(200 * kMiB);
  ASSERT_LT(bomb.size(), 300u * 1024);
  struct Row {
    const char* name;
    ScriptedReply reply;
    const char* logLine;
    int deadlineMs;  // the size rows keep the standard deadline: they must end by size
  };
  auto binary = [](std::string body) {
    ScriptedReply r;
    r.body = std::move(body);
    r.contentType = "application/octet-stream";  // the server leaves it uncompressed
    return r;
  };
  Row rows[] = {
      {"50 MB reply with its length", binary(""), "larger than", 0},
      {"50 MB chunked reply", binary(""), "larger than", 0},
      {"gzip bomb (200 MB inflated)", binary(bomb), "larger than", 0},
      {"endless fast body", binary(""), "larger than", 0},
      {"one byte every 5 s", binary(""), "stopped at its deadline", 3000},
  };
  // The announced length is what must be refused: the server streams the
  // body rather than build 50 MB first (that took seconds under a sanitizer,
  // past the client's read timeout on a busy machine).
  rows[0].reply.contentLength = 50 * kMiB;
  rows[0].reply.chunks = chunksOf(50 * kMiB);
  rows[1].reply.chunks = chunksOf(50 * kMiB);
  rows[2].reply.contentEncoding = "gzip";
  rows[3].reply.chunks = chunksOf(0);
  rows[4].reply.chunks = [](std::string& c) {
    c = "{";
    return true;
  };
  rows[4].reply.chunkDelayMs = 5000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hxtest::LogCapture logs;
    ZRMHttpClient::setRequestDeadlineMs(row.deadlineMs);
    server_.reply("/relay/list/udprelay", row.reply);
    BoundsProbe p;
    api_->getUdpRelayList(acc_, p.cb(), opt_);
    const BoundsOutcome o = p.wait(60000);
    ASSERT_TRUE(o.called);
    EXPECT_TRUE(o.nullHeader);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.transport, 0);
    EXPECT_TRUE(logs.contains(row.logLine));
  }
}

// Up to the bound a reply is taken, compressed on the wire or not.
TEST_F(ApiBoundsTest, ReplyJustUnderTheBoundIsTaken) {
  const std::string big(ZRMHttpClient::kMaxReplyBytes - 100, 'a');
  for (const char* type : {"application/json", "application/octet-stream"}) {
    SCOPED_TRACE(type);
    ScriptedReply r = ApiServer::envelope(200, big);
    r.contentType = type;
    ASSERT_LT(r.body.size(), ZRMHttpClient::kMaxReplyBytes);
    server_.reply("/relay/list/udprelay", r);
    BoundsProbe p;
    api_->getUdpRelayList(acc_, p.cb(), opt_);
    const BoundsOutcome o = p.wait(60000);
    ASSERT_TRUE(o.called);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.transport, 0);
  }
}

// Six requests to a server that trickles hold every pool thread (at most
// five) and one more; a request to a healthy endpoint is still served,
// long before the trickling ones reach their deadline.
TEST_F(ApiBoundsTest, HealthyRequestIsServedBesideSixTricklingOnes) {
  ZRMHttpClient::setRequestDeadlineMs(60000);
  ScriptedReply slow;
  slow.chunks = [](std::string& c) {
    c = " ";
    return true;
  };
  slow.chunkDelayMs = 5000;
  server_.reply("/relay/list/sessionrelay", slow);
  BoundsProbe trickling[6];
  for (auto& p : trickling) api_->getSessionRelayList(acc_, p.cb(), opt_);
  ASSERT_TRUE(server_.waitForRequests(6, 20000));

  server_.reply("/relay/list/udprelay", ApiServer::envelope(200, json::array()));
  BoundsProbe healthy;
  api_->getUdpRelayList(acc_, healthy.cb(), opt_);
  const BoundsOutcome o = healthy.wait(60000);
  ASSERT_TRUE(o.called);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.transport, 0);
  for (auto& p : trickling) EXPECT_FALSE(p.wait(0).called);
}

// Header blocks that never end, or carry too many lines, end at once with
// "no reply": the reader would keep a header line however long it grows.
TEST(ApiHeaderBounds, EndlessOrCrowdedHeadersEndWithAnError) {
  hxtest::HostileHttpsServer hostile;
  auto client = ZRMHttpClient::shared();
  struct Row {
    const char* path;
    const char* logLine;
  } rows[] = {
      {"/longline", "header block larger than 65536 bytes"},
      {"/manylines", "header block larger than 65536 bytes"},
      {"/manyheaders", "more than 100 header lines"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    hxtest::LogCapture logs;
    int32_t code = -1;
    try {
      client->get(hxtest::HostileHttpsServer::host(), hostile.port(), row.path, {}, 8000, 15000);
    } catch (const HttpException& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(logs.contains(row.logLine));
  }
  // A plain reply from the same server still comes through.
  EXPECT_EQ(client->get(hxtest::HostileHttpsServer::host(), hostile.port(), "/ok", {}, 8000, 15000), "{}");
}

// The deadline counts from the call: requests that waited for a pool thread
// past it end without being sent, so sixteen trickling requests hold the
// pool for one deadline, not for several one after another, and a healthy
// request called after them is served.
TEST_F(ApiBoundsTest, QueuedRequestsEndAtTheDeadlineOfTheirCall) {
  ZRMHttpClient::setRequestDeadlineMs(2000);
  ScriptedReply slow;
  slow.chunks = [](std::string& c) {
    c = " ";
    return true;
  };
  slow.chunkDelayMs = 5000;
  server_.reply("/relay/list/sessionrelay", slow);
  BoundsProbe trickling[16];
  for (auto& p : trickling) api_->getSessionRelayList(acc_, p.cb(), opt_);
  ASSERT_TRUE(server_.waitForRequests(2, 20000));
  // Called half-way through the trickling ones' time: it is left half a
  // deadline once their threads are free.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

  server_.reply("/relay/list/udprelay", ApiServer::envelope(200, json::array()));
  BoundsProbe healthy;
  api_->getUdpRelayList(acc_, healthy.cb(), opt_);
  const BoundsOutcome o = healthy.wait(60000);
  ASSERT_TRUE(o.called);
  EXPECT_EQ(o.status, 200);
  for (auto& p : trickling) {
    const BoundsOutcome t = p.wait(60000);
    EXPECT_TRUE(t.called);
    EXPECT_EQ(t.status, 0);
  }
  size_t sent = 0;
  for (const auto& r : server_.requests()) sent += r.raw.path == "/relay/list/sessionrelay";
  EXPECT_LT(sent, 16u);
}

// Sixteen trickling requests are more than the pool's threads and spares:
// each ends once its reply brings too little in a window, so the pool is
// free again long before their deadline and a healthy request called after
// them is served. A reply that keeps coming at a modest pace is taken.
TEST_F(ApiBoundsTest, TricklingRepliesEndLongBeforeTheirDeadline) {
  ZRMHttpClient::setRequestDeadlineMs(120000);
  hxtest::LogCapture logs;
  ScriptedReply slow;
  slow.chunks = [](std::string& c) {
    c = " ";
    return true;
  };
  slow.chunkDelayMs = 2000;
  server_.reply("/relay/list/sessionrelay", slow);
  BoundsProbe trickling[16];
  for (auto& p : trickling) api_->getSessionRelayList(acc_, p.cb(), opt_);
  ASSERT_TRUE(server_.waitForRequests(5, 20000));

  server_.reply("/relay/list/udprelay", ApiServer::envelope(200, json::array()));
  BoundsProbe healthy;
  api_->getUdpRelayList(acc_, healthy.cb(), opt_);
  // Well within the trickling requests' deadline.
  const BoundsOutcome o = healthy.wait(60000);
  ASSERT_TRUE(o.called);
  EXPECT_EQ(o.status, 200);
  for (auto& p : trickling) {
    const BoundsOutcome t = p.wait(60000);
    ASSERT_TRUE(t.called);
    EXPECT_EQ(t.status, 0);
  }
  EXPECT_TRUE(logs.contains("fewer than 1024 bytes in 5000 ms"));

  // 2 KiB every second for eight seconds: slow, but steady.
  auto sent = std::make_shared<int>(0);
  ScriptedReply steady;
  steady.chunks = [sent](std::string& c) {
    if (*sent == 10) return false;
    c = *sent == 0 ? "[" : *sent == 9 ? "]" : std::string(2048, ' ');
    ++*sent;
    return true;
  };
  steady.chunkDelayMs = 1000;
  steady.contentType = "application/octet-stream";
  server_.reply("/steady", steady);
  const std::string body =
      ZRMHttpClient::shared()->get("127.0.0.1", server_.port(), "/steady", {}, 8000, 15000);
  EXPECT_EQ(body.size(), 2u + 8 * 2048);
}
