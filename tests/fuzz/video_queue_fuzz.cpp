// Feeds arbitrary payloads to one video in-queue. The input is a run of
// records: a flags byte (bit 0 key frame, bit 1 thumbnail, bit 2 rewrite the
// bytes into a well-formed packet header, bits 3-7 clock step in ms x 16),
// one byte of length (0 takes the rest) and that many bytes.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/driver/fuzz_packets.h"
#include "zrmsdwan/queue/ZRMVideoQueueIn.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

class Sink : public ZRMVideoQueueInDelegate {
 public:
  bool didReceiveVideoData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t,
                           int64_t) override {
    if (context.empty()) std::abort();
    volatile uint8_t sum = 0;
    for (uint8_t b : payload) sum = static_cast<uint8_t>(sum + b);
    for (uint8_t b : context) sum = static_cast<uint8_t>(sum + b);
    return payload.size() % 7 != 3;
  }
  void sendVideoNack(const ZRMNackPacket& n, int64_t, bool) override {
    if (n.blockMaps.size() != n.blockCount) std::abort();
  }
  void askForIFrameFrom(int64_t, bool) override {}
};

shared_const_buffer asPacket(const uint8_t* d, size_t n) { return fuzzpackets::raptorPacket(d, n, 24, 8, 3); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static boost::asio::io_context io;
  ZRMClock::setTestMode(true);
  auto sink = std::make_shared<Sink>();
  auto q = std::make_shared<ZRMVideoQueueIn>(nullptr, 9, sink, io);
  size_t off = 0;
  while (off + 2 <= size) {
    const uint8_t flags = data[off];
    size_t n = data[off + 1];
    off += 2;
    if (n == 0 || n > size - off) n = size - off;
    ZRMClock::advance((flags >> 3) * 16);
    const shared_const_buffer payload = (flags & 4) ? asPacket(data + off, n) : shared_const_buffer(data + off, n);
    q->processVideoPayload(payload, flags & 1, (flags & 2) != 0);
    if (q->frames().size() > ZRMVideoQueueIn::kMaxFrames + 1) std::abort();
    off += n;
  }
  return 0;
}
