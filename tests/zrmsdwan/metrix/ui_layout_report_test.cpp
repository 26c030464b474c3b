#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/turn_relay.h"
#include "zrmsdwan/metrix/UILayoutReportTask.h"
#include "zrmsdwan/metrix/VideoRequestPayload.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "support/wait.h"

namespace {

constexpr int64_t kLayoutMe = 100;
constexpr int64_t kSession = 9100;

using hxtest::waitUntil;

// Host UI answering from configurable state, always through SharedQ.
class FakeUI : public ZRMUIApplication {
 public:
  void getUISize(SizeCallback cb) override {
    ++sizeAsks;
    const int w = width;
    const int h = height;
    _post_to_normal_q_helper([cb, w, h] { cb(w, h); });
  }
  void getDisplayedUserVideoInfo(const std::vector<int64_t>& uids, DisplayedCallback cb) override {
    ++displayAsks;
    {
      std::lock_guard<std::mutex> g(mu);
      askedUids = uids;
    }
    if (neverAnswer) return;
    std::lock_guard<std::mutex> g(mu);
    auto shown = std::make_shared<std::vector<ZRMMemberUIStruct>>(displayed);
    auto hidden = notDisplayed;
    _post_to_normal_q_helper([cb, shown, hidden] { cb(shown, hidden); });
  }
  void show(std::vector<ZRMMemberUIStruct> d, std::vector<int64_t> hidden = {}) {
    std::lock_guard<std::mutex> g(mu);
    displayed = std::move(d);
    notDisplayed = std::move(hidden);
  }

  std::atomic<int> width{1280};
  std::atomic<int> height{720};
  std::atomic<bool> neverAnswer{false};
  std::atomic<int> sizeAsks{0};
  std::atomic<int> displayAsks{0};
  std::mutex mu;
  std::vector<ZRMMemberUIStruct> displayed;
  std::vector<int64_t> notDisplayed;
  std::vector<int64_t> askedUids;
};

class FakeVideo : public ZRMTransportSessionVideoDelegate {
 public:
  void didReceiveVideoData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer&,
                           const shared_const_buffer&, int16_t, int64_t) override {}
  void askForIFrameFrom(std::shared_ptr<ZRMTransportSession>, int64_t, bool,
                        std::shared_ptr<HXVideoDecoderCapacity>) override {}
  void memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession>, int64_t,
                               std::shared_ptr<HXMemberUIOfMeInfo>) override {}
  void notifyNotSeenInUI(const std::vector<int64_t>& uids) override {
    std::lock_guard<std::mutex> g(mu);
    notSeen.push_back(uids);
  }
  std::mutex mu;
  std::vector<std::vector<int64_t>> notSeen;
};

class FakeAudio : public ZRMTransportSessionAudioDelegate {
 public:
  void didReceiveAudioData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer&,
                           const shared_const_buffer&, int16_t, int64_t) override {}
  int32_t requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface>, int64_t uid) override {
    std::lock_guard<std::mutex> g(mu);
    asked.push_back(uid);
    return 1;
  }
  std::mutex mu;
  std::vector<int64_t> asked;
};

// Stands for the transport session: flags, video in-queues by user, and the
// engines' delegates.
class FakeSession : public ZRMTransportSessionInterface {
 public:
  int64_t localUid() const override { return kLayoutMe; }
  int64_t sessionId() const override { return kSession; }
  bool isCameraOn() const override { return cameraOn; }
  bool isForeground() const override { return foreground; }
  bool isWindowInactive() const override { return inactive; }
  bool isMuted() const override { return muted; }
  bool isGpuLoadHigh() const override { return gpuHigh; }
  std::shared_ptr<HXVideoDecoderCapacity> decoderCapacity() const override { return nullptr; }
  ActiveParticipants activeParticipants() const override {
    std::lock_guard<std::mutex> g(mu);
    return active;
  }
  std::vector<int64_t> videoQueueUids() const override {
    std::lock_guard<std::mutex> g(mu);
    std::vector<int64_t> out;
    for (auto& [uid, t] : queues) out.push_back(uid);
    return out;
  }
  std::optional<int> requestedStreamType(int64_t uid) const override {
    std::lock_guard<std::mutex> g(mu);
    auto it = queues.find(uid);
    if (it == queues.end()) return std::nullopt;
    return it->second;
  }
  void setRequestedStreamType(int64_t uid, int type) override {
    std::lock_guard<std::mutex> g(mu);
    auto it = queues.find(uid);
    if (it != queues.end()) it->second = type;
  }
  std::shared_ptr<ZRMMetrix> metrix() const override { return metrixEngine; }
  std::shared_ptr<ZRMTransportSessionAudioDelegate> audioDelegate() const override { return audio; }
  std::shared_ptr<ZRMTransportSessionVideoDelegate> videoDelegate() const override { return video; }
  std::shared_ptr<ZRMUIApplication> uiApplication() const override { return ui; }
  bool isReportRequested() const override { return reportRequested; }
  void clearReportRequested() override { reportRequested = false; }
  std::shared_ptr<ZRMUdpSocket> socket() const override { return sock; }

  void setActive(std::vector<int64_t> uids) {
    std::lock_guard<std::mutex> g(mu);
    active = std::make_shared<std::unordered_map<int64_t, int32_t>>();
    int32_t order = 0;
    for (int64_t u : uids) (*active)[u] = order++;
  }
  void addQueue(int64_t uid, int type) {
    std::lock_guard<std::mutex> g(mu);
    queues[uid] = type;
  }

  std::atomic<bool> cameraOn{true}, foreground{true}, inactive{false}, muted{false}, gpuHigh{false};
  std::atomic<bool> reportRequested{false};
  std::shared_ptr<ZRMMetrix> metrixEngine;
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeVideo> video = std::make_shared<FakeVideo>();
  std::shared_ptr<FakeUI> ui = std::make_shared<FakeUI>();
  std::shared_ptr<ZRMUdpSocket> sock;
  mutable std::mutex mu;
  ActiveParticipants active;
  std::map<int64_t, int> queues;
};

ZRMMemberUIStruct tile(int64_t uid, int16_t x, int16_t y, int16_t w, int16_t h) {
  ZRMMemberUIStruct m;
  m.uid = uid;
  m.x = x;
  m.y = y;
  m.w = w;
  m.h = h;
  return m;
}

class UILayoutReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    auto info = std::make_shared<UdpRelayInfo>();
    info->srv_udp_relay_list = {relay.address()};
    info->srv_udp_relay_cnt = 1;
    session->metrixEngine = ZRMMetrix::create(info, kLayoutMe);
    session->sock = ZRMUdpSocket::initWithRelayList(session->metrixEngine, info, kLayoutMe, kSession, nullptr);
    task = UILayoutReportTask::create(session);
    // Video requests go to registered relays only.
    ASSERT_TRUE(waitUntil([&] { return info->entry(0)->registered.load(); }, 20000));
  }
  // Stops the socket and waits for its UDP threads: they must not run into
  // the next test or process exit.
  void TearDown() override {
    auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(session->sock->virtualSocket());
    session->sock->stopUdpSocket();
    if (vs) waitUntil([&] { return vs->ioContext()->stopped(); }, 20000);
  }

  // Waits until the task queue and SharedQ have passed each other a few
  // times, so that a run and the host's answers have been handled.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      std::promise<void> done;
      auto q = task->queue();
      ZRMDispatch::sharedInst.asyncOnQueue(q, [&done, q] {
        _post_to_normal_q_helper([&done, q] { ZRMDispatch::sharedInst.asyncOnQueue(q, [&done] { done.set_value(); }); });
      });
      ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
  }
  void tick() {
    task->getUILayoutAndReport();
    settle();
  }
  // Runs fn on the task's queue and waits for it.
  template <typename F>
  void onQueue(F fn) {
    std::promise<void> done;
    ZRMDispatch::sharedInst.asyncOnQueue(task->queue(), [&] {
      fn();
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  std::vector<std::shared_ptr<ZRMUdpMessage>> videoRequests() { return relay.receivedOfType(40); }

  hxtest::TurnRelay relay{77};
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::shared_ptr<UILayoutReportTask> task;
};

std::vector<uint8_t> payloadOf(const std::vector<int64_t>& main, const std::vector<int64_t>& thumb) {
  std::vector<uint8_t> out;
  hxvideoreq::appendList(out, hxvideoreq::kMainList, std::vector<uint64_t>(main.begin(), main.end()));
  hxvideoreq::appendList(out, hxvideoreq::kThumbList, std::vector<uint64_t>(thumb.begin(), thumb.end()));
  hxvideoreq::appendList(out, hxvideoreq::kAudioList, {});
  return out;
}

}  // namespace

TEST_F(UILayoutReportTest, StreamChoiceScenarios) {
  struct Case {
    const char* name;
    std::vector<int64_t> active;
    std::vector<ZRMMemberUIExStruct> tiles;
    int32_t bandwidth;
    std::map<int64_t, int> expectedType;
    std::vector<int64_t> main;
    std::vector<int64_t> thumb;
  };
  auto ex = [](int64_t uid, int16_t w, int16_t h, uint8_t forced = 0) {
    ZRMMemberUIExStruct m;
    static_cast<ZRMMemberUIStruct&>(m) = tile(uid, 0, 0, w, h);
    m.forcedStreamType = forced;
    return m;
  };
  const Case cases[] = {
      {"two participants: normal whatever the bandwidth", {kLayoutMe, 1}, {ex(1, 160, 90)}, 50, {{1, 10}}, {1}, {}},
      {"600 kbit/s, three participants, two equal tiles: thumbnails",
       {kLayoutMe, 1, 2},
       {ex(1, 320, 240), ex(2, 320, 240)},
       600,
       {{1, 1}, {2, 1}},
       {},
       {1, 2}},
      {"2000 kbit/s, one tile: normal", {kLayoutMe, 1, 2}, {ex(1, 640, 360)}, 2000, {{1, 10}}, {1}, {}},
      {"forced type 3 stops even with plenty of bandwidth",
       {kLayoutMe, 1, 2},
       {ex(1, 640, 360, 3)},
       5000,
       {{1, 0}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    session->setActive(c.active);
    for (int64_t uid : c.active) {
      if (uid != kLayoutMe) session->addQueue(uid, 5);  // neither of the types the task sets
    }
    std::vector<int64_t> main;
    std::vector<int64_t> thumb;
    onQueue([&] {
      auto layout = ZRMMetrixDataUILayout::initEmpty();
      layout->setFlag(2);
      layout->uiWidth = 1280;
      layout->uiHeight = 720;
      layout->members = c.tiles;
      EXPECT_TRUE(task->checkVideoStreamType(layout, main, thumb, {}, c.bandwidth)) << c.name;
    });
    for (auto [uid, type] : c.expectedType) EXPECT_EQ(session->requestedStreamType(uid), type) << c.name;
    EXPECT_EQ(main, c.main) << c.name;
    EXPECT_EQ(thumb, c.thumb) << c.name;
  }
}

TEST_F(UILayoutReportTest, RequestsStreamsAndSendsVideoRequest) {
  session->setActive({kLayoutMe, 1});
  session->addQueue(1, 0);
  session->ui->show({tile(kLayoutMe, 0, 0, 320, 240), tile(1, 320, 0, 640, 480)});
  tick();
  EXPECT_EQ(session->requestedStreamType(1), 10);
  ASSERT_TRUE(waitUntil([&] { return videoRequests().size() == 1; }, 2000));
  auto req = videoRequests()[0];
  EXPECT_EQ(req->from, static_cast<uint64_t>(kLayoutMe));
  EXPECT_EQ(req->session, static_cast<uint64_t>(kSession));
  EXPECT_EQ(req->dest, 0u);
  const auto bytes = req->payload;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), payloadOf({1}, {}));
  // The metrics hold the layout as the local member's own record.
  auto own = session->metrixEngine->getOwnMember()->uiLayout();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->uiWidth, 1280);
  EXPECT_EQ(own->memberCount(), 2);
  EXPECT_TRUE(own->isCameraOn());
}

TEST_F(UILayoutReportTest, NotSeenUsersAreStopped) {
  session->setActive({kLayoutMe, 1, 2, 3});
  for (int64_t u : {1, 2, 3}) session->addQueue(u, 10);
  // 1 displayed, 2 listed as not displayed, 3 unknown to the host.
  session->ui->show({tile(1, 0, 0, 640, 360)}, {2, kLayoutMe});
  tick();
  std::lock_guard<std::mutex> g(session->video->mu);
  ASSERT_EQ(session->video->notSeen.size(), 1u);
  EXPECT_EQ(session->video->notSeen[0], std::vector<int64_t>{3});
  EXPECT_EQ(session->requestedStreamType(3), 0);
  // A not-displayed user keeps its request and stays in its list.
  EXPECT_EQ(session->requestedStreamType(2), 10);
}

TEST_F(UILayoutReportTest, BackgroundReportsLayoutWithoutMembers) {
  session->setActive({kLayoutMe, 1});
  session->addQueue(1, 1);
  session->foreground = false;
  tick();
  EXPECT_EQ(session->ui->displayAsks.load(), 0);
  auto own = session->metrixEngine->getOwnMember()->uiLayout();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->memberCount(), 0);
  EXPECT_FALSE(own->isForeground());
  EXPECT_EQ(session->requestedStreamType(1), 1);
}

TEST_F(UILayoutReportTest, UnchangedLayoutReportBacksOff) {
  hxtest::ScopedTestClock clock;
  session->setActive({kLayoutMe, 1});
  session->addQueue(1, 10);
  session->ui->show({tile(1, 0, 0, 640, 360)});

  // Report times as the task read them, and the library time just before
  // each tick (never later than the task's own reading in that tick).
  std::vector<int64_t> reportTimes;
  std::vector<int> reportTicks;
  std::vector<int64_t> tickStarts;
  auto own = [&] { return session->metrixEngine->getOwnMember()->uiLayout(); };
  for (int i = 0; i < 110; ++i) {  // 27.5 s of 250 ms ticks
    tickStarts.push_back(ZRMClock::serverNowMs());
    tick();
    int64_t t = 0;
    onQueue([&] { t = task->lastReportTime(); });
    if (t != 0 && (reportTimes.empty() || t != reportTimes.back())) {
      reportTimes.push_back(t);
      reportTicks.push_back(i);
    }
    clock.advance(250);
  }
  ASSERT_GE(reportTimes.size(), 7u);
  const int64_t bases[] = {500, 1000, 2000, 4000, 8000, 8000};
  for (size_t i = 0; i < 6; ++i) {
    const int64_t gap = reportTimes[i + 1] - reportTimes[i];
    EXPECT_GT(gap, bases[i]) << i;
    // Reported at the first tick past the wait: the tick before it began
    // while the wait still ran.
    EXPECT_LE(tickStarts[static_cast<size_t>(reportTicks[i + 1] - 1)] - reportTimes[i], bases[i]) << i;
  }
  auto last = own();

  // A change reports at once and starts the back-off again.
  session->ui->show({tile(1, 0, 0, 320, 180)});
  tick();
  EXPECT_NE(own(), last);
  EXPECT_EQ(task->repeatCount(), 0);
}

TEST_F(UILayoutReportTest, HostAnswersAreCheckedAndRetried) {
  hxtest::LogCapture logs;
  session->setActive({kLayoutMe, 1});
  session->addQueue(1, 0);
  session->ui->width = 0;
  session->ui->neverAnswer = true;
  tick();
  EXPECT_TRUE(logs.contains("Wrong screen size given: 0*720"));
  EXPECT_EQ(task->uiWidth(), 0);
  EXPECT_EQ(session->ui->displayAsks.load(), 1);
  tick();
  EXPECT_EQ(session->ui->displayAsks.load(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(videoRequests().empty());
  EXPECT_FALSE(session->metrixEngine->getOwnMember()->uiLayout());
}

TEST_F(UILayoutReportTest, AudioRepeatAskedOnlyOutsideTwoToThirteen) {
  // The threshold is computed unsigned: with 2 to 13 participants it never
  // holds, with 14 it does for a normal bandwidth.
  const struct {
    int participants;
    size_t asked;
  } cases[] = {{2, 0}, {5, 0}, {13, 0}, {14, 13}};
  for (const auto& c : cases) {
    std::vector<int64_t> uids{kLayoutMe};
    for (int i = 1; i < c.participants; ++i) uids.push_back(i);
    session->setActive(uids);
    {
      std::lock_guard<std::mutex> g(session->audio->mu);
      session->audio->asked.clear();
    }
    std::vector<uint8_t> stream;
    onQueue([&] { task->appendAudioRepeat(stream, 600); });
    std::lock_guard<std::mutex> g(session->audio->mu);
    EXPECT_EQ(session->audio->asked.size(), c.asked) << c.participants;
    EXPECT_TRUE(stream.empty());
  }
}

TEST(ZRMUIApplicationBase, AnswersLaterOnSharedQueue) {
  ZRMDispatch::sharedInst.init(2);
  ZRMUIApplication app;
  std::promise<std::pair<int, int>> size;
  std::thread::id answeredOn;
  app.getUISize([&](int w, int h) {
    answeredOn = std::this_thread::get_id();
    size.set_value({w, h});
  });
  auto f = size.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), std::make_pair(1080, 720));
  EXPECT_NE(answeredOn, std::this_thread::get_id()) << "never answered inline";

  std::promise<std::pair<std::vector<ZRMMemberUIStruct>, std::vector<int64_t>>> shown;
  app.getDisplayedUserVideoInfo({11, 12, 13, 14, 15, 16, 17, 18, 19},
                                [&](std::shared_ptr<std::vector<ZRMMemberUIStruct>> d, std::vector<int64_t> hidden) {
                                  shown.set_value({*d, hidden});
                                });
  auto g = shown.get_future();
  ASSERT_EQ(g.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto [displayed, hidden] = g.get();
  ASSERT_EQ(displayed.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(displayed[i].uid, static_cast<int64_t>(11 + i));
    EXPECT_EQ(displayed[i].x, 540 * static_cast<int>(i));
    EXPECT_EQ(displayed[i].y, 0);
    EXPECT_EQ(displayed[i].w, 320);
    EXPECT_EQ(displayed[i].h, 240);
  }
  EXPECT_EQ(hidden, std::vector<int64_t>{17});
}
