// The live room manager against the loopback API server: the live-room
// requests and their results, the push-address request, and the choice of
// what the push captures.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HXKit.h"
#include "livebroadcast/livebroadcast/livemuexer.h"
#include "support/facade_call.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

using nlohmann::json;
using hxtest::ApiServer;
using hxtest::ScriptedReply;

constexpr int kWaitMs = 20000;

struct RoomResult {
  std::vector<std::string> strings;
  int status = 0;
};

// Collects one room callback.
class RoomProbe {
 public:
  QorLiveRoomMgr::RoomCallback cb() {
    auto s = state_;
    return [s](std::vector<std::string> r, int status) {
      std::lock_guard<std::mutex> g(s->m);
      s->result = RoomResult{std::move(r), status};
      s->calls++;
      s->cv.notify_all();
    };
  }
  std::optional<RoomResult> wait(int ms = kWaitMs) {
    std::unique_lock<std::mutex> g(state_->m);
    state_->cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return state_->result.has_value(); });
    return state_->result;
  }
  int calls() {
    std::lock_guard<std::mutex> g(state_->m);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<RoomResult> result;
    int calls = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class RecordingCallback : public LiveCallback {
 public:
  void ConnectCallback(int code) override { add("connect", code); }
  void StartCallback(int code) override { add("start", code); }
  void PushErrorCallback(int code) override { add("error", code); }
  void StopCallback(int code) override { add("stop", code); }
  void ReservedCallback(int code) override { add("reserved", code); }
  std::vector<std::pair<std::string, int>> events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }
  bool waitFor(size_t n, int ms = kWaitMs) {
    return hxtest::waitUntil([&] { return events().size() >= n; }, ms);
  }

 private:
  void add(const char* what, int code) {
    std::lock_guard<std::mutex> g(m_);
    events_.emplace_back(what, code);
  }
  std::mutex m_;
  std::vector<std::pair<std::string, int>> events_;
};

ScriptedReply html() {
  ScriptedReply r;
  r.body = "<html><body>bad gateway</body></html>";
  r.contentType = "text/html";
  return r;
}

ScriptedReply httpStatus(int code) {
  ScriptedReply r;
  r.status = code;
  r.body = "{}";
  return r;
}

class LiveRooms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    call_ = new hxtest::FacadeCall();
    std::string error;
    host_ = &call_->addHost(1301, error);
    setupError_ = error;
  }
  static void TearDownTestSuite() {
    delete call_;
    call_ = nullptr;
    host_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    mgr_ = std::dynamic_pointer_cast<LiveMuexer>(host_->kit->getLivePushMgr());
    ASSERT_TRUE(mgr_);
  }
  ApiServer& api() { return call_->server().api(); }
  int64_t uid() { return host_->kit->getLoginManager()->account().uid; }
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : api().requests())
      if (r.raw.path == path) n++;
    return n;
  }

  static hxtest::FacadeCall* call_;
  static hxtest::FacadeHost* host_;
  static std::string setupError_;
  std::shared_ptr<LiveMuexer> mgr_;
};
hxtest::FacadeCall* LiveRooms::call_ = nullptr;
hxtest::FacadeHost* LiveRooms::host_ = nullptr;
std::string LiveRooms::setupError_;

TEST_F(LiveRooms, RoomRequestsTable) {
  const int64_t future = ZRMClock::nowMs() + 3600 * 1000, past = ZRMClock::nowMs() - 3600 * 1000;
  const int64_t me = uid();
  auto room = [](int64_t creator, const char* status, int64_t end, const char* id) {
    return json{{"creator", creator}, {"status", status}, {"endTime", end}, {"roomId", id}, {"watchUrl", "w-" + std::string(id)}};
  };
  const json rooms = json::array({room(me + 1, "SUSPEND", future, "other"), room(me, "SUSPENDED", future, "longer"),
                                  room(me, "END", future, "ended"), room(me, "SUSPEND", past, "over"),
                                  room(me, "SUSPEND", future, "first"), room(me, "SUSPEND", future, "second")});
  const json badRooms = json::array({json{{"creator", std::to_string(me)}, {"status", "SUSPEND"}, {"endTime", future}}});

  using Op = std::function<void(LiveMuexer&, QorLiveRoomMgr::RoomCallback)>;
  const Op create = [](LiveMuexer& m, QorLiveRoomMgr::RoomCallback cb) {
    m.createLiveRoom(cb, "Maths", "details", 1, 2, 1, true, false, false, false, 1, {}, "s3cret-pw", false, false);
  };
  const Op push = [](LiveMuexer& m, QorLiveRoomMgr::RoomCallback cb) { m.getLiveRoomPushUrl("room-7", cb); };
  const Op pull = [](LiveMuexer& m, QorLiveRoomMgr::RoomCallback cb) { m.getLiveRoomPullUrl("room-7", cb, ""); };
  const Op end = [](LiveMuexer& m, QorLiveRoomMgr::RoomCallback cb) { m.endLiveRoom("room-7", cb); };
  const Op notEnd = [](LiveMuexer& m, QorLiveRoomMgr::RoomCallback cb) { m.getNotEndLiveRoomList(cb); };

  struct Row {
    const char* what;
    const char* path;
    ScriptedReply reply;
    Op op;
    std::vector<std::string> result;
    int status;
  } rows[] = {
      {"create", "/live_server/lives/create", ApiServer::envelope(200, {{"roomId", "r-1"}, {"watchUrl", "https://watch/r-1"}}),
       create, {"r-1", "https://watch/r-1"}, 200},
      {"create refused", "/live_server/lives/create", ApiServer::envelope(4003, json::object()), create, {}, 4003},
      {"create wrong types", "/live_server/lives/create", ApiServer::envelope(200, {{"roomId", 5}, {"watchUrl", "w"}}),
       create, {}, 867},
      {"push url", "/live_server/lives/pushUrl",
       ApiServer::envelope(200, {{"url", "rtmp://h/live/k"}, {"resolutionType", "RESOLUTION_720P"}}), push,
       {"rtmp://h/live/k", "RESOLUTION_720P"}, 200},
      {"push url html", "/live_server/lives/pushUrl", html(), push, {}, 867},
      {"pull urls", "/live_server/lives/watch", ApiServer::envelope(200, {{"pullUrls", {"a", "b", "c"}}}), pull,
       {"a", "b", "c"}, 200},
      {"pull urls not a list", "/live_server/lives/watch", ApiServer::envelope(200, {{"pullUrls", "a"}}), pull, {}, 867},
      {"pull without response", "/live_server/lives/watch", ApiServer::envelopeWithoutResponse(200), pull, {}, 867},
      {"pull http 502", "/live_server/lives/watch", httpStatus(502), pull, {}, 502},
      {"end", "/live_server/lives/stop", ApiServer::envelope(200, json::object()), end, {}, 200},
      {"end refused", "/live_server/lives/stop", ApiServer::envelope(4004, json::object()), end, {}, 4004},
      {"not ended", "/live_server/lives/allNotEnd", ApiServer::envelope(200, rooms), notEnd, {"first", "w-first"}, 200},
      {"none qualifies", "/live_server/lives/allNotEnd", ApiServer::envelope(200, json::array({rooms[0], rooms[2]})),
       notEnd, {}, 200},
      {"creator not a number", "/live_server/lives/allNotEnd", ApiServer::envelope(200, badRooms), notEnd, {}, 867},
      {"status 0", "/live_server/lives/allNotEnd", ApiServer::envelope(0, json::array()), notEnd, {}, 867},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    hxtest::LogCapture logs;
    api().reply(r.path, r.reply);
    const size_t before = requestsTo(r.path);
    RoomProbe probe;
    r.op(*mgr_, probe.cb());
    const auto got = probe.wait();
    ASSERT_TRUE(got.has_value()) << "the caller is never left waiting";
    EXPECT_EQ(got->strings, r.result);
    EXPECT_EQ(got->status, r.status);
    EXPECT_EQ(requestsTo(r.path), before + 1);
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_FALSE(logs.contains("s3cret-pw")) << "the room password is never logged";
  }
  EXPECT_EQ(mgr_->getRoomId(), "room-7") << "asking a room's push address makes it current";
}

TEST_F(LiveRooms, CreatedRoomBecomesCurrent) {
  api().reply("/live_server/lives/create", ApiServer::envelope(200, {{"roomId", "made-9"}, {"watchUrl", "w"}}));
  RoomProbe probe;
  mgr_->createLiveRoom(probe.cb(), "t", "d", 1, 2, 0, false, false, false, false, 9, {}, "", false, false);
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(mgr_->getRoomId(), "made-9");

  // The destroyed room is always the current one.
  const size_t before = requestsTo("/liveservice/live/api/destroyLive");
  mgr_->DisconnectLiveRoom("some-other-room");
  ASSERT_TRUE(hxtest::waitUntil([&] { return requestsTo("/liveservice/live/api/destroyLive") > before; }, kWaitMs));
  const auto reqs = api().requests();
  std::string destroyed;
  for (const auto& r : reqs)
    if (r.raw.path == "/liveservice/live/api/destroyLive") destroyed = r.params.count("roomId") ? r.params.at("roomId") : "";
  EXPECT_EQ(destroyed, "made-9");
}

TEST_F(LiveRooms, PushAddressRequest) {
  struct Row {
    const char* what;
    ScriptedReply reply;
    int code;
  } rows[] = {
      {"granted", ApiServer::envelope(200, {{"url", "rtmp://push.host:1935/live/k3y-abc?token=t0k"}}), 0},
      {"refused", ApiServer::envelope(403, json::object()), 403},
      {"status 0", ApiServer::envelope(0, json::object()), 867},
      {"empty url", ApiServer::envelope(200, {{"url", ""}}), 867},
      {"url not text", ApiServer::envelope(200, {{"url", 12}}), 867},
      {"html", html(), 867},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    hxtest::LogCapture logs;
    auto cb = std::make_shared<RecordingCallback>();
    auto mgr = std::dynamic_pointer_cast<LiveMuexer>(getQorLiveMgr(host_->kit.get()));
    ASSERT_TRUE(mgr);
    mgr->setLiveCallback(cb);
    api().reply("/liveservice/live/api/newPushUrl", r.reply);
    mgr->ReqPushURL("room-42");
    ASSERT_TRUE(cb->waitFor(1));
    EXPECT_EQ(cb->events(), (std::vector<std::pair<std::string, int>>{{"connect", r.code}}));
    EXPECT_EQ(mgr->getRoomId(), "room-42");
    EXPECT_EQ(mgr->getAudioBitrate(), 128000);
    EXPECT_EQ(mgr->getAudioCodecId(), 86018);
    EXPECT_EQ(mgr->getVideoCodecId(), 27);
    EXPECT_EQ(mgr->getVideoFormat().width(), 1280);
    EXPECT_EQ(mgr->getAudioFormat().channels(), 1);
    if (r.code == 0) {
      EXPECT_STREQ(mgr->getUrl(), "rtmp://push.host:1935/live/k3y-abc?token=t0k");
      EXPECT_TRUE(logs.contains("push stream url - rtmp://push.host:1935/live/..."));
    } else {
      EXPECT_STREQ(mgr->getUrl(), "");
    }
    EXPECT_FALSE(logs.contains("k3y-abc")) << "the stream key stays out of the log";
  }
  // Numbers in JSON and logs keep their decimal point after the locale call.
  EXPECT_EQ(json(1.5).dump(), "1.5");
}

TEST_F(LiveRooms, CallbackAndPushUrlSettings) {
  auto first = std::make_shared<RecordingCallback>();
  mgr_->setLiveCallback(first);
  mgr_->setLiveCallback(nullptr);
  mgr_->StopPushStream();
  ASSERT_TRUE(first->waitFor(1));
  EXPECT_EQ(first->events().front(), (std::pair<std::string, int>{"stop", 621})) << "an empty callback keeps the first";

  mgr_->setPushUrl("rtmp://given/live/key");
  EXPECT_STREQ(mgr_->getUrl(), "rtmp://given/live/key");
  EXPECT_EQ(mgr_->getAudioBitrate(), 64000);
  EXPECT_EQ(mgr_->getVideoBitrate(), 1500000);
}

TEST(LiveRoomsWithoutKit, NothingIsAskedAndNobodyWaits) {
  struct Row {
    const char* what;
    bool nullKit;
  } rows[] = {{"null kit", true}, {"kit not registered", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    hxtest::LogCapture logs;
    HXKit kit;
    auto mgr = getQorLiveMgr(r.nullKit ? nullptr : &kit);
    ASSERT_TRUE(mgr);
    auto cb = std::make_shared<RecordingCallback>();
    mgr->setLiveCallback(cb);
    mgr->ReqPushURL("room");
    EXPECT_EQ(cb->events(), (std::vector<std::pair<std::string, int>>{{"connect", 867}}));
    EXPECT_EQ(logs.contains("Not initialized use ZRMKit...."), r.nullKit);
    RoomProbe probe;
    mgr->getNotEndLiveRoomList(probe.cb());
    mgr->createLiveRoom(probe.cb(), "t", "d", 1, 2, 0, false, false, false, false, 0, {}, "", false, false);
    mgr->endLiveRoom("room", probe.cb());
    EXPECT_EQ(probe.calls(), 0) << "without a server API the room requests do nothing";
    mgr->DisconnectLiveRoom("room");
    ASSERT_TRUE(cb->waitFor(2)) << "the stop reports on its own thread";
    EXPECT_EQ(cb->events().back(), (std::pair<std::string, int>{"stop", 621}));
  }
  // CreateMuxer gives a live push object with its defaults.
  auto muxer = CreateMuxer();
  ASSERT_TRUE(std::dynamic_pointer_cast<LiveMuexer>(muxer));
  EXPECT_FALSE(muxer->isOpen());
}

// ---------------------------------------------------------------------------
// What the push captures
// ---------------------------------------------------------------------------

TEST(LiveCaptureSelection, RefusedWithoutTouchingACapture) {
  hxtest::LogCapture logs;
  auto mgr = LiveMuexer::create(nullptr);
  struct Row {
    const char* what;
    int type;
    std::function<bool(LiveMuexer&)> op;
    const char* log;
  } rows[] = {
      {"screen with the camera", 1, [](LiveMuexer& m) { return m.SelectScreen(0); }, nullptr},
      {"window with the camera", 1, [](LiveMuexer& m) { return m.SelectWindow(5); }, nullptr},
      {"empty title", 2, [](LiveMuexer& m) { return m.SetDesignatedWindowTitle(""); }, "invalid state - type: 2, title: "},
      {"title for the whole screen", 0, [](LiveMuexer& m) { return m.SetDesignatedWindowTitle("x"); },
       "invalid state - type: 0, title: x"},
      {"handle 0", 3, [](LiveMuexer& m) { return m.SetDesignatedHwnd(0); }, "invalid state - type: 3, title: 0"},
      {"handle for a title", 2, [](LiveMuexer& m) { return m.SetDesignatedHwnd(77); }, "invalid state - type: 2, title: 77"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    mgr->setCaptureType(r.type);
    EXPECT_FALSE(r.op(*mgr));
    EXPECT_FALSE(mgr->videoCapture()) << "no capture was made";
    if (r.log) {
      EXPECT_TRUE(logs.contains(r.log));
    }
  }
}

TEST(LiveCaptureSelection, WindowByTitleOnX) {
  ASSERT_TRUE(hxtest::XServer::Shared().running());
  hxtest::XWindows windows;
  auto w = windows.open("HxLive Lesson", {100, 100, 320, 240}, 0x2040C0);
  auto mgr = LiveMuexer::create(nullptr);
  mgr->setCaptureType(2);
  hxtest::LogCapture logs;
  EXPECT_TRUE(mgr->SetDesignatedWindowTitle("HxLive Lesson"));
  EXPECT_TRUE(mgr->videoCapture());
  EXPECT_TRUE(logs.contains("wnd title:HxLive Lesson,2"));
  // A title nobody has drops the capture and keeps the last title.
  EXPECT_FALSE(mgr->SetDesignatedWindowTitle("No such window here"));
  EXPECT_FALSE(mgr->videoCapture());
  EXPECT_TRUE(logs.contains("wnd title:HxLive Lesson,2"));
  mgr->setCaptureType(0);
  EXPECT_FALSE(mgr->SetDesignatedWindowTitle("HxLive Lesson"));
  windows.close(w);
}

}  // namespace
