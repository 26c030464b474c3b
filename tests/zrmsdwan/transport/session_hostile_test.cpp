// Transport sessions under hostile senders and heavy loss: datagrams forged
// from an unrelated endpoint or in the local user's name, floods of bad
// datagrams and what they log, and two receivers that lose independently
// while the sender's uplink loses too.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "session_support.h"
#include "support/log_capture.h"
#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/queue/ZRMAudioQueueOut.h"
#include "zrmsdwan/queue/ZRMDataQueueOut.h"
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





shared_const_buffer nackOf(uint16_t seq, uint8_t tries) {
  ZRMNackPacket n;
  n.seqid = seq;
  n.tries = tries;
  return n.toData();
}

class SessionHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    ASSERT_TRUE(a->registered());
    ASSERT_TRUE(b->registered());
    // Registration makes both known to the relay.
    ASSERT_TRUE(hxtest::waitUntil([&] { return relay.relay().members(kSession).size() == 2; }, 5000));
  }
  boost::asio::ip::udp::endpoint endpointOf(int64_t uid) {
    return relay.relay().members(kSession).at(static_cast<uint64_t>(uid));
  }
  size_t atRelay(uint8_t type) const { return relay.receivedOfType(type).size(); }

  hxtest::TurnRelay relay{21};
  stest::IoThreads io;
  std::unique_ptr<stest::Peer> a = std::make_unique<stest::Peer>(kA, std::vector<std::string>{relay.address()}, io.io);
  std::unique_ptr<stest::Peer> b = std::make_unique<stest::Peer>(kB, std::vector<std::string>{relay.address()}, io.io);
  // An unrelated local UDP socket that forges datagrams.
  hxtest::LoopbackRelay stranger{22, hxtest::LoopbackRelay::Routing::Echo};
};

// Datagrams from an endpoint that is neither a relay nor a confirmed direct
// path are dropped whatever member they name; the honest sender's datagrams
// of the same kinds still arrive.
TEST_F(SessionHostile, ForeignEndpointIsNotBelieved) {
  ZRMVideoQueueOut video;
  ZRMDataQueueOut data;
  const auto key = video.raptorVideoData(bytesOf(1500, 1), kVideoCtx, 1, true);
  const auto frame = data.raptorData(bytesOf(300, 2), kDataCtx, 1, true, kB);
  struct Case {
    const char* name;
    uint8_t type;
    std::vector<shared_const_buffer> wire;
  };
  const Case cases[] = {
      {"audio", 20, audioGroup(100)},
      {"key frame", 31, key},
      {"unicast data at the next seq", 62, frame},
      {"video NACK", 32, {nackOf(1, 1)}},
      {"unicast data NACK", 63, {nackOf(1, 1)}},
  };
  for (const auto& c : cases) {
    const uint64_t dropped = ZRMUdpSocket::foreignMediaLog.count();
    for (const auto& w : c.wire) {
      ZRMUdpMessage m(c.type, kA, kSession, kB, w);
      m.tid = 0;  // as if through relay 0
      stranger.send(m, endpointOf(kB));
    }
    ASSERT_TRUE(hxtest::waitUntil(
        [&] { return ZRMUdpSocket::foreignMediaLog.count() >= dropped + c.wire.size(); }, 5000))
        << c.name;
  }
  EXPECT_EQ(b->session->audioQueueCount(), 0u);
  EXPECT_EQ(b->session->videoQueueCount(), 0u);
  EXPECT_EQ(b->session->dataQueueCount(), 0u);
  EXPECT_EQ(atRelay(31) + atRelay(62), 0u) << "B answered no NACK";

  // The member itself, through the relay.
  for (uint16_t s = 0; s < 4; ++s) a->session->sendAudioData(bytesOf(40, 7 + s), kAudioCtx, 7 + s);  // one group
  a->session->sendVideoData(bytesOf(1500, 1), kVideoCtx, 1, true, 0);
  a->session->sendUnicastData(bytesOf(300, 2), kDataCtx, 1, kB);
  EXPECT_TRUE(hxtest::waitUntil(
      [&] {
        return b->engines->count(b->engines->audio) > 0 && b->engines->count(b->engines->video) == 1 &&
               b->engines->count(b->engines->data) == 1;
      },
      10000));
}

// A NACK in the local user's own name is dropped: answered, it would bring
// the user's own frames back to it.
TEST_F(SessionHostile, OwnUidIsNeverASender) {
  a->session->sendUnicastData(bytesOf(300, 3), kDataCtx, 5, kB);
  a->session->sendVideoData(bytesOf(1500, 1), kVideoCtx, 9, true, 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return atRelay(62) >= 2 && atRelay(31) >= 2; }, 5000));
  ASSERT_TRUE(hxtest::waitUntil([&] { return b->engines->count(b->engines->data) == 1; }, 5000));
  const size_t unicast = atRelay(62);
  const size_t keyPackets = atRelay(31);
  const uint64_t own = ZRMTransportSession::ownSenderLog().count();
  for (uint8_t type : {uint8_t{63}, uint8_t{32}, uint8_t{20}}) {
    auto m = umsg(type, kA, kA, type == 20 ? audioGroup(1)[0] : nackOf(type == 63 ? 5 : 9, 1));
    a->session->receivedUmsg(m);
  }
  EXPECT_EQ(ZRMTransportSession::ownSenderLog().count(), own + 3);
  EXPECT_EQ(a->session->audioQueueCount(), 0u);
  // The real addressee's NACK is answered, so the check above is no silence.
  auto real = umsg(63, kB, kA, nackOf(5, 1));
  a->session->receivedUmsg(real);
  EXPECT_TRUE(hxtest::waitUntil([&] { return atRelay(62) > unicast; }, 5000));
  EXPECT_EQ(atRelay(31), keyPackets);
  EXPECT_EQ(a->engines->count(a->engines->data), 0u);
}

// Floods of bad datagrams from random senders write about one line in 50,
// not one or two per datagram.
TEST_F(SessionHostile, FloodsAreLoggedSampled) {
  b->session->setActiveParticipants(stest::participants({kA, kB}));
  hxtest::LogCapture log;
  std::mt19937 rng(5);
  constexpr int kFlood = 2000;
  const auto group = audioGroup(1);
  for (int i = 0; i < kFlood; ++i) {
    const int64_t sender = 1000 + static_cast<int64_t>(rng() % 100000);
    auto audio = umsg(20, sender, 0, group[0]);
    b->session->receivedUmsg(audio);
    auto dataNack = umsg(63, sender, kB, nackOf(static_cast<uint16_t>(rng()), 1));
    b->session->receivedUmsg(dataNack);
    auto videoNack = umsg(32, sender, kB, nackOf(static_cast<uint16_t>(rng()), 1));
    b->session->receivedUmsg(videoNack);
  }
  const size_t bound = kFlood / 50 + 1;
  EXPECT_LE(log.count("cannot find audio"), bound);
  EXPECT_LE(log.count("and all participants"), bound);
  EXPECT_LE(log.count("", "ZRMDataQueueOut::processDataNack"), bound);
  EXPECT_LE(log.count("", "ZRMVideoQueueOut::processNack"), bound);
  EXPECT_GE(log.count("cannot find audio"), 1u) << "sampled, not silenced";
}

// ---------------------------------------------------------------------------
// Heavy loss: one sender, two receivers that lose independently, and loss on
// the sender's uplink. Every broadcast and unicast data frame arrives,
// nothing twice, video in order; at 20 % every video frame is repaired (no
// key frame is asked for). At 40 % a receiver may still fall back to a key
// frame on a busy machine (the sender here does not send one), so there
// video is only checked for order.

struct LossCase {
  double loss;
  uint32_t seed;
  bool everyVideoFrame;
};

class SessionLoss : public ::testing::TestWithParam<LossCase> {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
};

TEST_P(SessionLoss, TwoReceiversGetEverything) {
  const LossCase lc = GetParam();
  hxtest::TurnRelay relay(lc.seed);
  stest::IoThreads io;
  stest::Peer a(kA, {relay.address()}, io.io);
  stest::Peer b(kB, {relay.address()}, io.io);
  stest::Peer c(kC, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered() && b.registered() && c.registered());
  ASSERT_TRUE(hxtest::waitUntil([&] { return relay.relay().members(kSession).size() == 3; }, 5000));
  // Half of the loss on the uplink (lost for both), the rest per receiver.
  hxtest::LoopbackRelay::Faults f;
  f.fromType = 20;
  f.dropIn = 1 - std::sqrt(1 - lc.loss);
  f.drop = f.dropIn;
  relay.relay().setFaults(f);

  constexpr int kFrames = 40;
  constexpr int kData = 20;
  std::map<uint16_t, size_t> videoSizes;
  for (int i = 0; i < kFrames; ++i) {
    const uint16_t seq = static_cast<uint16_t>(1 + i);
    videoSizes[seq] = 600 + (i * 997) % 5000;
    a.session->sendVideoData(bytesOf(videoSizes[seq], seq), kVideoCtx, seq, i == 0, 0);
    if (i < kData) {
      a.session->sendData(bytesOf(200 + i * 13, 500 + i), kDataCtx, static_cast<uint16_t>(1 + i));
      // One unicast numbering for both addressees.
      a.session->sendUnicastData(bytesOf(150 + i, 900 + i), kDataCtx, static_cast<uint16_t>(1 + 2 * i), kB);
      a.session->sendUnicastData(bytesOf(160 + i, 700 + i), kDataCtx, static_cast<uint16_t>(2 + 2 * i), kC);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  auto done = [&](stest::Peer& p) {
    return p.engines->count(p.engines->video) >= kFrames && p.engines->count(p.engines->data) >= 2 * kData;
  };
  // A frame whose NACKs or answers are lost again and again is asked for
  // ten times over about 67 s (the wait doubling from 0.2 s to 14 s): at
  // 40 % loss the eighth try, at about 40 s, is seen now and then.
  hxtest::waitUntil([&] { return done(b) && done(c); }, 90000);

  for (auto* p : {&b, &c}) {
    SCOPED_TRACE(p->uid);
    const auto video = p->engines->copy(p->engines->video);
    std::vector<uint16_t> seqs;
    for (const auto& v : video) {
      seqs.push_back(static_cast<uint16_t>(v.seqid));
      EXPECT_EQ(v.payload.size(), videoSizes[static_cast<uint16_t>(v.seqid)]);
    }
    std::vector<uint16_t> want;
    for (int i = 0; i < kFrames; ++i) want.push_back(static_cast<uint16_t>(1 + i));
    if (lc.everyVideoFrame) {
      EXPECT_EQ(seqs, want) << "every frame, in order, once";
    } else {
      for (size_t i = 1; i < seqs.size(); ++i) {
        EXPECT_LT(seqs[i - 1], seqs[i]) << "in order, once";
      }
    }
    std::map<uint16_t, int> broadcast, unicast;
    for (const auto& d : p->engines->copy(p->engines->data)) {
      // Broadcast frames are 200 bytes and more, unicast frames less.
      (d.payload.size() >= 200 ? broadcast : unicast)[static_cast<uint16_t>(d.seqid)] += 1;
    }
    auto listed = [](const std::map<uint16_t, int>& m) {
      std::string t;
      for (const auto& [s, n] : m) t += std::to_string(s) + " ";
      return t;
    };
    EXPECT_EQ(broadcast.size(), static_cast<size_t>(kData)) << listed(broadcast);
    EXPECT_EQ(unicast.size(), static_cast<size_t>(kData)) << listed(unicast);
    for (const auto& [s, n] : broadcast) EXPECT_EQ(n, 1) << "broadcast " << s;
    for (const auto& [s, n] : unicast) {
      EXPECT_EQ(n, 1) << "unicast " << s;
      EXPECT_EQ(s % 2, p->uid == kB ? 1 : 0) << "only its own unicast frames";
    }
  }
  std::lock_guard<std::mutex> g(a.engines->m);
  if (lc.everyVideoFrame) {
    EXPECT_TRUE(a.engines->keyRequests.empty()) << "a receiver stalled and asked for a key frame";
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, SessionLoss, ::testing::Values(LossCase{0.2, 31, true}, LossCase{0.4, 41, false}),
                         [](const ::testing::TestParamInfo<LossCase>& i) {
                           return std::to_string(static_cast<int>(i.param.loss * 100)) + "Percent";
                         });

}  // namespace

// The relay returns what it saw of the sender's uplink: the sender's metrics
// measure the loss and raise the repair rate with it.
struct UplinkCase {
  double loss;
  int lowest;   // percent the sender may measure
  int highest;
};

class SessionUplinkLoss : public ::testing::TestWithParam<UplinkCase> {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
};

TEST_P(SessionUplinkLoss, RelayReportsReachTheSendersMetrics) {
  const UplinkCase uc = GetParam();
  hxtest::TurnRelay relay(77);
  stest::IoThreads io;
  stest::Peer a(kA, {relay.address()}, io.io);
  stest::Peer b(kB, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered() && b.registered());
  hxtest::LoopbackRelay::Faults f;
  f.fromType = 20;
  f.dropIn = uc.loss;
  relay.relay().setFaults(f);
  // Two seconds of audio, one frame per 20 ms.
  for (uint16_t seq = 0; seq < 100; ++seq) {
    a.session->sendAudioData(bytesOf(60, seq), kAudioCtx, seq);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(hxtest::waitUntil([&] { return a.session->recentLossUp() != -1; }, 3000)) << "no loss report arrived";
  EXPECT_GT(relay.relay().stats().lossReports, 0u);
  const int measured = a.session->recentLossUp();
  EXPECT_GE(measured, uc.lowest);
  EXPECT_LE(measured, uc.highest);
}

INSTANTIATE_TEST_SUITE_P(Reports, SessionUplinkLoss,
                         ::testing::Values(UplinkCase{0, 0, 5}, UplinkCase{0.3, 18, 45}),
                         [](const ::testing::TestParamInfo<UplinkCase>& i) {
                           return std::to_string(static_cast<int>(i.param.loss * 100)) + "Percent";
                         });
