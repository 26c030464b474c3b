#include "zrmkit/audio/ZRMAudioSessionIn.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "audio_signals.h"
#include "support/log_capture.h"
#include "zrmkit/callquality/ZRMCallQuality.h"

namespace {

constexpr int kInRate = 48000;
constexpr int kFrame = 960;  // 20 ms
constexpr int64_t kSender = 1234;

// Encoded 20 ms frames of a loud tone, one per id.
class Frames {
 public:
  Frames() : enc(ZRMOpus::initWithSampleRate(kInRate, 20)), pcm(audiotest::tone(kInRate, 440, 8000, kFrame * 400)) {}
  shared_const_buffer payload(int index) {
    std::vector<uint8_t> p(kFrame);
    const int n = enc->encode(pcm.data() + kFrame * (index % 400), p.data(), kFrame);
    p.resize(static_cast<size_t>(std::max(n, 0)));
    return shared_const_buffer(std::move(p));
  }
  std::shared_ptr<ZRMAudioFrameContext> ctx(int level) {
    auto c = std::make_shared<ZRMAudioFrameContext>();
    c->setVolume(level);
    return c;
  }

 private:
  std::shared_ptr<ZRMOpus> enc;
  std::vector<int16_t> pcm;
};

class SessionInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }

  void feed(ZRMAudioSessionIn& in, int from, int to, int level = 15) {
    for (int id = from; id <= to; ++id) in.processReceiveAudioData(frames.payload(id), frames.ctx(level), id, kSender);
  }
  template <typename Fn>
  void onQueue(const std::shared_ptr<ZRMCallQuality>& q, Fn fn) {
    std::promise<void> done;
    ZRMDispatch::sharedInst.asyncOnQueue(q->queue, [&] {
      fn(*q);
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  Frames frames;
};

TEST_F(SessionInTest, RobotSenderIsNeverPlayed) {
  auto in = ZRMAudioSessionIn::init(kInRate, 20, 804123, nullptr);
  EXPECT_TRUE(in->isExcluded());
  for (int id = 1; id <= 10; ++id) {
    in->processReceiveAudioData(frames.payload(id), frames.ctx(15), static_cast<short>(id), 804123);
  }
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(in->requestDataOfSize(2 * kFrame, 0).empty());
  EXPECT_EQ(in->getLossRate(), 0);
  EXPECT_FALSE(ZRMAudioSessionIn::init(kInRate, 20, 8123, nullptr)->isExcluded());
}

TEST_F(SessionInTest, OtherSendersFramesAreDropped) {
  hxtest::LogCapture logs;
  auto in = ZRMAudioSessionIn::init(kInRate, 20, kSender, nullptr);
  in->processReceiveAudioData(frames.payload(1), frames.ctx(15), 1, kSender + 1);
  EXPECT_EQ(in->getJitterBuffer()->queueSize(), 0u);
  EXPECT_TRUE(logs.contains("incorrect from:1235. need:1234"));
}

TEST_F(SessionInTest, LevelThresholdHasHysteresis) {
  auto in = ZRMAudioSessionIn::init(kInRate, 20, kSender, nullptr);
  int id = 1;
  // Level band 5 (110) keeps the start level 100 near 100..110.
  feed(*in, id, id + 5, 5);
  id += 6;
  ASSERT_FALSE(in->getJitterBuffer()->isFilling());
  EXPECT_FALSE(in->requestDataOfSize(2 * kFrame, 200).empty());  // running, >= 100
  EXPECT_TRUE(in->isRunning());
  // Fall below half the threshold: stops.
  while (in->getIncomingLevel() >= 100) {
    feed(*in, id, id, 4);
    ++id;
    in->requestDataOfSize(2 * kFrame, 200);
  }
  feed(*in, id, id + 3, 4);
  id += 4;
  EXPECT_TRUE(in->requestDataOfSize(2 * kFrame, 200).empty());
  EXPECT_FALSE(in->isRunning());
  // A stopped sender starts again only at the full threshold.
  while (in->getIncomingLevel() < 200) {
    feed(*in, id, id, 6);  // band 6: 160, cannot reach 200
    ++id;
    EXPECT_TRUE(in->requestDataOfSize(2 * kFrame, 200).empty());
    if (in->getIncomingLevel() >= 155) break;
  }
  EXPECT_FALSE(in->isRunning());
  feed(*in, id, id + 2, 15);
  EXPECT_FALSE(in->requestDataOfSize(2 * kFrame, 200).empty());
  EXPECT_TRUE(in->isRunning());
}

TEST_F(SessionInTest, FillingCountsAsWaitingStutter) {
  auto cq = std::make_shared<ZRMCallQuality>();
  cq->invalidateVideoCatonParam(std::make_shared<const std::set<int64_t>>(std::set<int64_t>{kSender}), 1);
  auto in = ZRMAudioSessionIn::init(kInRate, 20, kSender, cq);
  feed(*in, 1, 2);  // below half the target: still filling
  ASSERT_TRUE(in->getJitterBuffer()->isFilling());
  EXPECT_TRUE(in->requestDataOfSize(2 * kFrame, 0).empty());
  EXPECT_FALSE(in->isRunning());
  EXPECT_EQ(in->getStutterMs(), 20);
  EXPECT_EQ(in->getDecodeRing()->availableDataSize(), 0);  // the zeros were drained
  // Type 4 opens a gap episode even with nothing played yet (type 3 would not).
  onQueue(cq, [](ZRMCallQuality& q) { EXPECT_EQ(q.audioCatons.at(kSender).count, 1); });
}

TEST_F(SessionInTest, FecFrameYieldsTwoFramesInOrder) {
  auto in = ZRMAudioSessionIn::init(kInRate, 20, kSender, nullptr);
  feed(*in, 1, 3);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(in->requestDataOfSize(2 * kFrame, 0).empty());
  ASSERT_EQ(in->getDecodeRing()->availableDataSize(), 0);
  feed(*in, 5, 5);  // 4 lost
  auto pcm = in->requestDataOfSize(2 * kFrame, 0);
  ASSERT_FALSE(pcm.empty());
  EXPECT_EQ(in->getCurrentPlayingSeqid(), 5);
  EXPECT_EQ(in->getDecodeRing()->availableDataSize(), 2 * kFrame);  // frame 5 waits behind the recovered 4
  EXPECT_EQ(in->getJitterBuffer()->logCodeOf(4), 10);
}

TEST_F(SessionInTest, DroppedFrameAddsNoPcm) {
  auto in = ZRMAudioSessionIn::init(kInRate, 20, kSender, nullptr);
  // 30 queued, every fifth a silent (DTX-sized) payload: fast play drops it.
  for (int id = 1; id <= 30; ++id) {
    auto payload = id % 5 == 0 ? shared_const_buffer(std::vector<uint8_t>{0x08}) : frames.payload(id);
    in->processReceiveAudioData(payload, frames.ctx(15), static_cast<short>(id), kSender);
  }
  for (int i = 0; i < 4; ++i) in->requestDataOfSize(2 * kFrame, 0);  // frames 1-4
  ASSERT_TRUE(in->getJitterBuffer()->isFastPlay());
  in->requestDataOfSize(2 * kFrame, 0);  // 5 dropped, then 6 (and more, fast play shortens them)
  EXPECT_GE(in->getCurrentPlayingSeqid(), 6);
  EXPECT_EQ(in->getJitterBuffer()->logCodeOf(5), 40);
  EXPECT_EQ(in->getStutterMs(), 0);  // nothing concealed in its place
}

TEST_F(SessionInTest, BrokenDecoderStillDeliversZeros) {
  // 44100 Hz: the wrapper exists but Opus refuses the rate.
  auto in = ZRMAudioSessionIn::init(44100, 20, kSender, nullptr);
  for (int id = 1; id <= 5; ++id) {
    in->processReceiveAudioData(shared_const_buffer(std::vector<uint8_t>(40, 1)), frames.ctx(15),
                                static_cast<short>(id), kSender);
  }
  // Frames, repeats of the last one, then concealment of an empty queue:
  // every request ends, played ones with zeros.
  int played = 0;
  for (int i = 0; i < 12; ++i) {
    auto pcm = in->requestDataOfSize(1764, 0);
    if (pcm.empty()) continue;
    ASSERT_EQ(pcm.size(), 1764u);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b == 0; }));
    ++played;
  }
  EXPECT_GE(played, 6);
  EXPECT_GT(in->getStutterMs(), 0);
}

TEST_F(SessionInTest, VolumeIsReportedEvery200MsOfDecodedAudio) {
  struct Delegate : ZRMAudioSessionInDelegate {
    void reportAudioVolume(int, int64_t uid) override {
      EXPECT_EQ(uid, kSender);
      ++reports;
    }
    int reports = 0;
  };
  auto d = std::make_shared<Delegate>();
  auto in = ZRMAudioSessionIn::init(kInRate, 20, kSender, nullptr);
  in->setDelegate(d);
  feed(*in, 1, 60);
  for (int i = 0; i < 40; ++i) in->requestDataOfSize(2 * kFrame, 0);
  EXPECT_EQ(d->reports, 4);
  EXPECT_GT(in->getOutputVolume(), 1000);
}

}  // namespace
