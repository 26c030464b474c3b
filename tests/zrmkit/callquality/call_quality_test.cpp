#include "zrmkit/callquality/ZRMCallQuality.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

constexpr int64_t kOwn = 1;
constexpr int64_t kAlice = 100;
constexpr int64_t kBob = 200;

// Device information with settable CPU figures.
class FakeDeviceInfo : public ZRMDeviceInfo {
 public:
  std::atomic<float> total{0};
  std::atomic<float> own{0};
  float cached_cpu_usage() override { return own; }
  float cached_total_cpu_usage() override { return total; }
  std::string get_cpu_info() override { return "cpu"; }
  void get_gpu_info(std::vector<std::string>& gpus) override { gpus = {"g1", "g2", "g3", "g4"}; }
};

class CallQualityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }

  void SetUp() override {
    auto info = std::make_unique<FakeDeviceInfo>();
    device = info.get();
    cq = std::make_shared<ZRMCallQuality>(std::move(info));
  }

  // Runs fn on the statistics queue after everything posted so far.
  template <typename Fn>
  void onQueue(Fn fn) {
    std::promise<void> done;
    ZRMDispatch::sharedInst.asyncOnQueue(cq->queue, [&] {
      fn(*cq);
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  void join(std::initializer_list<int64_t> ids) {
    cq->invalidateVideoCatonParam(std::make_shared<const std::set<int64_t>>(ids), kOwn);
  }

  CatonRecord audio(int64_t id) {
    CatonRecord r;
    onQueue([&](ZRMCallQuality& q) { r = q.audioCatons.at(id); });
    return r;
  }

  FakeDeviceInfo* device = nullptr;
  std::shared_ptr<ZRMCallQuality> cq;
};

// --- audio stutter ----------------------------------------------------------

struct AudioUnit {
  int64_t ms;
  int type;
};

struct AudioStutterCase {
  const char* name;
  int volume;  // smoothed volume reported with the frame played before
  std::vector<AudioUnit> units;
  bool playedAfter;  // a frame comes out of the jitter buffer at the end
  int64_t total;
  int32_t count;
  std::vector<double> durations;
};

class AudioStutter : public CallQualityTest, public ::testing::WithParamInterface<AudioStutterCase> {};

TEST_P(AudioStutter, CountsGapsFromTheSecondUnitOfAnEpisode) {
  const AudioStutterCase& c = GetParam();
  join({kOwn, kAlice});
  cq->audioFramePlayed(kAlice, c.volume);
  for (const auto& u : c.units) cq->reportAudioCatonDuration(kAlice, u.ms, u.type);
  if (c.playedAfter) cq->audioFramePlayed(kAlice, c.volume);
  const CatonRecord r = audio(kAlice);
  EXPECT_EQ(r.totalDuration, c.total);
  EXPECT_EQ(r.count, c.count);
  EXPECT_EQ(r.durations, c.durations);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioStutter,
    ::testing::Values(
        AudioStutterCase{"OneConcealThenDecoded", 50, {{20, 2}, {20, 1}}, false, 0, 1, {}},
        AudioStutterCase{"TwoGapUnits", 50, {{20, 2}, {20, 4}}, false, 40, 2, {}},
        AudioStutterCase{"DecodedAloneOpensNothing", 50, {{20, 1}, {20, 3}}, false, 0, 0, {}},
        AudioStutterCase{"SilentSenderCountsNoTime", 0, {{20, 2}, {20, 2}, {20, 2}}, false, 0, 3, {}},
        AudioStutterCase{"EpisodeOf100IsNoStutter", 50, {{50, 2}, {50, 2}}, true, 100, 0, {}},
        AudioStutterCase{"EpisodeOf101IsAStutter", 50, {{50, 2}, {51, 2}}, true, 101, 0, {101}},
        AudioStutterCase{"DecodedExtendsAnOpenEpisode", 50, {{20, 2}, {20, 2}, {20, 1}}, false, 60, 3, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallQualityTest, SilentSendersGapsAreNotLogged) {
  hxtest::LogCapture logs;
  join({kOwn, kAlice});
  cq->audioFramePlayed(kAlice, 0);
  cq->reportAudioCatonDuration(kAlice, 20, 2);
  cq->reportAudioCatonDuration(kAlice, 20, 2);
  cq->audioFramePlayed(kAlice, 9);
  cq->reportAudioCatonDuration(kAlice, 20, 2);
  cq->reportAudioCatonDuration(kAlice, 20, 2);
  onQueue([](ZRMCallQuality&) {});
  EXPECT_EQ(logs.count("[audio] from:100, caton_number:"), 2u);
  EXPECT_TRUE(logs.contains("caton_number:2, caton_total_duration:40, caton_frame_type:2, audioVolume:9"));
}

TEST_F(CallQualityTest, AudioIntervalRunsFromTheFirstStutterToTheNextEpisode) {
  hxtest::ScopedTestClock clock;
  join({kOwn, kAlice});
  cq->audioFramePlayed(kAlice, 50);
  for (int i = 0; i < 3; ++i) cq->reportAudioCatonDuration(kAlice, 60, 2);
  cq->audioFramePlayed(kAlice, 50);  // 180 ms episode: first stutter, sets the reference time
  onQueue([](ZRMCallQuality&) {});
  clock.advance(5000);
  for (int i = 0; i < 3; ++i) cq->reportAudioCatonDuration(kAlice, 60, 2);
  const CatonRecord r = audio(kAlice);
  ASSERT_EQ(r.intervals.size(), 1u);
  EXPECT_GE(r.intervals[0], 5000);
  EXPECT_LT(r.intervals[0], 6000);
}

TEST_F(CallQualityTest, UpdatesForUnknownOrLeftSendersAreDropped) {
  join({kOwn, kAlice});
  cq->audioFramePlayed(kBob, 50);
  cq->reportAudioCatonDuration(kBob, 20, 2);
  cq->addJitterState(7, kBob);
  cq->addVideoSkipFrameRate(1, 0, kAlice);  // nothing decoded: no rate
  onQueue([](ZRMCallQuality& q) {
    EXPECT_EQ(q.audioCatons.count(kBob), 0u);
    EXPECT_EQ(q.important.receiveRecords.count(kBob), 0u);
    EXPECT_TRUE(q.important.receiveRecords.at(kAlice).skipFrameRates.empty());
  });
}

// --- members --------------------------------------------------------------

TEST_F(CallQualityTest, LeaverAndRejoinerKeepsInvalidStutterButValidReceiveRecords) {
  hxtest::ScopedTestClock clock;
  join({kOwn, kAlice, kBob});
  onQueue([](ZRMCallQuality&) {});
  clock.advance(3000);
  join({kOwn, kBob});  // Alice leaves
  onQueue([](ZRMCallQuality& q) {
    EXPECT_FALSE(q.audioCatons.at(kAlice).valid);
    EXPECT_FALSE(q.videoCatons.at(kAlice).valid);
    EXPECT_FALSE(q.important.receiveRecords.at(kAlice).valid);
    EXPECT_FALSE(q.inputRecords.at(kAlice).valid);
    EXPECT_EQ(q.videoCatons.at(kAlice).sessionBegin, 0);
    EXPECT_GE(q.videoCatons.at(kAlice).sessionTotal, 3000);
    EXPECT_TRUE(q.videoCatons.at(kBob).valid);
    EXPECT_GT(q.videoCatons.at(kBob).sessionBegin, 0);
    EXPECT_EQ(q.knownMembers, std::vector<int64_t>{kBob});
  });
  join({kOwn, kAlice, kBob});  // and comes back
  cq->audioFramePlayed(kAlice, 50);
  cq->reportAudioCatonDuration(kAlice, 20, 2);
  cq->addJitterState(5, kAlice);
  onQueue([](ZRMCallQuality& q) {
    EXPECT_FALSE(q.audioCatons.at(kAlice).valid);
    EXPECT_EQ(q.audioCatons.at(kAlice).count, 0);
    EXPECT_FALSE(q.videoCatons.at(kAlice).valid);
    EXPECT_TRUE(q.important.receiveRecords.at(kAlice).valid);
    EXPECT_TRUE(q.inputRecords.at(kAlice).valid);
    EXPECT_EQ(q.important.receiveRecords.at(kAlice).jitterStates, std::vector<double>{5});
    EXPECT_EQ(q.audioCatons.count(kOwn), 0u);
  });
}

TEST_F(CallQualityTest, SessionEndClosesVideoSpansAndKeepsAudioPlayTime) {
  hxtest::ScopedTestClock clock;
  join({kOwn, kAlice});
  cq->addAudioPlayTime(kAlice, 20);
  cq->addAudioPlayTime(kAlice, 20);
  onQueue([](ZRMCallQuality&) {});
  clock.advance(10000);
  cq->reportSessionEndTime();
  onQueue([](ZRMCallQuality& q) {
    EXPECT_EQ(q.audioCatons.at(kAlice).sessionTotal, 40);
    EXPECT_GE(q.videoCatons.at(kAlice).sessionTotal, 10000);
    EXPECT_EQ(q.videoCatons.at(kAlice).sessionBegin, 0);
    EXPECT_GT(q.condition.sessionEndTime, 0);
  });
}

// --- video ------------------------------------------------------------------

TEST_F(CallQualityTest, VideoIntervalsPairTheStutters) {
  hxtest::ScopedTestClock clock;
  join({kOwn, kAlice});
  for (int64_t advance : {0, 400, 1000, 300}) {
    clock.advance(advance);
    cq->reportVideoCatonDuration(kAlice, 50);
    onQueue([](ZRMCallQuality&) {});
  }
  onQueue([](ZRMCallQuality& q) {
    const CatonRecord& r = q.videoCatons.at(kAlice);
    EXPECT_EQ(r.totalDuration, 200);
    EXPECT_EQ(r.durations.size(), 4u);
    ASSERT_EQ(r.intervals.size(), 2u);
    EXPECT_GE(r.intervals[0], 400);
    EXPECT_LT(r.intervals[0], 1000);
    EXPECT_GE(r.intervals[1], 300);
    EXPECT_LT(r.intervals[1], 1000);
    EXPECT_EQ(r.lastStutterTime, 0);
  });
}

TEST(CallQualitySizes, LargestAndSmallestSizeText) {
  struct Case {
    std::string stored;
    int w, h;
    std::string largest, smallest;
  } cases[] = {
      {"", 640, 480, "640*480", "640*480"},
      {"640*480", 480, 640, "640*480", "640*480"},  // equal area keeps the stored text
      {"640*480", 1280, 720, "1280*720", "640*480"},
      {"640*480", 320, 240, "640*480", "320*240"},
      {"640x480", 1280, 720, "640x480", "640x480"},  // not two parts: never replaced
      {"1*2*3", 1280, 720, "1*2*3", "1*2*3"},
  };
  for (const auto& c : cases) {
    std::string largest = c.stored, smallest = c.stored;
    ZRMCallQuality::updateLargestSize(largest, c.w, c.h);
    ZRMCallQuality::updateSmallestSize(smallest, c.w, c.h);
    EXPECT_EQ(largest, c.largest) << c.stored << " + " << c.w << "x" << c.h;
    EXPECT_EQ(smallest, c.smallest) << c.stored << " + " << c.w << "x" << c.h;
  }
}

TEST(CallQualityNames, NetworkAndCodecNames) {
  const std::pair<int, const char*> networks[] = {{0, "not reachable"}, {2, "2g"},       {3, "3g"}, {4, "4g"},
                                                  {5, "5g"},            {100, "wifi"},   {-1, "unknown"},
                                                  {1, "before"},        {7, "before"}};
  for (const auto& [type, name] : networks) EXPECT_EQ(ZRMCallQuality::networkName(type, "before"), name) << type;
  const std::pair<int, const char*> codecs[] = {{-1, "none"}, {0, "auto"}, {1, "h264"}, {2, "h265"},
                                                {3, "vp8"},   {4, "vp9"},  {5, "av1"},  {9, "unknown_codec_9"}};
  for (const auto& [cat, name] : codecs) EXPECT_EQ(ZRMCallQuality::videoCodingName(cat), name) << cat;
}

TEST_F(CallQualityTest, SessionDescriptionFromDeviceInfo) {
  cq->startSession("app", "86", 4242, 100);
  cq->setVideoCoding(2, {"1.2.3.4:5", "6.7.8.9:10"});
  onQueue([](ZRMCallQuality& q) {
    EXPECT_EQ(q.condition.uid, "4242");
    EXPECT_EQ(q.condition.network, "wifi");
    EXPECT_EQ(q.condition.audioCoding, "opus");
    EXPECT_EQ(q.condition.phoneName, "cpu;g1");
    EXPECT_EQ(q.condition.gpus, (std::vector<std::string>{"g1", "g2", "g3"}));
    EXPECT_EQ(q.condition.videoCoding, "h265");
    EXPECT_EQ(q.condition.relayList.size(), 2u);
  });
}

// --- network and CPU ----------------------------------------------------------

TEST_F(CallQualityTest, TenthNetworkScoreClosesAWindow) {
  for (int i = 1; i <= 19; ++i) cq->addNetworkQuality(i * 5);
  onQueue([](ZRMCallQuality& q) {
    ASSERT_EQ(q.core.networkQualityHistory.size(), 1u);
    EXPECT_DOUBLE_EQ(q.core.networkQualityHistory[0].min, 5);
    EXPECT_DOUBLE_EQ(q.core.networkQualityHistory[0].average, 27.5);
    EXPECT_DOUBLE_EQ(q.core.networkQualityHistory[0].max, 50);
    EXPECT_EQ(q.networkQualityWindow.count(), 9);
    EXPECT_EQ(q.core.networkQualityTotal.count, 19);
    EXPECT_DOUBLE_EQ(q.core.networkQualityTotal.max, 95);
  });
  cq->addNetworkQuality(100);
  onQueue([](ZRMCallQuality& q) { EXPECT_EQ(q.core.networkQualityHistory.size(), 2u); });
}

TEST_F(CallQualityTest, StatusSamplesOfMinusOneAreLeftOut) {
  cq->addCallStatusSample(100, -1, 30, -1, 2, -1);
  cq->addCallStatusSample(300, -1, 50, -1, 4, -1);
  onQueue([](ZRMCallQuality& q) {
    EXPECT_FALSE(q.important.outBandwidth.unset);
    EXPECT_TRUE(q.important.inBandwidth.unset);
    EXPECT_EQ(q.outBandwidths.count(), 2);
    EXPECT_EQ(q.inBandwidths.count(), 0);
    EXPECT_DOUBLE_EQ(q.outRtts.avg(), 40);
  });
}

TEST_F(CallQualityTest, TrafficOfMinusOneKeepsTheFigures) {
  cq->setTraffic(1, 2, 3, 4, 5, -1);
  onQueue([](ZRMCallQuality& q) {
    EXPECT_EQ(q.core.trafficInTotal, 3);
    EXPECT_EQ(q.core.trafficInMax, 2);
    EXPECT_EQ(q.core.trafficOutTotal, -1);
    EXPECT_EQ(q.core.trafficOutAverage, -1);
  });
}

TEST_F(CallQualityTest, CpuSamplesAbove80PercentAreCounted) {
  struct Case {
    float total, own;
    int64_t over80;
  } cases[] = {{80.0f, 10.0f, 0}, {80.5f, 10.0f, 1}, {20.0f, 80.5f, 1}, {0.0f, 0.0f, 0}};
  hxtest::ScopedTestClock clock;
  for (const auto& c : cases) {
    SetUp();
    device->total = c.total;
    device->own = c.own;
    cq->startCpuMonitor();
    onQueue([](ZRMCallQuality&) {});  // the sampler is armed before this runs
    clock.advance(1000);
    int64_t samples = 0;
    ASSERT_TRUE(hxtest::waitUntil(
        [&] {
          onQueue([&](ZRMCallQuality& q) { samples = q.important.cpuOver80Count + q.cpuTotals.count() + q.cpuSelfs.count(); });
          return samples > 0 || (c.total == 0 && c.own == 0);
        },
        20000));
    cq->stop();
    onQueue([&](ZRMCallQuality& q) {
      EXPECT_EQ(q.important.cpuOver80Count, c.over80) << c.total << "/" << c.own;
      if (c.total > 0) {
        EXPECT_FLOAT_EQ(q.important.cpuTotal.max, c.total);
      }
      EXPECT_EQ(q.cpuTotals.count(), c.total > 0 ? 1 : 0);
    });
  }
}

TEST_F(CallQualityTest, StoppedSamplerEndsWithoutSampling) {
  hxtest::ScopedTestClock clock;
  device->total = 95;
  cq->startCpuMonitor();
  cq->stop();
  onQueue([](ZRMCallQuality&) {});
  clock.advance(5000);
  // A marker scheduled after the sampler's time runs after it on the queue.
  std::promise<void> marker;
  auto timer = ZRMDispatch::sharedInst.scheduleOnQueue(cq->queue, [&] { marker.set_value(); }, 1);
  clock.advance(10);
  ASSERT_EQ(marker.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  onQueue([](ZRMCallQuality& q) {
    EXPECT_EQ(q.cpuTotals.count(), 0);
    EXPECT_EQ(q.important.cpuOver80Count, 0);
  });
}

// --- frame logs ---------------------------------------------------------------

TEST_F(CallQualityTest, FrameLogsGroupBySessionId) {
  cq->reportAudioLog(kAlice, "a0");
  cq->reportVideoLog(kAlice, "v0");  // session id 0: one document each
  cq->setSessionId(77);
  cq->reportAudioLog(kAlice, "a1");
  cq->reportVideoLog(kBob, "v1");
  cq->reportAudioLog(kBob, "a2");
  onQueue([](ZRMCallQuality& q) {
    ASSERT_EQ(q.frameLogs.size(), 3u);
    EXPECT_EQ(q.frameLogs[0].dump(), R"({"audio":[{"log":"a0","uid":"100"}],"session_id":0})");
    EXPECT_EQ(q.frameLogs[1].dump(), R"({"session_id":0,"video":[{"log":"v0","uid":"100"}]})");
    EXPECT_EQ(q.frameLogs[2].dump(),
              R"({"audio":[{"log":"a1","uid":"100"},{"log":"a2","uid":"200"}],"session_id":77,)"
              R"("video":[{"log":"v1","uid":"200"}]})");
  });
}

// --- threads and lifetime -------------------------------------------------------

TEST_F(CallQualityTest, UpdatesFromFourThreadsAllArrive) {
  join({kOwn, kAlice, kBob});
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const int64_t sender = t % 2 ? kAlice : kBob;
      for (int i = 0; i < kPerThread; ++i) {
        cq->addAudioPlayTime(sender, 10);
        cq->addJitterState(i % 8, sender);
        cq->addNetworkQuality(50);
        cq->addCallStatusSample(i, i, 1, 1, 0, 0);
        cq->setVideoEncodeCostTime(CallQualityStats{1, 1, 1, 1, 1, 1, false}, t % 2 == 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  onQueue([](ZRMCallQuality& q) {
    EXPECT_EQ(q.audioCatons.at(kAlice).sessionTotal, 2 * kPerThread * 10);
    EXPECT_EQ(q.audioCatons.at(kBob).sessionTotal, 2 * kPerThread * 10);
    EXPECT_EQ(q.important.receiveRecords.at(kAlice).jitterStates.size(), 2u * kPerThread);
    EXPECT_EQ(q.networkQualityAll.count(), 4 * kPerThread);
    EXPECT_EQ(q.core.networkQualityHistory.size(), 4u * kPerThread / 10);
    EXPECT_EQ(q.outBandwidths.count(), 4 * kPerThread);
  });
}

TEST_F(CallQualityTest, PostedTasksKeepTheObjectAlive) {
  const ZRMDispatch::Queue queue = cq->queue;
  std::weak_ptr<ZRMCallQuality> weak = cq;
  join({kOwn, kAlice});
  for (int i = 0; i < 200; ++i) cq->addAudioPlayTime(kAlice, 1);
  cq.reset();
  std::promise<void> done;
  ZRMDispatch::sharedInst.asyncOnQueue(queue, [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(hxtest::waitUntil([&] { return weak.expired(); }, 20000));
}

TEST(CallQualityStatsFill, EmptyAccumulatorLeavesStatsAndZeroMedianTakesTheAverage) {
  HXMetrixItemHistoryAccumulator acc(false, false);
  CallQualityStats s;
  s.max = 7;
  ZRMCallQuality::fillStats(acc, s);
  EXPECT_EQ(s.max, 7);
  EXPECT_EQ(s.count, 0);
  for (double v : {-2.0, 0.0, 0.0, 0.0, 5.0}) acc.add_double(v);
  ZRMCallQuality::fillStats(acc, s);
  EXPECT_EQ(s.count, 5);
  EXPECT_DOUBLE_EQ(s.min, -2);
  EXPECT_DOUBLE_EQ(s.max, 5);
  EXPECT_DOUBLE_EQ(s.sum, 3);
  EXPECT_DOUBLE_EQ(s.median, 0.6);  // the median 0 is replaced by the average
}

}  // namespace
