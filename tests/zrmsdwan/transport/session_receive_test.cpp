// Transport session, receiving side: dispatch by type, foreign datagrams,
// the stream filter, participants, bad input and closing.
#include <gtest/gtest.h>

#include <random>

#include "session_support.h"
#include "support/log_capture.h"
#include "zrmsdwan/queue/ZRMAudioQueueOut.h"
#include "zrmsdwan/queue/ZRMVideoQueueOut.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using stest::kSession;
using stest::umsg;
using stest::audioGroup;
using stest::bytesOf;
using stest::kA;
using stest::kAudioCtx;
using stest::kB;
using stest::kC;
using stest::kDataCtx;
using stest::kVideoCtx;





std::vector<shared_const_buffer> keyFrame(uint16_t seq) {
  ZRMVideoQueueOut out;
  return out.raptorVideoData(bytesOf(300, seq), kVideoCtx, seq, true);
}

class SessionReceive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    ZRMTransportSession::foreignLog().rearm();
    ZRMTransportSession::unknownTypeLog().rearm();
    ZRMTransportSession::queueFloodLog().rearm();
    ZRMTransportSession::unknownSenderLog().rearm();
  }
  void feed(const std::shared_ptr<ZRMUdpMessage>& m) {
    auto copy = m;
    b->session->receivedUmsg(copy);
  }
  void feedAll(uint8_t type, int64_t from, const std::vector<shared_const_buffer>& wire) {
    for (const auto& w : wire) feed(umsg(type, from, 0, w));
  }

  hxtest::TurnRelay relay{7};
  stest::IoThreads io;
  std::unique_ptr<stest::Peer> b = std::make_unique<stest::Peer>(kB, std::vector<std::string>{relay.address()}, io.io);
};

TEST_F(SessionReceive, DispatchTable) {
  struct Case {
    const char* name;
    std::shared_ptr<ZRMUdpMessage> msg;
    const char* log;
    size_t audioQueues;
  };
  const auto group = audioGroup(0);
  const Case cases[] = {
      {"foreign session", umsg(20, kA, 0, group[0], kSession + 1), "receive umsg from session:9002 different from current:9001", 0},
      {"foreign destination", umsg(20, kA, kC, group[0]), "receive umsg with dest:303 != vuid:202", 0},
      {"own destination", umsg(20, kA, kB, group[0]), nullptr, 1},
      {"no destination", umsg(20, kC, 0, group[0]), nullptr, 2},
      {"type 40", umsg(40, kA, 0, group[0]), "received unknown message type:40 from:101", 2},
      {"keep-alive", umsg(0, kA, 0, shared_const_buffer::EMPTY), nullptr, 2},
  };
  for (const auto& c : cases) {
    hxtest::LogCapture log;
    ZRMTransportSession::foreignLog().rearm();
    ZRMTransportSession::unknownTypeLog().rearm();
    feed(c.msg);
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name;
    }
    EXPECT_EQ(b->session->audioQueueCount(), c.audioQueues) << c.name;
  }
  EXPECT_TRUE(hxtest::waitUntil([&] { return b->engines->count(b->engines->audio) == 2; }, 5000));
}

// Video of the stream a sender's queue asks for goes on; any other stream is
// dropped and asks for a layout report. The queue's first packet decides. A
// thumbnail asked of a sender that sends only its main stream leaves that
// stream coming (nothing else would).
TEST_F(SessionReceive, StreamFilter) {
  struct Case {
    uint8_t firstType;  // makes the queue: 30 main, 50 thumbnail
    int requested;      // -1: as made
    uint8_t keyType;    // 31 main, 51 thumbnail
    bool delivered;
  };
  const Case cases[] = {
      {30, -1, 31, true}, {30, -1, 51, false}, {30, 0, 31, false},
      {50, -1, 51, true}, {50, -1, 31, false}, {50, 0, 51, false}, {30, 1, 31, true},
  };
  int64_t sender = 1000;
  for (const auto& c : cases) {
    ++sender;
    b->session->clearReportRequested();
    feed(umsg(c.firstType, sender, 0, keyFrame(1)[0]));
    ASSERT_TRUE(b->session->requestedStreamType(sender).has_value());
    EXPECT_EQ(*b->session->requestedStreamType(sender), c.firstType == 30 ? 10 : 1);
    EXPECT_FALSE(b->session->isReportRequested());
    if (c.requested >= 0) b->session->setRequestedStreamType(sender, c.requested);
    feedAll(c.keyType, sender, keyFrame(5));
    EXPECT_EQ(b->session->isReportRequested(), !c.delivered) << int(c.firstType) << "/" << c.requested << "/" << int(c.keyType);
  }
  // Each sender that got its stream delivers exactly one frame, seq 5.
  ASSERT_TRUE(hxtest::waitUntil([&] { return b->engines->count(b->engines->video) == 3; }, 5000));
  for (const auto& f : b->engines->copy(b->engines->video)) EXPECT_EQ(f.seqid, 5);
}

TEST_F(SessionReceive, ParticipantsLimitNewQueues) {
  hxtest::LogCapture log;
  b->session->setActiveParticipants(stest::participants({kA}));
  feedAll(20, kC, audioGroup(0));
  feedAll(31, kC, keyFrame(1));
  feed(umsg(60, kC, 0, audioGroup(0)[0]));
  EXPECT_EQ(b->session->audioQueueCount() + b->session->videoQueueCount() + b->session->dataQueueCount(), 0u);
  EXPECT_TRUE(log.contains("transport active-participants cannot find audio from :303. size:1."));
  EXPECT_TRUE(log.contains("and all participants:101,"));
  EXPECT_EQ(log.count("cannot find"), 1u) << "sampled: the first audio datagram, none for video and data";

  feedAll(20, kA, audioGroup(0));
  EXPECT_EQ(b->session->audioQueueCount(), 1u);
}

TEST_F(SessionReceive, EmptyParticipantSetPrunesNothing) {
  feed(umsg(20, kA, 0, audioGroup(0)[0]));
  feed(umsg(20, kC, 0, audioGroup(0)[0]));
  feed(umsg(30, kC, 0, keyFrame(1)[0]));
  b->session->setActiveParticipants(stest::participants({}));
  b->session->setActiveParticipants(nullptr);
  EXPECT_EQ(b->session->audioQueueCount(), 2u);
  EXPECT_EQ(b->session->videoQueueCount(), 1u);
  b->session->setActiveParticipants(stest::participants({kA}));
  EXPECT_EQ(b->session->audioQueueCount(), 1u);
  EXPECT_EQ(b->session->videoQueueCount(), 0u);
}

// Forged sender ids without a participant set: at most 64 queues per kind.
TEST_F(SessionReceive, SenderFloodIsBounded) {
  hxtest::LogCapture log;
  const auto w = audioGroup(0)[0];
  for (int64_t s = 1; s <= 500; ++s) {
    feed(umsg(20, s, 0, w));
    feed(umsg(62, s, 0, w));
  }
  EXPECT_EQ(b->session->audioQueueCount(), ZRMTransportSession::kMaxUnknownSenders);
  EXPECT_EQ(b->session->dataQueueCount(), ZRMTransportSession::kMaxUnknownSenders);
  EXPECT_GE(log.count("too many senders without participants"), 1u);
  EXPECT_LE(log.count("too many senders without participants"), 20u) << "sampled";
}

// Garbage of every media type: nothing delivered, nothing crashes.
TEST_F(SessionReceive, GarbagePayloads) {
  std::mt19937 rng(5);
  for (uint8_t type : {20, 30, 31, 32, 33, 50, 51, 52, 53, 60, 61, 62, 63}) {
    for (int i = 0; i < 40; ++i) {
      std::vector<uint8_t> b(rng() % 200);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      feed(umsg(type, kA, 0, shared_const_buffer(std::move(b))));
    }
  }
  // The queues drained what they got: a well-formed frame after the garbage
  // is the only delivery.
  feedAll(20, kA, audioGroup(500));
  ASSERT_TRUE(hxtest::waitUntil([&] { return b->engines->count(b->engines->audio) == 4; }, 5000));
  EXPECT_TRUE(b->engines->copy(b->engines->video).empty());
  EXPECT_TRUE(b->engines->copy(b->engines->data).empty());
}

// After close nothing reaches the engines and the timer does no more work.
TEST_F(SessionReceive, CloseStopsDelivery) {
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (uint16_t g = 0; !stop.load() && g < 5000; ++g) feedAll(20, kA, audioGroup(static_cast<uint16_t>(g * 4)));
  });
  ASSERT_TRUE(hxtest::waitUntil([&] { return b->engines->count(b->engines->audio) > 20; }, 5000));
  b->session->close();
  const size_t atClose = b->engines->count(b->engines->audio);
  const int64_t ticks = b->session->timerTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.store(true);
  feeder.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(b->engines->count(b->engines->audio), atClose);
  EXPECT_LE(b->session->timerTicks(), ticks + 1);
  EXPECT_EQ(b->session->audioQueueCount(), 0u);
  EXPECT_FALSE(b->session->audioDelegate());
  b->session->close();  // twice is harmless
}

// Receive threads that passed the open check while close() ran make no queue
// after it: one made then would stay in the closed session and keep it alive.
TEST_F(SessionReceive, CloseWhileSendersArriveLeavesNoQueue) {
  constexpr int kThreads = 4, kSendersEach = 3000;
  std::vector<int64_t> senders;
  for (int64_t u = 1000; u < 1000 + kThreads * kSendersEach; ++u) senders.push_back(u);
  b->session->setActiveParticipants(stest::participants(senders));
  const auto datagram = audioGroup(0)[0];
  std::atomic<bool> stop{false};
  std::vector<std::thread> feeders;
  for (int t = 0; t < kThreads; ++t) {
    feeders.emplace_back([&, t] {
      // Each datagram from a sender not seen before: every one makes a queue.
      for (int i = 0; !stop.load() && i < kSendersEach; ++i) feed(umsg(20, 1000 + t * kSendersEach + i, 0, datagram));
    });
  }
  const bool busy = hxtest::waitUntil([&] { return b->session->audioQueueCount() > 40; }, 5000);
  b->session->close();
  stop.store(true);
  for (auto& th : feeders) th.join();
  ASSERT_TRUE(busy);
  EXPECT_EQ(b->session->audioQueueCount(), 0u);
}

}  // namespace
