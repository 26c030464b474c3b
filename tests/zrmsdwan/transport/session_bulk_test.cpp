// Large data frames sent back to back (a board's packs of up to half a
// megabyte each) through a loopback turn relay whose receiving side holds a
// bounded buffer: every frame reaches the other side whole and in order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "session_support.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using stest::kA;
using stest::kB;
using stest::kDataCtx;

shared_const_buffer bulkBytes(size_t n, uint32_t tag) {
  std::vector<uint8_t> b(n);
  uint32_t x = tag * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return shared_const_buffer(std::move(b));
}

// The kernel's count of datagrams dropped on full UDP receive buffers (for
// the failure message only; other programs on the machine add to it).
long long udpRcvbufErrors() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header)) {
    if (header.rfind("Udp:", 0) != 0 || !std::getline(in, values)) continue;
    std::istringstream h(header), v(values);
    for (std::string name, value; h >> name && v >> value;)
      if (name == "RcvbufErrors") return std::stoll(value);
  }
  return -1;
}

struct BulkCase {
  const char* name;
  bool unicast;
  int frames;
  size_t bytes;
  int gapMs;    // between two frames (the data engine spaces unicast frames by 100 ms)
  double drop;  // random losses on top of the full buffer's
};

// B's side of the relay holds 64 datagrams and reads 6 a millisecond (about
// 6.6 MB/s, above the sender's pace): a frame of half a megabyte is over 700
// datagrams with its repair packets.
constexpr int kBufferDatagrams = 64;
constexpr double kDrainPerMs = 6;

class SessionBulk : public ::testing::TestWithParam<BulkCase> {};

TEST_P(SessionBulk, EveryFrameArrivesWhole) {
  const BulkCase& c = GetParam();
  ZRMDispatch::sharedInst.init(2);
  hxtest::TurnRelay relay(89);
  stest::IoThreads io;
  stest::Peer a(kA, {relay.address()}, io.io);
  stest::Peer b(kB, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered());
  ASSERT_TRUE(b.registered());
  hxtest::LoopbackRelay::Faults faults;
  faults.drop = c.drop;
  faults.fromType = 20;
  faults.buffer = kBufferDatagrams;
  faults.drainPerMs = kDrainPerMs;
  relay.relay().setFaults(faults);

  const long long overflowBefore = udpRcvbufErrors();
  for (int i = 0; i < c.frames; ++i) {
    const auto seq = static_cast<uint16_t>(i + 1);
    if (c.unicast) {
      a.session->sendUnicastData(bulkBytes(c.bytes, seq), kDataCtx, seq, kB);
    } else {
      a.session->sendData(bulkBytes(c.bytes, seq), kDataCtx, seq);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
  }
  const bool all = hxtest::waitUntil(
      [&] { return b.engines->count(b.engines->data) >= static_cast<size_t>(c.frames); }, 60000);
  const auto got = b.engines->copy(b.engines->data);
  const auto stats = relay.relay().stats();
  ASSERT_TRUE(all) << got.size() << " of " << c.frames << " frames arrived; the relay forwarded " << stats.sent
                   << " datagrams and lost " << stats.overflowed << " to the full buffer; UDP receive-buffer drops "
                   << "meanwhile: " << udpRcvbufErrors() - overflowBefore;
  ASSERT_EQ(got.size(), static_cast<size_t>(c.frames));
  for (int i = 0; i < c.frames; ++i) {
    const auto seq = static_cast<uint16_t>(i + 1);
    EXPECT_EQ(got[i].seqid, static_cast<int16_t>(seq));
    EXPECT_EQ(got[i].from, kA);
    const shared_const_buffer want = bulkBytes(c.bytes, seq);
    EXPECT_TRUE(got[i].payload == std::vector<uint8_t>(want.begin(), want.end())) << "frame " << seq << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(BackToBack, SessionBulk,
                         ::testing::Values(BulkCase{"Broadcast8x512KiB", false, 8, 512u << 10, 0, 0},
                                           BulkCase{"Unicast8x512KiB", true, 8, 512u << 10, 100, 0},
                                           BulkCase{"BroadcastLossy4x512KiB", false, 4, 512u << 10, 0, 0.05}),
                         [](const ::testing::TestParamInfo<BulkCase>& i) { return std::string(i.param.name); });

}  // namespace
