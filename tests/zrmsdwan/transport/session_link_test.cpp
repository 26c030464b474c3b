// Two sessions through a loopback turn relay that loses 5 % of what it
// forwards: audio, main and thumbnail video, broadcast and unicast data reach
// the other side's engines; repair traffic shows on the wire.
#include <gtest/gtest.h>

#include <map>

#include "session_support.h"
#include "support/clock_seam.h"
#include "zrmsdwan/fec/ZRMRaptorPacket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using stest::kA;
using stest::kB;

shared_const_buffer linkBytes(size_t n, uint32_t tag) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(tag * 13 + i);
  return shared_const_buffer(std::move(b));
}
std::vector<uint8_t> vec(const shared_const_buffer& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

const shared_const_buffer kLinkAudioCtx(std::vector<uint8_t>{0x90, 0, 3});
using stest::kDataCtx;
using stest::kVideoCtx;

TEST(SessionLink, TwoSessionsOverALossyRelay) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::TurnRelay relay(2026);
  stest::IoThreads io;
  stest::Peer a(kA, {relay.address()}, io.io);
  stest::Peer b(kB, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered());
  ASSERT_TRUE(b.registered());
  hxtest::LoopbackRelay::Faults faults;
  faults.drop = 0.05;
  relay.relay().setFaults(faults);

  constexpr int kAudioFrames = 200, kVideoFrames = 90, kDataFrames = 60, kUnicastFrames = 30;
  size_t keyRequestsSeenByA = 0, keyRequestsSeenByB = 0;
  for (int i = 0; i < kAudioFrames; ++i) {
    const auto n = static_cast<uint16_t>(i);
    a.session->sendAudioData(linkBytes(60, n), kLinkAudioCtx, n);
    if (i < kVideoFrames) {
      // A sends the main stream, B the thumbnail stream; a key frame every
      // 30 frames and whenever the receiver asked for one.
      const size_t ra = a.engines->copy(a.engines->video).size() * 0 + [&] {
        std::lock_guard<std::mutex> g(a.engines->m);
        return a.engines->keyRequests.size();
      }();
      const size_t rb = [&] {
        std::lock_guard<std::mutex> g(b.engines->m);
        return b.engines->keyRequests.size();
      }();
      const bool keyA = i % 30 == 0 || ra > keyRequestsSeenByA;
      const bool keyB = i % 30 == 0 || rb > keyRequestsSeenByB;
      keyRequestsSeenByA = ra;
      keyRequestsSeenByB = rb;
      a.session->sendVideoData(linkBytes(2500, n), kVideoCtx, n, keyA, 0);
      b.session->sendVideoData(linkBytes(700, n + 1000), kVideoCtx, n, keyB, 1);
    }
    if (i < kDataFrames) a.session->sendData(linkBytes(300, n + 2000), kDataCtx, n);
    if (i < kUnicastFrames) a.session->sendUnicastData(linkBytes(200, n + 3000), kDataCtx, n, kB);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Broadcast data is reliable: every frame, once, in order.
  ASSERT_TRUE(hxtest::waitUntil([&] { return b.engines->count(b.engines->data) >= kDataFrames + kUnicastFrames * 9 / 10; },
                                20000));
  std::vector<int> broadcast, unicast;
  for (const auto& f : b.engines->copy(b.engines->data)) {
    EXPECT_EQ(f.from, kA);
    const bool isUnicast = f.payload.size() == 200;
    const auto n = static_cast<uint16_t>(f.seqid);
    EXPECT_EQ(f.payload, vec(linkBytes(isUnicast ? 200 : 300, n + (isUnicast ? 3000 : 2000))));
    (isUnicast ? unicast : broadcast).push_back(f.seqid);
  }
  std::vector<int> want(kDataFrames);
  for (int i = 0; i < kDataFrames; ++i) want[i] = i;
  EXPECT_EQ(broadcast, want);
  // Unicast frames come in order as far as they are complete; one the queue
  // passed over (lost whole, or late on a busy machine) still comes once its
  // repair arrives, after younger ones. Each comes once.
  std::map<int, int> unicastSeen;
  for (int seqid : unicast) EXPECT_EQ(++unicastSeen[seqid], 1) << seqid;

  // Audio by FEC alone; each frame at most once with its own bytes.
  EXPECT_TRUE(hxtest::waitUntil([&] { return b.engines->count(b.engines->audio) >= kAudioFrames * 9 / 10; }, 30000));
  std::map<int, int> audioSeen;
  for (const auto& f : b.engines->copy(b.engines->audio)) {
    EXPECT_EQ(++audioSeen[f.seqid], 1) << f.seqid;
    EXPECT_EQ(f.payload, vec(linkBytes(60, static_cast<uint16_t>(f.seqid))));
  }

  // Video in order on both streams, most frames through.
  EXPECT_TRUE(hxtest::waitUntil([&] { return b.engines->count(b.engines->video) >= kVideoFrames * 8 / 10; }, 30000));
  EXPECT_TRUE(hxtest::waitUntil([&] { return a.engines->count(a.engines->video) >= kVideoFrames * 8 / 10; }, 30000));
  for (auto* side : {&a, &b}) {
    const auto got = side->engines->copy(side->engines->video);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].seqid, got[i].seqid);
    for (const auto& f : got) {
      const size_t size = side == &b ? 2500 : 700;
      EXPECT_EQ(f.payload, vec(linkBytes(size, static_cast<uint16_t>(f.seqid + (side == &b ? 0 : 1000)))));
    }
  }

  EXPECT_GT(relay.receivedOfType(53).size(), 0u) << "A asks B for the thumbnail stream's key frame";

  // At 40 % loss FEC alone is not enough: NACKs repair the broadcast frames,
  // and the late copies of the last one cover a lost tail. One frame in the
  // middle loses every packet until B has asked for it again, so at least
  // that one comes back by a NACK however the random losses fall.
  constexpr auto lostFrame = static_cast<uint16_t>(kDataFrames + 10);
  auto nacked = std::make_shared<std::atomic<bool>>(false);
  relay.relay().onType(61, [nacked](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received&) {
    *nacked = true;
    return false;
  });
  relay.relay().onType(60, [nacked](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received& d) {
    if (nacked->load()) return false;
    auto p = ZRMRaptorPacket::initWithData(d.message->payload);
    return p && p->seqid == lostFrame;
  });
  faults.drop = 0.4;
  relay.relay().setFaults(faults);
  const size_t dataBefore = b.engines->count(b.engines->data);
  for (int i = kDataFrames; i < kDataFrames + 20; ++i) {
    a.session->sendData(linkBytes(300, static_cast<uint16_t>(i + 2000)), kDataCtx, static_cast<uint16_t>(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(hxtest::waitUntil([&] { return b.engines->count(b.engines->data) == dataBefore + 20; }, 30000));
  const auto all = b.engines->copy(b.engines->data);
  for (size_t i = dataBefore; i < all.size(); ++i) EXPECT_EQ(all[i].seqid, static_cast<int>(kDataFrames + i - dataBefore));
  EXPECT_GT(relay.receivedOfType(61).size(), 0u) << "broadcast data NACKs";
}

// Without traffic from anyone for 15 s the session timer sends a keep-alive.
TEST(SessionLink, KeepAliveAfterSilence) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::TurnRelay relay(9);
  stest::IoThreads io;
  hxtest::ScopedTestClock clock;
  stest::Peer a(kA, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered());
  auto fromA = [&] {
    size_t n = 0;
    for (const auto& m : relay.receivedOfType(0)) n += m->from == static_cast<uint64_t>(kA) && m->payload.empty();
    return n;
  };
  const size_t before = fromA();
  clock.advance(16000);
  EXPECT_TRUE(hxtest::waitUntil([&] { return fromA() > before; }, 5000));
}

}  // namespace
