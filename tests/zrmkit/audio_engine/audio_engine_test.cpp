#include "zrmkit/audio/ZRMAudioEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "support/log_capture.h"
#include "support/wait.h"
#include "ffmpeg_native/audio/FFMpegExternalAudioStream.h"
#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmkit/callquality/ZRMCallQuality.h"

namespace {

constexpr int kRate = 48000;
constexpr int64_t kA = 1001;
constexpr int64_t kB = 2002;

// Transport that records what the engine sends and can hand it to a peer
// engine, with seeded loss.
class FakeTransport : public ZRMAudioEngineTransport {
 public:
  explicit FakeTransport(int64_t uid) : uid(uid) {}
  int sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context,
                    uint16_t seqid) override {
    std::shared_ptr<ZRMAudioEngine> p;
    {
      std::lock_guard<std::mutex> g(lock);
      sent.push_back({payload, context, seqid});
      if (lossPercent == 0 || rng() % 100 >= static_cast<unsigned>(lossPercent)) p = peer.lock();
    }
    // Outside the fake's lock, as a transport hands frames on from its own thread.
    if (p) p->didReceiveAudioData(payload, context, static_cast<int16_t>(seqid), uid);
    return 1;
  }
  int32_t suggestedBitrate() override { return 0; }
  int32_t suggestedAudioBitrate() override { return audioBitrate; }
  void setAudioMuted(bool m) override { audioMuted = m; }
  Participants activeParticipants() const override {
    std::lock_guard<std::mutex> g(lock);
    return participants;
  }
  int64_t localUid() const override { return uid; }

  struct Sent {
    shared_const_buffer payload, context;
    uint16_t seqid;
  };
  const int64_t uid;
  mutable std::mutex lock;
  std::vector<Sent> sent;
  Participants participants;
  std::weak_ptr<ZRMAudioEngine> peer;
  int lossPercent = 0;
  std::mt19937 rng{7};
  std::atomic<int> audioBitrate{130};
  std::atomic<bool> audioMuted{false};
};

ZRMAudioEngineTransport::Participants members(std::initializer_list<int64_t> ids) {
  auto m = std::make_shared<std::unordered_map<int64_t, int32_t>>();
  for (auto id : ids) (*m)[id] = 1;
  return m;
}

class AudioEngineTest : public ::testing::Test {
 protected:
  // Asked once: getNoopImpl rewrites the table on every call.
  static inline const HXAudioDeviceCImpl* noopTable = nullptr;

  static void SetUpTestSuite() {
    ZRMDispatch::sharedInst.init(2);
    noopTable = getNoopImpl();
  }

  std::shared_ptr<ZRMAudioEngine> make(int64_t uid, std::shared_ptr<FakeTransport>& t) {
    auto e = ZRMAudioEngine::init();
    e->setHXAudioDeviceCImpl(noopTable);
    t = std::make_shared<FakeTransport>(uid);
    e->setTransportSession(t);
    return e;
  }

  // One 10 ms capture buffer at time ts.
  static void capture(ZRMAudioEngine& e, std::vector<int16_t>& pcm, size_t offset, int64_t ts) {
    HXAudioBuffer b;
    b.data = pcm.data() + offset;
    b.size = 960;
    b.timestamp = ts;
    e.onNewAudioRecordingData(b);
  }
  static std::vector<int16_t> play(ZRMAudioEngine& e, HXAudioBuffer* copy = nullptr) {
    std::vector<int16_t> out(480);
    HXAudioBuffer b;
    b.data = out.data();
    b.size = 960;
    e.onRequestAudioPlaybackData(b, copy);
    return out;
  }
  // Frames of a loud tone from `from`, as the transport hands them on.
  void receive(ZRMAudioEngine& e, int64_t from, int firstId, int count) {
    auto enc = ZRMOpus::initWithSampleRate(kRate, 10);
    const auto pcm = audiotest::tone(kRate, 440, 8000, 480 * count);
    ZRMAudioFrameContext ctx;
    ctx.setFlag(ZRMAudioFrameMs10);
    ctx.setVolume(15);
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> p(480);
      const int n = enc->encode(pcm.data() + 480 * i, p.data(), 480);
      p.resize(static_cast<size_t>(n));
      e.didReceiveAudioData(shared_const_buffer(std::move(p)), ctx.toData(), static_cast<int16_t>(firstId + i), from);
    }
  }
};

// --- configuration and life cycle ----------------------------------------------

TEST_F(AudioEngineTest, FreshEngineDefaults) {
  auto e = ZRMAudioEngine::init();
  EXPECT_EQ(e->getAudioSampleRate(), 48000);
  EXPECT_EQ(e->getAudioFrameMs(), 10);
  EXPECT_EQ(e->getAudioPreferredMode(), 3);
  EXPECT_EQ(e->getAudioQuality(), 3);
  EXPECT_EQ(e->getDenoiseLevel(), 3);
  EXPECT_EQ(e->getMaxMixNum(), 5);
  const auto c = e->getDefaultAudioFilterConfig();
  EXPECT_TRUE(c.aecEnabled);
  EXPECT_FALSE(c.agcEnabled);
  EXPECT_EQ(c.fixGain, 0.0f);
  EXPECT_EQ(c.denoiseLevel, 3);
  EXPECT_EQ(e->isSpeakerOn(), 1);
}

TEST_F(AudioEngineTest, PreferredModeMapsToFrameLength) {
  auto e = ZRMAudioEngine::init();
  e->setAudioPreferredMode(ZRMCallAudioPreferredMode20ms);  // unchanged mode: nothing
  EXPECT_EQ(e->getAudioFrameMs(), 10);
  e->setAudioPreferredMode(ZRMCallAudioPreferredMode5ms);
  EXPECT_EQ(e->getAudioFrameMs(), 5);
  e->setAudioPreferredMode(ZRMCallAudioPreferredMode20ms);
  EXPECT_EQ(e->getAudioFrameMs(), 20);
  e->setAudioPreferredMode(static_cast<ZRMCallAudioPreferredMode>(9));
  EXPECT_EQ(e->getAudioFrameMs(), 20);
}

TEST_F(AudioEngineTest, RefusedSettings) {
  hxtest::LogCapture logs;
  auto e = ZRMAudioEngine::init();
  for (int n : {0, 21}) e->setMaxMixNum(n);
  EXPECT_EQ(e->getMaxMixNum(), 5);
  EXPECT_TRUE(logs.contains("error maxMixNum:21, should between 1-20"));
  e->setMaxMixNum(20);
  EXPECT_EQ(e->getMaxMixNum(), 20);
  for (int l : {-2, 4}) e->setDenoiseLevel(l);
  EXPECT_EQ(e->getDenoiseLevel(), 3);
  e->setMute(1);  // before prepare: ignored
  EXPECT_EQ(e->getisMuted(), 0);
}

TEST_F(AudioEngineTest, StartBuildsTheChainAndStopTearsItDown) {
  std::shared_ptr<FakeTransport> t;
  auto e = make(kA, t);
  e->Start();
  ASSERT_TRUE(e->isStarted());
  auto out = e->getSessionOut();
  ASSERT_TRUE(out);
  EXPECT_TRUE(e->getEchoCanceller());
  EXPECT_EQ(out->hasFilter(e->getEchoCanceller()), 1);
  EXPECT_EQ(out->hasFilter(e->getNoiseSuppressor()), 1);
  EXPECT_EQ(e->getisMuted(), 0);  // the device opened
  e->setAudioSampleRate(16000);
  EXPECT_EQ(e->getAudioSampleRate(), 48000);
  e->setDenoiseLevel(-1);
  EXPECT_EQ(out->hasFilter(e->getNoiseSuppressor()), 0);
  e->setDenoiseLevel(2);
  EXPECT_EQ(out->hasFilter(e->getNoiseSuppressor()), 1);
  e->Stop();
  EXPECT_FALSE(e->isStarted());
  EXPECT_FALSE(e->getSessionOut());
  EXPECT_FALSE(e->getEchoCanceller());
  EXPECT_FALSE(e->getDevice());
  EXPECT_EQ(e->outputAudioData(shared_const_buffer(std::vector<uint8_t>{1, 2}), nullptr, 1), -1);
  EXPECT_TRUE(t->sent.empty());
  e->Stop();  // only logs
}

TEST_F(AudioEngineTest, NoiseSuppressionNeedsAecOrAGroupCall) {
  struct Case {
    bool aec;
    int mode;
    bool hasNs;
  } cases[] = {{false, 1, false}, {false, 2, true}, {true, 1, true}};
  for (const auto& c : cases) {
    std::shared_ptr<FakeTransport> t;
    auto e = make(kA, t);
    HXDefAudioFilterConfig cfg;
    cfg.aecEnabled = c.aec;
    e->setDefaultAudioFilterConfig(cfg);
    e->setCallMode(static_cast<ZRMCallMode>(c.mode));
    e->Start();
    EXPECT_EQ(e->getSessionOut()->hasFilter(e->getNoiseSuppressor()), c.hasNs ? 1 : 0) << c.aec << " " << c.mode;
    EXPECT_EQ(e->isAecActive(), c.aec ? 1 : 0);
    if (!c.aec) {
      e->setCallMode(ZRMCallModeMulti);  // a member joins: group call
      EXPECT_EQ(e->getSessionOut()->hasFilter(e->getNoiseSuppressor()), 1);
    }
    e->Stop();
  }
}

// --- capture ---------------------------------------------------------------------

TEST(AudioEngineCapture, QualityAndFrameFromTheBitrate) {
  struct Case {
    int f, previous, mode;
    bool aec;
    int quality, frameMs;
  } cases[] = {
      {29, 10, 1, true, 0, 40},   {30, 40, 1, true, 1, 40},    {30, 10, 1, true, 1, 20},
      {99, 10, 1, true, 1, 10},   {99, 20, 1, true, 1, 20},    {100, 10, 1, true, 2, 10},
      {1000, 10, 1, true, 10, 10}, {1000, 10, 2, true, 8, 10}, {250, 5, 1, false, 6, 5},
      {250, 10, 1, false, 6, 10}, {301, 20, 1, false, 7, 5},   {301, 20, 1, true, 7, 10},
      {301, 20, 2, false, 7, 10},
  };
  for (const auto& c : cases) {
    const auto got = ZRMAudioEngine::chooseCapture(c.f, c.previous, c.mode, c.aec);
    EXPECT_EQ(got.quality, c.quality) << "f " << c.f << " p " << c.previous;
    EXPECT_EQ(got.frameMs, c.frameMs) << "f " << c.f << " p " << c.previous;
  }
}

TEST_F(AudioEngineTest, VoiceOnlyCallDoublesTheBitrateFigure) {
  std::shared_ptr<FakeTransport> t;
  auto e = make(kA, t);
  e->setMediaType(1);
  t->audioBitrate = 50;
  e->Start();
  std::vector<int16_t> pcm(480, 0);
  capture(*e, pcm, 0, ZRMClock::nowMs());
  EXPECT_EQ(e->getCaptureFrameMs(), 10);
  EXPECT_EQ(e->getSessionOut()->getAudioQuality(), 2);
  e->Stop();
}

TEST(AudioEngineMeter, ReportsOnTheEleventhBufferAndDecays) {
  struct Meter : ZRMAudioDeviceVolumeDelegate {
    void onVolume(int level) override { levels.push_back(level); }
    std::vector<int> levels;
  } m;
  std::vector<int16_t> loud(480, 0);
  loud[7] = -32768;
  std::vector<int16_t> quiet(480, 0);
  m.setAudioFrameVolume(reinterpret_cast<char*>(loud.data()), 960);
  for (int i = 0; i < 9; ++i) m.setAudioFrameVolume(reinterpret_cast<char*>(quiet.data()), 960);
  EXPECT_TRUE(m.levels.empty());
  m.setAudioFrameVolume(reinterpret_cast<char*>(quiet.data()), 960);
  ASSERT_EQ(m.levels.size(), 1u);
  EXPECT_EQ(m.levels[0], 9);
  EXPECT_EQ(m.getVolume(), 8192);
  const std::pair<int, int> table[] = {{0, 0}, {999, 0}, {4000, 4}, {14999, 6}, {21000, 8}, {22000, 9}, {40000, 9}};
  for (const auto& [peak, level] : table) EXPECT_EQ(ZRMAudioDeviceVolumeDelegate::levelOfPeak(peak), level) << peak;
}

// --- receive and mix -------------------------------------------------------------

TEST(AudioEngineMix, ThresholdAndClipping) {
  EXPECT_EQ(ZRMAudioEngine::mixThreshold({9, 7, 7, 3, 0}, 3), 7);
  EXPECT_EQ(ZRMAudioEngine::mixThreshold({9, 7, 7}, 3), 1);
  EXPECT_EQ(ZRMAudioEngine::mixThreshold({0, 0, 0, 0, 0, 0}, 5), 1);
  EXPECT_EQ(ZRMAudioEngine::mixThreshold({0, 9, 0, 3}, 2), 3);

  std::vector<int16_t> out(4);
  auto src = [](int16_t v) { return shared_const_buffer(std::vector<uint8_t>{uint8_t(v & 0xff), uint8_t((v >> 8) & 0xff), 0, 0, 0, 0, 0, 0}); };
  ZRMAudioMixer::mix({src(20000), src(20000), src(20000)}, reinterpret_cast<char*>(out.data()), 8);
  EXPECT_EQ(out[0], 32767);
  ZRMAudioMixer::mix({src(-20000), src(-20000)}, reinterpret_cast<char*>(out.data()), 8);
  EXPECT_EQ(out[0], -32767);
  ZRMAudioMixer::mix({}, reinterpret_cast<char*>(out.data()), 8);
  EXPECT_EQ(out[0], 0);
}

TEST(AudioEngineRepeat, FactorFollowsTheLossRate) {
  int f = 0;
  for (int i = 0; i < 3; ++i) f = ZRMAudioEngine::nextRepeatFactor(f, 11);
  EXPECT_EQ(f, 3);
  f = ZRMAudioEngine::nextRepeatFactor(f, 3);
  EXPECT_EQ(f, 2);
  f = ZRMAudioEngine::nextRepeatFactor(f, 7);
  EXPECT_EQ(f, 2);
  for (int i = 0; i < 9; ++i) f = ZRMAudioEngine::nextRepeatFactor(f, 50);
  EXPECT_EQ(f, 5);
}

TEST_F(AudioEngineTest, OnlyCallMembersGetAReceiveSession) {
  std::shared_ptr<FakeTransport> t;
  auto e = make(kA, t);
  receive(*e, kB, 1, 3);  // before Start: dropped
  EXPECT_EQ(e->sessionInCount(), 0u);
  EXPECT_TRUE(audiotest::energy(play(*e).data(), 480) == 0);
  e->Start();
  receive(*e, kB, 1, 3);  // no participants known yet
  EXPECT_EQ(e->sessionInCount(), 0u);
  e->setActiveParticipants(members({kA, kB}));
  receive(*e, kB, 4, 3);
  receive(*e, 3003, 1, 3);  // not a member
  EXPECT_EQ(e->sessionInCount(), 1u);
  ASSERT_TRUE(e->getSessionIn(kB));
  e->setActiveParticipants(members({}));  // an empty map removes nothing
  EXPECT_EQ(e->sessionInCount(), 1u);
  e->setActiveParticipants(members({kA}));  // kB left
  EXPECT_EQ(e->sessionInCount(), 0u);
  e->Stop();
}

TEST_F(AudioEngineTest, AcceptListGatesMixing) {
  std::shared_ptr<FakeTransport> t;
  auto e = make(kA, t);
  e->setAudioAcceptList(std::make_shared<const std::set<int64_t>>());  // before Start: ignored
  EXPECT_FALSE(e->getAudioAcceptList());
  e->Start();
  e->setActiveParticipants(members({kA, kB, 3003}));
  receive(*e, kB, 1, 20);
  receive(*e, 3003, 1, 20);
  e->setAudioAcceptList(std::make_shared<const std::set<int64_t>>(std::set<int64_t>{kB}));
  EXPECT_TRUE(e->getSessionIn(kB)->isAccepted());
  EXPECT_FALSE(e->getSessionIn(3003)->isAccepted());
  receive(*e, 4004, 1, 1);  // not a member either
  e->setAudioAcceptList(nullptr);
  EXPECT_TRUE(e->getSessionIn(3003)->isAccepted());
  e->Stop();
}

TEST_F(AudioEngineTest, MutedSpeakerPlaysZerosButFeedsTheCanceller) {
  std::shared_ptr<FakeTransport> t;
  auto e = make(kA, t);
  e->Start();
  e->setActiveParticipants(members({kA, kB}));
  receive(*e, kB, 1, 30);
  e->setSpeakerMute(1);
  std::vector<int16_t> copyPcm(480);
  HXAudioBuffer copy;
  copy.data = copyPcm.data();
  copy.size = 960;
  double heard = 0, copied = 0;
  for (int i = 0; i < 20; ++i) {
    const auto out = play(*e, &copy);
    heard += audiotest::energy(out.data(), out.size());
    copied += audiotest::energy(copyPcm.data(), copyPcm.size());
  }
  EXPECT_EQ(heard, 0);
  EXPECT_GT(copied, 0);
  EXPECT_GT(e->getEchoCanceller()->referenceBytes(), 0);
  e->Stop();
}

TEST_F(AudioEngineTest, VolumeReportsArriveOnTheMainQueue) {
  struct Delegate : ZRMAudioEngineDelegate {
    void onAudioVolume(int, int64_t from) override { others.fetch_add(from == kB ? 1 : 0); }
    void onSelfAudioVolume(int) override { self++; }
    std::atomic<int> others{0}, self{0};
  };
  auto d = std::make_shared<Delegate>();
  std::shared_ptr<FakeTransport> t;
  auto e = make(kA, t);
  e->setDelegate(d);
  e->reportAudioVolume(5, kB);  // not started: nothing
  e->Start();
  e->reportAudioVolume(5, kB);
  e->reportAudioVolumeOfSelf(3);
  EXPECT_TRUE(hxtest::waitUntil([&] { return d->others == 1 && d->self == 1; }, 20000));
  e->Stop();
}

// Engine A captures a 440 Hz tone; its frames reach engine B through fake
// transports with 10 % seeded loss; B's playback carries the tone. Then the
// other way round.
TEST_F(AudioEngineTest, TwoEnginesCarryAToneBothWays) {
  std::shared_ptr<FakeTransport> ta, tb;
  auto a = make(kA, ta);
  auto b = make(kB, tb);
  for (auto* t : {ta.get(), tb.get()}) {
    t->participants = members({kA, kB});
    t->lossPercent = 10;
  }
  ta->peer = b;
  tb->peer = a;
  auto cq = std::make_shared<ZRMCallQuality>();
  cq->invalidateVideoCatonParam(std::make_shared<const std::set<int64_t>>(std::set<int64_t>{kA, kB}), kB);
  b->setNetQuality(cq);
  // Noise suppression would learn a steady tone as noise.
  HXDefAudioFilterConfig noDenoise;
  noDenoise.denoiseLevel = -1;
  a->setDefaultAudioFilterConfig(noDenoise);
  b->setDefaultAudioFilterConfig(noDenoise);
  a->Start();
  b->Start();
  auto toneA = audiotest::tone(kRate, 440, 8000, 480 * 300);
  auto toneB = audiotest::tone(kRate, 660, 8000, 480 * 300);
  std::vector<int16_t> heardByB, heardByA;
  int64_t ts = ZRMClock::nowMs();
  for (int i = 0; i < 300; ++i, ts += 10) {
    capture(*a, toneA, 480 * static_cast<size_t>(i), ts);
    capture(*b, toneB, 480 * static_cast<size_t>(i), ts);
    auto pb = play(*b);
    auto pa = play(*a);
    heardByB.insert(heardByB.end(), pb.begin(), pb.end());
    heardByA.insert(heardByA.end(), pa.begin(), pa.end());
  }
  const size_t from = 480 * 150, n = 480 * 150;  // after the start-up silence and jitter fill
  const double g440 = audiotest::goertzel(heardByB.data() + from, n, kRate, 440);
  const double g660atB = audiotest::goertzel(heardByB.data() + from, n, kRate, 660);
  const double g660 = audiotest::goertzel(heardByA.data() + from, n, kRate, 660);
  EXPECT_GT(g440, 100 * g660atB) << g440 << " vs " << g660atB;
  EXPECT_GT(g660, 1e5);
  EXPECT_GT(ta->sent.size(), 250u);
  a->Stop();
  b->Stop();
  // B's receive session reported what it played.
  std::promise<int64_t> played;
  ZRMDispatch::sharedInst.asyncOnQueue(cq->queue, [&] { played.set_value(cq->audioCatons.at(kA).sessionTotal); });
  auto f = played.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_GT(f.get(), 1000);
}

TEST_F(AudioEngineTest, StopDuringTraffic) {
  std::shared_ptr<FakeTransport> ta, tb;
  auto a = make(kA, ta);
  auto b = make(kB, tb);
  ta->participants = members({kA, kB});
  tb->participants = members({kA, kB});
  ta->peer = b;
  for (int round = 0; round < 3; ++round) {
    a->Start();
    b->Start();
    a->setTransportSession(ta);
    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};
    std::thread capturer([&] {
      auto tone = audiotest::tone(kRate, 440, 8000, 480);
      int64_t ts = ZRMClock::nowMs();
      while (!stop) {
        capture(*a, tone, 0, ts += 10);
        ++buffers;
      }
    });
    std::thread player([&] {
      while (!stop) play(*b);
    });
    ASSERT_TRUE(hxtest::waitUntil([&] { return buffers > 50; }, 20000));
    b->Stop();
    a->Stop();
    stop = true;
    capturer.join();
    player.join();
    a->setTransportSession(ta);
    b->setTransportSession(tb);
  }
}

TEST_F(AudioEngineTest, ExternalStreamIsMixedUntilRemoved) {
  std::shared_ptr<FakeTransport> t;
  auto e = make(kA, t);
  e->setHXExternalAudioStreamImplFactory(FFMpegExternalAudioStreamImplFactory);
  e->Start();
  auto stream = e->addExternalAudioStream(48000, 1);
  ASSERT_TRUE(stream);
  auto tone = audiotest::tone(kRate, 1000, 6000, 480 * 20);
  ASSERT_TRUE(stream->append(reinterpret_cast<const uint8_t*>(tone.data()), static_cast<unsigned>(tone.size() * 2)));
  const auto out = play(*e);
  EXPECT_GT(audiotest::goertzel(out.data(), out.size(), kRate, 1000), 1e5);
  e->removeExternalAudioStream(stream->getStreamIndex());
  EXPECT_FALSE(stream->isValid());
  const auto after = play(*e);
  EXPECT_EQ(audiotest::energy(after.data(), after.size()), 0);
  auto second = e->addExternalAudioStream(44100, 2);
  ASSERT_TRUE(second);
  e->Stop();  // closes the streams it holds
  EXPECT_FALSE(second->isValid());
}

TEST_F(AudioEngineTest, DebugDumpsGoToTheLogDirectoryOwnerOnly) {
  const auto dir = std::filesystem::temp_directory_path() / ("engine_dump_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string prefix = dir.string() + "/";
  hxtest::LogCapture logs;
  ZRMAudioEngine::setDebugSwitches([](const std::string& key) { return key == "audio_engine_inout_file" || key == "audio_engine_aec_file"; },
                                   [prefix] { return prefix; });
  std::shared_ptr<FakeTransport> t;
  auto e = make(kA, t);
  e->Start();
  ZRMAudioEngine::setDebugSwitches(nullptr, nullptr);
  std::vector<int16_t> pcm(480, 100);
  capture(*e, pcm, 0, ZRMClock::nowMs());
  play(*e);
  e->Stop();
  for (const char* name : {"audioplay_", "audiorecord_", "aec_audioplay_", "aec_audiorecord_", "aec_afterfilter_"}) {
    const std::string path = prefix + name + std::to_string(kA) + ".pcm";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  EXPECT_EQ(std::filesystem::file_size(prefix + "audiorecord_" + std::to_string(kA) + ".pcm"), 960u);
  EXPECT_EQ(std::filesystem::file_size(prefix + "audioplay_" + std::to_string(kA) + ".pcm"), 960u);
  EXPECT_TRUE(logs.contains("opening playback output file for uid:1001 : 1"));
  EXPECT_TRUE(logs.contains("audio debug dump started"));
  EXPECT_TRUE(logs.contains("closing audiorecord output file"));
  std::filesystem::remove_all(dir);

  // No log directory: nothing is written anywhere.
  auto e2 = make(kB, t);
  e2->openDebugDumps("", kB, true, true);
  e2->Start();
  e2->Stop();
  EXPECT_FALSE(std::filesystem::exists("audioplay_" + std::to_string(kB) + ".pcm"));
}

}  // namespace
