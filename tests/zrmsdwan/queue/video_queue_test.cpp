// Video queues: symbol sizes and repair answers on the sending side; stream
// filter, key-frame wait, ordering, early key frames, hygiene and NACKs on the
// receiving side. Times run on the clock seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "queue_test_support.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/random_seam.h"
#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/queue/ZRMVideoQueueIn.h"
#include "zrmsdwan/queue/ZRMVideoQueueOut.h"

namespace {

using qtest::buf;
using qtest::Bytes;
using qtest::bytes;
using qtest::frame;

constexpr int64_t kVideoSender = 77;
const shared_const_buffer kVideoCtx = buf({1, 2, 3, 4, 5, 6});

// ---------------------------------------------------------------------------
// Sending

TEST(VideoQueueOut, SymbolSizeFollowsFrameSize) {
  struct Case {
    size_t n;  // framed bytes: 2 + context + payload
    uint16_t symbolSize;
    size_t sourceSymbols;
  };
  const Case cases[] = {{300, 100, 3}, {419, 140, 3}, {420, 105, 4}, {2000, 500, 4}, {10000, 1000, 10}, {10001, 1001, 10}};
  for (const auto& c : cases) {
    ZRMVideoQueueOut out;
    const auto wire = out.raptorVideoData(frame(c.n - 8, 1), kVideoCtx, 9, false);
    ASSERT_FALSE(wire.empty()) << c.n;
    const auto p = ZRMRaptorPacket::initWithData(wire[0]);
    EXPECT_EQ(p->symbolSize, c.symbolSize) << c.n;
    EXPECT_EQ(p->transferLength, c.n);
    EXPECT_EQ(p->seqid, 9);
    EXPECT_EQ(wire.size(), c.sourceSymbols + ZRMRaptor::repairSymbolCount(static_cast<uint32_t>(c.sourceSymbols), 0))
        << c.n;
  }
}

TEST(VideoQueueOut, EmptyContextThrows) {
  ZRMVideoQueueOut out;
  try {
    out.raptorVideoData(frame(100, 1), shared_const_buffer::EMPTY, 1, true);
    FAIL() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "bad video frame: context size == 0");
  }
}

ZRMNackPacket nackFor(uint16_t seq, uint8_t tries, std::vector<uint64_t> maps = {}) {
  ZRMNackPacket n;
  n.seqid = seq;
  n.tries = tries;
  n.blockMaps = std::move(maps);
  n.blockCount = static_cast<uint8_t>(n.blockMaps.size());
  return n;
}

// Asks the store with the sampled line of a refusal armed, so that a test
// sees it.
std::vector<shared_const_buffer> answer(ZRMVideoQueueOut& out, const ZRMNackPacket& n, bool& key, int64_t from) {
  ZRMVideoQueueOut::refusedNackLog.rearm();
  return out.processNack(n, key, from);
}

TEST(VideoQueueOut, NackSendsWhatTheMapMisses) {
  hxtest::ScopedTestClock clock;
  ZRMVideoQueueOut out;
  const auto wire = out.raptorVideoData(frame(200, 1), kVideoCtx, 40, true);
  ASSERT_EQ(wire.size(), 5u);
  bool key = false;
  const auto again = out.processNack(nackFor(40, 1, {0b11101}), key, 5);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], wire[1]);
  EXPECT_TRUE(key);
}

// Each receiver gets a bounded number of answers per frame (more for a key
// frame), each only after the pacing window of the one before and within
// 2.5 s of it.
TEST(VideoQueueOut, AnswersArePacedAndCounted) {
  for (bool key : {false, true}) {
    hxtest::ScopedTestClock clock;
    hxtest::LogCapture log;
    ZRMVideoQueueOut out;
    out.raptorVideoData(frame(200, 1), kVideoCtx, 3, key);
    int answered = 0;
    for (int i = 0; i < 12; ++i) {
      clock.advance(400);
      bool k = false;
      answered += answer(out, nackFor(3, 1), k, 5).empty() ? 0 : 1;
    }
    EXPECT_EQ(answered, key ? ZRMVideoQueueOut::kAnswersKeyFrame : ZRMVideoQueueOut::kAnswersPFrame);
    EXPECT_TRUE(log.contains("tries>2")) << key;
  }
}

TEST(VideoQueueOut, SecondNackWithinTheWindowAndLateNacks) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  ZRMVideoQueueOut out;
  out.raptorVideoData(frame(200, 1), kVideoCtx, 3, false);
  out.raptorVideoData(frame(200, 2), kVideoCtx, 4, false);
  bool k = false;
  EXPECT_FALSE(answer(out, nackFor(3, 1), k, 5).empty());
  clock.advance(20);
  const size_t logs = log.records().size();
  EXPECT_TRUE(answer(out, nackFor(3, 2), k, 5).empty());
  EXPECT_EQ(log.records().size(), logs) << "ignored without a log";
  clock.advance(2600 - 20);
  EXPECT_TRUE(answer(out, nackFor(3, 2), k, 5).empty());
  EXPECT_TRUE(answer(out, nackFor(4, 1), k, 5).empty()) << "2.6 s after its only sending";
  EXPECT_EQ(log.count("time>2.5s"), 2u);
}

// Every receiver that lost a frame is answered on its own budget: the answer
// to one does not use up or delay the answer to another.
TEST(VideoQueueOut, EachReceiverIsAnsweredOnItsOwn) {
  hxtest::ScopedTestClock clock;
  ZRMVideoQueueOut out;
  out.raptorVideoData(frame(200, 1), kVideoCtx, 3, false);
  bool k = false;
  EXPECT_FALSE(out.processNack(nackFor(3, 2), k, 5).empty());
  EXPECT_FALSE(out.processNack(nackFor(3, 2), k, 6).empty()) << "the same bytes from another receiver";
  EXPECT_TRUE(out.processNack(nackFor(3, 3), k, 5).empty()) << "paced per receiver";
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    clock.advance(400);
    answered += out.processNack(nackFor(3, static_cast<uint8_t>(3 + i)), k, 6).empty() ? 0 : 1;
  }
  EXPECT_EQ(answered, ZRMVideoQueueOut::kAnswersPFrame - 1) << "the P-frame budget in all";
  for (int64_t r = 100; r < 100 + static_cast<int64_t>(ZRMVideoQueueOut::kMaxAskers); ++r)
    out.processNack(nackFor(3, 2), k, r);
  EXPECT_TRUE(out.processNack(nackFor(3, 2), k, 999).empty()) << "receivers per frame are bounded";
}

TEST(VideoQueueOut, OnlyTheLast120FramesAreAnswerable) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  ZRMVideoQueueOut out;
  for (uint16_t s = 0; s < 121; ++s) out.raptorVideoData(frame(100, s), kVideoCtx, static_cast<uint16_t>(65500 + s), false);
  bool k = false;
  EXPECT_TRUE(answer(out, nackFor(65500, 1), k, 5).empty());
  EXPECT_TRUE(log.contains("seqid:65500 from:5"));
  EXPECT_FALSE(answer(out, nackFor(65501, 1), k, 5).empty());
}

// ---------------------------------------------------------------------------
// Receiving

class VideoIn : public ::testing::Test {
 protected:
  // Serialized packets of a 200-byte frame: 3 source and 2 repair symbols.
  std::vector<shared_const_buffer> packets(uint16_t seq, bool key) {
    return out.raptorVideoData(frame(200, seq), kVideoCtx, seq, key);
  }
  void feed(uint16_t seq, bool key, std::vector<int> which, bool thumb = false) {
    const auto p = packets(seq, key);
    for (int i : which) q->processVideoPayload(p[i], key, thumb);
  }
  void feedWhole(uint16_t seq, bool key, bool thumb = false) { feed(seq, key, {0, 1, 2}, thumb); }
  // Starts the stream at key frame seq and forgets what that produced.
  void start(uint16_t seq) {
    feedWhole(seq, true);
    ASSERT_EQ(sink->seqids(), std::vector<uint16_t>{seq});
    sink->got.clear();
    sink->keyRequests.clear();
  }

  hxtest::ScopedTestClock clock;
  boost::asio::io_context io;
  std::shared_ptr<qtest::VideoSink> sink = std::make_shared<qtest::VideoSink>();
  std::shared_ptr<ZRMVideoQueueIn> q = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, sink, io);
  ZRMVideoQueueOut out;
};

// The stream a queue takes: the main one unless the thumbnail is asked for
// and the sender sends one; a thumbnail asked of a sender that sends none (or
// none for 2 s) leaves its main stream taken rather than the video lost.
// (The clock runs: the cases keep clear of the 2 s edge.)
TEST_F(VideoIn, StreamFilterOnTheQueue) {
  struct Case {
    int32_t type;
    int thumbSentMsAgo;  // -1: the sender sent no thumbnail
    bool thumb;
    bool passes;
  };
  const Case cases[] = {
      {10, -1, false, true}, {10, -1, true, false}, {1, -1, true, true},  {1, 0, false, false},
      {1, 1000, false, false}, {1, 3000, false, true}, {1, -1, false, true}, {0, -1, false, true},
  };
  for (const auto& c : cases) {
    auto s = std::make_shared<qtest::VideoSink>();
    auto queue = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, s, io);
    queue->setRequestedStreamType(c.type);
    if (c.thumbSentMsAgo >= 0) {
      queue->processVideoPayload(packets(1, true)[0], true, true);
      clock.advance(c.thumbSentMsAgo);
    }
    const auto p = packets(5, true);
    for (int i = 0; i < 3; ++i) queue->processVideoPayload(p[i], true, c.thumb);
    EXPECT_EQ(s->seqids() == std::vector<uint16_t>{5}, c.passes)
        << c.type << " thumb " << c.thumb << " thumb sent " << c.thumbSentMsAgo << " ms ago";
    EXPECT_EQ(queue->takesThumb(), c.type == 1 && (c.thumb || (c.thumbSentMsAgo >= 0 && c.thumbSentMsAgo < 2000)));
  }
}

TEST_F(VideoIn, PFramesWaitForAKeyFrameWithThrottledRequests) {
  feedWhole(1, false);
  clock.advance(100);
  feedWhole(2, false);
  EXPECT_TRUE(sink->got.empty());
  EXPECT_EQ(sink->keyRequests.size(), 1u);
  clock.advance(401);
  feed(3, false, {0});
  EXPECT_EQ(sink->keyRequests.size(), 2u) << "more than 500 ms after the first";
  feedWhole(4, true);
  feedWhole(5, false);
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{4, 5}));
  EXPECT_EQ(sink->got[0].context, bytes(kVideoCtx));
  EXPECT_EQ(sink->got[0].payload, bytes(frame(200, 4)));
  EXPECT_FALSE(q->isWaitingForIFrame());
}

TEST_F(VideoIn, FramesAreDeliveredInOrder) {
  start(100);
  feedWhole(102, false);
  feed(101, false, {0, 4});
  EXPECT_TRUE(sink->got.empty());
  feed(101, false, {3});
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{101, 102}));
}

// A frame whose NACKs are spent, the last unanswered, is later than play-out
// can use: it is given up with what depends on it, and a key frame is asked
// for at once instead of after seconds more of waiting.
TEST_F(VideoIn, LateFrameIsGivenUpForAKeyFrame) {
  struct Case {
    const char* name;
    int steps;  // of 120 ms, each bringing the next frame, before the repair
    bool repaired;
  };
  const Case cases[] = {{"repaired in time", 2, true}, {"NACKs spent", 18, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, sink, io);
    start(100);
    feed(101, false, {0});
    for (int i = 0; i < c.steps; ++i) {
      clock.advance(120);
      feedWhole(static_cast<uint16_t>(102 + i), false);
    }
    feed(101, false, {1, 2});
    const auto got = sink->seqids();
    const bool has101 = std::find(got.begin(), got.end(), 101) != got.end();
    EXPECT_EQ(has101, c.repaired);
    if (c.repaired) {
      EXPECT_EQ(got.size(), static_cast<size_t>(c.steps + 1));
      EXPECT_TRUE(sink->keyRequests.empty());
    } else {
      EXPECT_FALSE(sink->keyRequests.empty()) << "a key frame asked for";
    }
    sink->got.clear();
    sink->keyRequests.clear();
  }
}

// Six incomplete frames before a complete key frame: it goes at once and the
// older frames are given up. With two incomplete ones, gap 6 and 8 frames
// queued, the key frame waits for its turn.
TEST_F(VideoIn, EarlyKeyFrame) {
  start(100);
  for (uint16_t s = 101; s <= 106; ++s) feed(s, false, {0});
  feedWhole(107, true);
  EXPECT_EQ(sink->seqids(), std::vector<uint16_t>{107});
  EXPECT_TRUE(q->frames().empty());
  EXPECT_EQ(q->lastSeqid(), 107);

  sink->got.clear();
  feed(108, false, {0});
  feed(109, false, {0});
  for (uint16_t s = 110; s <= 112; ++s) feedWhole(s, false);
  feed(113, true, {0, 1});
  feedWhole(114, false);
  feedWhole(115, false);
  feed(113, true, {2});
  EXPECT_TRUE(sink->got.empty()) << "the key frame waits";
  EXPECT_EQ(q->frames().size(), 8u);
  feed(108, false, {1, 2});
  feed(109, false, {1, 2});
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{108, 109, 110, 111, 112, 113, 114, 115}));
}

// 61 queued frames: cleared down to the first key frame, or to one frame
// with a key-frame request when there is none.
TEST_F(VideoIn, ClearingAtSixtyOneFrames) {
  for (bool withKey : {true, false}) {
    auto s = std::make_shared<qtest::VideoSink>();
    q = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, s, io);
    sink = s;
    start(100);
    for (uint16_t seq = 102; seq < 102 + 60; ++seq) feed(seq, withKey && seq == 140, {0});
    clock.advance(600);
    s->keyRequests.clear();
    feed(162, false, {0});
    if (withKey) {
      ASSERT_FALSE(q->frames().empty());
      EXPECT_EQ(q->frames().front()->seqid, 140);
      EXPECT_EQ(q->lastSeqid(), 139);
      EXPECT_FALSE(q->isWaitingForIFrame());
    } else {
      EXPECT_LE(q->frames().size(), 1u);
      EXPECT_TRUE(q->isWaitingForIFrame());
      EXPECT_EQ(s->keyRequests.size(), 1u);
    }
  }
}

TEST_F(VideoIn, OutdatedPackets) {
  struct Case {
    const char* name;
    int back;
    int64_t silenceMs;
    bool sampled;
    bool waits;
  };
  const Case cases[] = {
      {"5 back", 5, 6000, true, false},
      {"200 back after 6 s, sampled", 200, 6000, true, true},
      {"200 back after 6 s, not sampled", 200, 6000, false, false},
      {"200 back after 4 s", 200, 4000, true, false},
  };
  for (const auto& c : cases) {
    hxtest::ScopedRandomSeed seed(1);
    hxtest::LogCapture log;
    auto s = std::make_shared<qtest::VideoSink>();
    q = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, s, io);
    sink = s;
    start(300);
    clock.advance(c.silenceMs);
    log.clear();
    qtest::forceNextSample(50, c.sampled);
    feed(static_cast<uint16_t>(300 - c.back), false, {0});
    EXPECT_EQ(q->isWaitingForIFrame(), c.waits) << c.name;
    EXPECT_EQ(log.contains("drop outdated video packet"), c.back > 9 && c.sampled) << c.name;
    EXPECT_TRUE(q->frames().empty()) << c.name;
  }
}

TEST_F(VideoIn, ContextLengthZeroIsNeverDelivered) {
  hxtest::LogCapture log;
  std::vector<uint8_t> b(7002, 0xee);
  b[0] = 0;
  b[1] = 0;
  auto pkts = ZRMRaptor::encode(shared_const_buffer(std::move(b)), 1000, 0);
  for (const auto& p : pkts) {
    p->seqid = 9;
    ZRMVideoQueueIn::peerLog.rearm();
    q->processVideoPayload(p->toData(), true, false);
  }
  EXPECT_TRUE(sink->got.empty());
  // The first error record with its continuation records.
  std::string text;
  int heads = 0;
  for (const auto& r : log.records()) {
    if (r.text.find("video context ==0") != std::string::npos) {
      if (++heads > 1) break;
      text = r.text;
    } else if (heads == 1 && r.text.rfind("(.LOG.CONT.)", 0) == 0) {
      text += r.text.substr(12);
    }
  }
  const size_t at = text.find("hex:");
  ASSERT_NE(at, std::string::npos);
  std::string hex = text.substr(at + 4);
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  EXPECT_EQ(hex.size(), 2u * 6144) << "at most 6144 bytes in hexadecimal";
  EXPECT_EQ(hex.substr(0, 6), "0000ee");
}

// A context length beyond the frame: logged, never read past, not delivered,
// whether the key frame comes in order or ahead of its turn.
TEST_F(VideoIn, ContextLongerThanTheFrame) {
  auto badKeyFrame = [](uint16_t seq) {
    std::vector<uint8_t> b(300, 0x11);
    b[0] = 0x01;  // 300 > 298 bytes left
    b[1] = 0x2c;
    auto pkts = ZRMRaptor::encode(shared_const_buffer(std::move(b)), 100, 0);
    std::vector<shared_const_buffer> wire;
    for (const auto& p : pkts) {
      p->seqid = seq;
      wire.push_back(p->toData());
    }
    return wire;
  };
  for (bool early : {false, true}) {
    hxtest::LogCapture log;
    auto s = std::make_shared<qtest::VideoSink>();
    q = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, s, io);
    sink = s;
    uint16_t seq = 50;
    if (early) {
      start(40);
      for (uint16_t i = 41; i <= 46; ++i) feed(i, false, {0});
      seq = 47;
    }
    for (const auto& w : badKeyFrame(seq)) {
      ZRMVideoQueueIn::peerLog.rearm();
      q->processVideoPayload(w, true, false);
    }
    EXPECT_TRUE(s->got.empty()) << early;
    EXPECT_TRUE(log.contains("video contextLen error:300")) << early;
  }
}

TEST_F(VideoIn, RefusedFrameRestartsFromAKeyFrame) {
  start(10);
  sink->accept = false;
  feedWhole(11, false);
  EXPECT_EQ(sink->seqids(), std::vector<uint16_t>{11});
  EXPECT_TRUE(q->isWaitingForIFrame());
  EXPECT_EQ(sink->keyRequests.size(), 1u);
  sink->accept = true;
  feedWhole(12, false);
  EXPECT_EQ(sink->got.size(), 1u);
}

TEST_F(VideoIn, StreamTypeChanges) {
  start(10);
  q->setRequestedStreamType(1);
  EXPECT_EQ(sink->keyRequests, std::vector<bool>{true}) << "at once, not throttled";
  EXPECT_TRUE(q->isWaitingForIFrame());
  q->setRequestedStreamType(0);
  q->setRequestedStreamType(0);
  EXPECT_EQ(sink->keyRequests.size(), 1u);

  auto s = std::make_shared<qtest::VideoSink>();
  q = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, s, io);
  sink = s;
  start(10);
  q->setRequestedStreamType(10);
  EXPECT_FALSE(q->isWaitingForIFrame()) << "same type, recent packets";
  clock.advance(5001);
  q->setRequestedStreamType(10);
  EXPECT_TRUE(q->isWaitingForIFrame()) << "same type after 5 s of silence";
}

// An incomplete frame two or more places behind the packet just received is
// NACKed with its maps, paced by min(max(rtt, 40), 100) + 50 x tries, at
// most 6 times; a frame missing in front of the head gets one NACK without
// maps per 100 ms.
TEST_F(VideoIn, Nacks) {
  start(100);
  feed(101, false, {0, 2});
  clock.advance(40);
  feedWhole(102, false);
  feedWhole(103, false);
  feed(104, false, {0});
  ASSERT_EQ(sink->nacks.size(), 1u);
  EXPECT_EQ(sink->nacks[0].seqid, 101);
  EXPECT_EQ(sink->nacks[0].tries, 1);
  EXPECT_EQ(sink->nacks[0].maps, std::vector<uint64_t>{0b101});
  for (int i = 0; i < 20; ++i) {
    clock.advance(120);
    feed(104, false, {1});  // duplicates end early: no check
    feed(static_cast<uint16_t>(105 + i), false, {0});
  }
  std::vector<int> tries;
  for (const auto& n : sink->nacks)
    if (n.seqid == 101) tries.push_back(n.tries);
  EXPECT_EQ(tries, (std::vector<int>{1, 2, 3, 4, 5, 6}));

  auto s = std::make_shared<qtest::VideoSink>();
  q = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, s, io);
  sink = s;
  start(200);
  for (uint16_t seq = 202; seq <= 205; ++seq) feedWhole(seq, false);
  ASSERT_FALSE(s->nacks.empty());
  EXPECT_EQ(s->nacks[0].seqid, 201);
  EXPECT_EQ(s->nacks[0].tries, 2);
  EXPECT_TRUE(s->nacks[0].maps.empty());
  EXPECT_EQ(s->nacks.size(), 1u) << "once per 100 ms";
  clock.advance(101);
  feedWhole(206, false);
  ASSERT_EQ(s->nacks.size(), 2u);
  EXPECT_EQ(s->nacks[1].tries, 3) << "a repeat is told from a copy of the first";
}

// Two frames lost whole in front of the head: each is asked for, and each
// attempt counts its tries, up to the limit.
TEST_F(VideoIn, GapNacksCoverEveryMissingFrameAndCountTries) {
  start(200);
  for (uint16_t seq = 203; seq <= 206; ++seq) feedWhole(seq, false);
  for (int i = 0; i < 12; ++i) {
    clock.advance(101);
    feedWhole(static_cast<uint16_t>(207 + i), false);
  }
  std::map<uint16_t, std::vector<int>> tries;
  for (const auto& n : sink->nacks) {
    EXPECT_TRUE(n.maps.empty());
    tries[n.seqid].push_back(n.tries);
  }
  const std::vector<int> want = {2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(tries[201], want);
  EXPECT_EQ(tries[202], want);
  EXPECT_EQ(tries.size(), 2u);
}

// The sender falls quiet with frames waiting: the last incomplete frame and
// a frame lost whole in front of a complete one are asked for all the same.
TEST_F(VideoIn, QuietSenderStillGetsItsFramesNacked) {
  struct Case {
    const char* name;
    std::function<void()> lose;
    uint16_t nacked;
    bool withMaps;
  };
  const Case cases[] = {
      {"last frame incomplete", [this] { feed(101, false, {0}); }, 101, true},
      {"frame lost whole before the last", [this] { feedWhole(102, false); }, 101, false},
  };
  for (const auto& c : cases) {
    sink = std::make_shared<qtest::VideoSink>();
    q = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, sink, io);
    start(100);
    c.lose();
    EXPECT_TRUE(sink->nacks.empty()) << c.name;
    clock.advance(ZRMVideoQueueIn::kQuietCheckMs + 10);
    io.restart();
    for (int i = 0; i < 200 && sink->nacks.empty(); ++i) io.run_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(sink->nacks.empty()) << c.name;
    EXPECT_EQ(sink->nacks[0].seqid, c.nacked) << c.name;
    EXPECT_EQ(sink->nacks[0].maps.empty(), !c.withMaps) << c.name;
    // Answered: the frame and what waited behind it go out, and the timer
    // stops asking.
    feedWhole(101, false);
    EXPECT_EQ(sink->seqids().back(), c.withMaps ? 101 : 102) << c.name;
    const size_t asked = sink->nacks.size();
    clock.advance(1000);
    io.restart();
    io.run_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sink->nacks.size(), asked) << c.name;
  }
}

// What the queued frames hold is bounded in bytes: a flood of frames that
// claim the largest size drops the largest frames instead of growing.
TEST_F(VideoIn, HeldBytesStayBounded) {
  ZRMClock::freeze(true);  // however long the flood takes, no frame grows old
  start(100);
  for (uint16_t seq = 101; seq < 140; ++seq) {
    for (uint16_t esi = 0; esi < 32; ++esi) {
      ZRMRaptorPacket p;
      p.seqid = seq;
      p.transferLength = ZRMVideoFrame::kMaxTransferLength;
      p.symbolSize = 1024;
      p.blockCount = 128;
      p.sbn = static_cast<uint8_t>(esi);
      p.esi = 0;
      p.data = qtest::frame(1024, esi);
      for (uint16_t e = 0; e < 32; ++e) {
        p.esi = e;
        q->processVideoPayload(p.toData(), false, false);
      }
    }
    ASSERT_LE(q->heldBytes(), ZRMVideoQueueIn::kMaxHeldBytes);
  }
  EXPECT_GT(q->heldBytes(), ZRMVideoQueueIn::kMaxHeldBytes / 2);
}

}  // namespace

namespace {

// Sender and receiver over a seeded 10 % loss link, NACK answers and key
// frames on request included: frames come in order with their own bytes, and
// the repair path does its part.
TEST(VideoLink, LossyLinkWithRepair) {
  for (bool thumb : {false, true}) {
    hxtest::ScopedTestClock clock;
    boost::asio::io_context io;
    auto sink = std::make_shared<qtest::VideoSink>();
    auto in = std::make_shared<ZRMVideoQueueIn>(nullptr, kVideoSender, sink, io);
    if (thumb) in->setRequestedStreamType(ZRMVideoQueueIn::kStreamThumb);
    ZRMVideoQueueOut out;
    qtest::LossyLink link(0.1, thumb ? 7 : 8);
    std::map<uint16_t, size_t> sizes;
    bool keyWanted = true;
    size_t answers = 0;
    size_t handledNacks = 0;
    size_t handledRequests = 0;
    for (uint16_t seq = 1; seq <= 600; ++seq) {
      clock.advance(33);
      const bool key = keyWanted || seq % 60 == 0;
      keyWanted = false;
      sizes[seq] = 200 + (seq * 389u) % 2800;
      for (const auto& w : out.raptorVideoData(frame(sizes[seq], seq), kVideoCtx, seq, key))
        if (link.passes()) in->processVideoPayload(w, key, thumb);
      // What the receiver asked for travels back after the frame.
      while (handledNacks < sink->nacks.size()) {
        const auto n = sink->nacks[handledNacks++];
        ZRMNackPacket nack;
        nack.seqid = n.seqid;
        nack.tries = n.tries;
        nack.blockMaps = n.maps;
        nack.blockCount = static_cast<uint8_t>(n.maps.size());
        bool wasKey = false;
        for (const auto& w : out.processNack(nack, wasKey, kVideoSender)) {
          ++answers;
          if (link.passes()) in->processVideoPayload(w, wasKey, thumb);
        }
      }
      if (handledRequests < sink->keyRequests.size()) {
        handledRequests = sink->keyRequests.size();
        keyWanted = true;
      }
    }
    const auto got = sink->seqids();
    ASSERT_GT(got.size(), 480u) << thumb;
    for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "in order";
    for (const auto& d : sink->got) ASSERT_EQ(d.payload, bytes(frame(sizes[d.seqid], d.seqid)));
    EXPECT_GT(answers, 0u);
  }
}

}  // namespace
