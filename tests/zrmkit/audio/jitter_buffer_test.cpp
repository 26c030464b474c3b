#include "zrmkit/audio/ZRMJitterBuffer.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <random>
#include <set>

#include "support/clock_seam.h"
#include "zrmkit/callquality/ZRMCallQuality.h"

namespace {

std::shared_ptr<ZRMBufferFrame> frame(uint16_t id, size_t payloadBytes = 40) {
  auto f = std::make_shared<ZRMBufferFrame>();
  f->seqid = id;
  f->payload = shared_const_buffer(std::vector<uint8_t>(payloadBytes, 0x55));
  f->context = std::make_shared<ZRMAudioFrameContext>();
  return f;
}

void putRange(ZRMJitterBuffer& jb, int from, int to) {
  for (int id = from; id <= to; ++id) jb.putFrame(frame(static_cast<uint16_t>(id)));
}

uint16_t idOf(const std::shared_ptr<ZRMBufferFrame>& f) { return f ? f->seqid : 0xFFFF; }

// A buffer that has played 7, 8 and 9 and is empty.
void playedUpTo9(ZRMJitterBuffer& jb) {
  putRange(jb, 7, 9);
  for (int id = 7; id <= 9; ++id) ASSERT_EQ(idOf(jb.getFrame()), id);
}

TEST(JitterBuffer, PlayStartsAtHalfTheTarget) {
  ZRMJitterBuffer jb;
  jb.putFrame(frame(1));
  jb.putFrame(frame(2));
  EXPECT_TRUE(jb.isFilling());
  EXPECT_EQ(jb.getFrame(), nullptr);
  jb.putFrame(frame(3));
  EXPECT_FALSE(jb.isFilling());
  EXPECT_EQ(idOf(jb.getFrame()), 1);
}

TEST(JitterBuffer, OneMissingFrameIsTakenFromTheNextFramesFec) {
  ZRMJitterBuffer jb;
  playedUpTo9(jb);
  jb.putFrame(frame(12));
  jb.putFrame(frame(10));
  EXPECT_EQ(idOf(jb.getFrame()), 10);
  auto f = jb.getFrame();
  ASSERT_EQ(idOf(f), 12);
  EXPECT_EQ(f->useFec, 1);
  EXPECT_EQ(jb.logCodeOf(11), 10);
}

TEST(JitterBuffer, LongerGapRepeatsTwiceThenConcealsThenUsesFec) {
  ZRMJitterBuffer jb;
  playedUpTo9(jb);
  jb.putFrame(frame(14));
  auto r1 = jb.getFrame();
  auto r2 = jb.getFrame();
  EXPECT_EQ(idOf(r1), 9);
  EXPECT_EQ(idOf(r2), 9);
  EXPECT_EQ(jb.getFrame(), nullptr);
  auto f = jb.getFrame();
  ASSERT_EQ(idOf(f), 14);
  EXPECT_EQ(f->useFec, 1);
  EXPECT_EQ(jb.logCodeOf(10), 30);
  EXPECT_EQ(jb.logCodeOf(11), 30);
  EXPECT_EQ(jb.logCodeOf(12), 20);
  EXPECT_EQ(jb.logCodeOf(13), 10);
  EXPECT_EQ(jb.renderLog(), "111rrnf");
}

// A frame played after a single loss carries useFec. When it is handed out
// again (a gap of 3..10, or an empty queue), its FEC half belongs to a slot
// already filled: decoding it again would insert one stale frame more.
TEST(JitterBuffer, RepeatedFrameDoesNotDecodeItsFecAgain) {
  struct Case {
    const char* name;
    int next;  // id queued after 12 was played; 0 = none (queue runs dry)
    int code;  // log code of slot 13
  };
  for (const Case& c : {Case{"gap of four", 16, 30}, Case{"empty queue", 0, 50}}) {
    SCOPED_TRACE(c.name);
    ZRMJitterBuffer jb;
    playedUpTo9(jb);
    jb.putFrame(frame(10));
    jb.putFrame(frame(12));
    ASSERT_EQ(idOf(jb.getFrame()), 10);
    auto played = jb.getFrame();
    ASSERT_EQ(idOf(played), 12);
    ASSERT_EQ(played->useFec, 1);
    if (c.next) jb.putFrame(frame(static_cast<uint16_t>(c.next)));
    auto again = jb.getFrame();
    ASSERT_EQ(idOf(again), 12);
    EXPECT_EQ(again->useFec, 0);
    EXPECT_EQ(jb.logCodeOf(c.next ? 13 : 12), c.code);
  }
}

TEST(JitterBuffer, LateAndDuplicateFrames) {
  ZRMJitterBuffer jb;
  putRange(jb, 5, 7);
  jb.putFrame(frame(7));  // duplicate while queued
  EXPECT_EQ(jb.queueSize(), 3u);
  jb.getFrame();
  jb.getFrame();
  jb.getFrame();  // 7 played
  jb.putFrame(frame(5));
  EXPECT_EQ(jb.logCodeOf(5), 1);  // was played: stays
  jb.putFrame(frame(7));
  EXPECT_EQ(jb.queueSize(), 0u);

  ZRMJitterBuffer late;
  putRange(late, 6, 8);  // ref 5
  late.putFrame(frame(11));
  for (int i = 0; i < 3; ++i) late.getFrame();  // 6, 7, 8 played
  late.getFrame();                              // 9 repeated (r)
  late.putFrame(frame(9));
  EXPECT_EQ(late.logCodeOf(9), 31);  // "R": arrived after its repeat
  late.putFrame(frame(3));
  EXPECT_EQ(late.logCodeOf(3), -7);  // 3 - 9 - 1: 9 was the last id filled
}

TEST(JitterBuffer, ArrivingTwoAfterPlayLogsHowLate) {
  ZRMJitterBuffer jb;
  putRange(jb, 6, 8);
  for (int i = 0; i < 2; ++i) jb.getFrame();  // 6, 7
  jb.putFrame(frame(5));
  EXPECT_EQ(jb.logCodeOf(5), -3);
  EXPECT_EQ(jb.renderLog().substr(0, 1), "O");
}

TEST(JitterBuffer, OverfullQueuePlaysFastAndDropsSilentFrames) {
  ZRMJitterBuffer jb;
  for (int id = 1; id <= 30; ++id) jb.putFrame(frame(static_cast<uint16_t>(id), id == 5 || id == 7 ? 2 : 40));
  ASSERT_EQ(jb.queueSize(), 30u);
  auto f1 = jb.getFrame();
  EXPECT_TRUE(jb.isFastPlay());
  EXPECT_EQ(f1->fastPlayLevel, 1);
  EXPECT_EQ(jb.logCodeOf(1), 3);
  std::map<int, std::shared_ptr<ZRMBufferFrame>> got;
  for (int i = 0; i < 6; ++i) {
    auto f = jb.getFrame();
    got[f->seqid] = f;
  }
  EXPECT_EQ(got[5]->drop, 1);
  EXPECT_EQ(jb.logCodeOf(5), 40);
  EXPECT_EQ(got[7]->drop, 0);  // silent, but 7 is not a multiple of 5 at level 1
  EXPECT_EQ(got[7]->fastPlayLevel, 1);
}

TEST(JitterBuffer, EmptyRequestsGrowTheTarget) {
  ZRMJitterBuffer jb;
  putRange(jb, 1, 3);
  for (int i = 0; i < 3; ++i) jb.getFrame();
  EXPECT_EQ(idOf(jb.getFrame()), 3);  // repeated while empty ("1-")
  EXPECT_EQ(idOf(jb.getFrame()), 3);
  EXPECT_EQ(jb.getFrame(), nullptr);  // third empty: grow, nothing more to repeat
  EXPECT_EQ(jb.getTargetLength(), 7);
  EXPECT_TRUE(jb.isFilling());
  EXPECT_EQ(jb.logCodeOf(3), 60);

  putRange(jb, 4, 6);  // 7 / 2 = 3 frames start play
  ASSERT_FALSE(jb.isFilling());
  for (int i = 0; i < 6; ++i) jb.getFrame();
  EXPECT_EQ(jb.getTargetLength(), 9);  // second growth in the period adds 2
}

TEST(JitterBuffer, LongFillingResetsTheTarget) {
  ZRMJitterBuffer jb;
  putRange(jb, 1, 3);
  for (int i = 0; i < 6; ++i) jb.getFrame();
  ASSERT_EQ(jb.getTargetLength(), 7);
  for (int i = 0; i < 100; ++i) jb.getFrame();
  EXPECT_EQ(jb.getTargetLength(), 7);
  jb.getFrame();
  EXPECT_EQ(jb.getTargetLength(), 6);
}

TEST(JitterBuffer, TimerShrinksTheTargetWhenFramesAlwaysWaited) {
  hxtest::ScopedTestClock clock;
  ZRMJitterBuffer jb;
  putRange(jb, 1, 3);
  for (int i = 0; i < 6; ++i) jb.getFrame();
  putRange(jb, 4, 6);
  for (int i = 0; i < 6; ++i) jb.getFrame();
  ASSERT_EQ(jb.getTargetLength(), 9);
  jb.timerAction();  // new period
  putRange(jb, 7, 16);
  for (int i = 0; i < 4; ++i) jb.getFrame();  // at least 6 ready at every request
  clock.advance(5000);
  jb.putFrame(frame(17));  // the period is over: timer step
  EXPECT_EQ(jb.getTargetLength(), 8);
  EXPECT_TRUE(jb.isFastPlay());
}

TEST(JitterBuffer, VideoExtraIsCappedAndDecays) {
  ZRMJitterBuffer jb;
  jb.setExtraForVideoDelay(25);
  EXPECT_EQ(jb.getVideoExtra(), 20);
  jb.setExtraForVideoDelay(5);
  EXPECT_EQ(jb.getVideoExtra(), 20);
  jb.setExtraForVideoDelay(-1);
  EXPECT_EQ(jb.getVideoExtra(), 20);
  for (int i = 0; i < 5; ++i) jb.timerAction();
  EXPECT_EQ(jb.getVideoExtra(), 15);
}

TEST(JitterBuffer, ModesSetLimits) {
  // Mode 2: empty threshold 5.
  ZRMJitterBuffer jb;
  jb.setMode(2);
  jb.setMode(9);  // ignored
  putRange(jb, 1, 3);
  for (int i = 0; i < 3; ++i) jb.getFrame();
  for (int i = 0; i < 4; ++i) jb.getFrame();
  EXPECT_FALSE(jb.isFilling());
  jb.getFrame();
  EXPECT_TRUE(jb.isFilling());
}

// Across the 16-bit wrap the id 0 is a real id: a late copy of 65535 after 0
// was played is dropped, and play continues with 1 and 2.
TEST(JitterBuffer, WrapThroughZeroNeverStalls) {
  ZRMJitterBuffer jb;
  putRange(jb, 65532, 65534);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) order.push_back(idOf(jb.getFrame()));
  for (uint16_t id : {uint16_t(65535), uint16_t(0)}) {
    jb.putFrame(frame(id));
    order.push_back(idOf(jb.getFrame()));
  }
  jb.putFrame(frame(65535));  // late duplicate
  jb.putFrame(frame(1));
  order.push_back(idOf(jb.getFrame()));
  jb.putFrame(frame(2));
  order.push_back(idOf(jb.getFrame()));
  EXPECT_EQ(order, (std::vector<int>{65532, 65533, 65534, 65535, 0, 1, 2}));
  EXPECT_EQ(jb.queueSize(), 0u);
}

TEST(JitterBuffer, OverflowDropsTheOldestTwenty) {
  ZRMJitterBuffer jb;
  for (int id = 0; id < 1000; ++id) jb.putFrame(frame(static_cast<uint16_t>(1000 + id)));
  EXPECT_LE(jb.queueSize(), 200u);
  EXPECT_GE(jb.queueSize(), 180u);
}

// Random reorder, loss and duplicates: every id is handed out at most once
// as a new frame, ids come out in order, and the queue stays bounded.
TEST(JitterBuffer, RandomNetworkKeepsOrderAndUniqueness) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    ZRMJitterBuffer jb;
    std::vector<uint16_t> pending;
    uint16_t next = static_cast<uint16_t>(rng());
    std::set<uint16_t> handed;
    std::shared_ptr<ZRMBufferFrame> last;
    int64_t lastId = -1;
    uint16_t lastOut = 0;
    bool any = false;
    for (int step = 0; step < 5000; ++step) {
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
        if (rng() % 10 != 0) pending.push_back(next);  // 10 % loss
        if (rng() % 20 == 0) pending.push_back(next);  // duplicates
        ++next;
      }
      std::shuffle(pending.begin(), pending.end(), rng);
      while (pending.size() > 3 || (!pending.empty() && rng() % 2)) {
        jb.putFrame(frame(pending.back()));
        pending.pop_back();
      }
      auto f = jb.getFrame();
      ASSERT_LE(jb.queueSize(), 200u);
      if (!f || f == last) continue;
      last = f;
      ASSERT_TRUE(handed.insert(f->seqid).second) << "seed " << seed << " id " << f->seqid;
      if (any) {
        ASSERT_TRUE(ZRMJitterBuffer::isBefore(lastOut, f->seqid)) << lastOut << " then " << f->seqid;
      }
      lastOut = f->seqid;
      any = true;
      lastId = f->seqid;
      if (handed.size() > 30000) handed.clear();
    }
    EXPECT_NE(lastId, -1);
  }
}

TEST(JitterBuffer, DestructorReportsThePlayLog) {
  ZRMDispatch::sharedInst.init(2);
  auto cq = std::make_shared<ZRMCallQuality>();
  cq->setSessionId(5);
  {
    ZRMJitterBuffer jb(42, cq);
    putRange(jb, 1, 4);
    for (int i = 0; i < 4; ++i) jb.getFrame();
  }
  std::promise<std::string> logs;
  ZRMDispatch::sharedInst.asyncOnQueue(cq->queue, [&] { logs.set_value(nlohmann::json(cq->frameLogs).dump()); });
  auto fut = logs.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(fut.get(), R"([{"audio":[{"log":"111","uid":"42"}],"session_id":5}])");
}

}  // namespace
