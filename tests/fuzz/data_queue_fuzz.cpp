// Feeds arbitrary payloads to one data in-queue. The input is a run of
// records: a flags byte (bit 0 unicast, bit 1 rewrite the bytes into a
// well-formed packet header, bit 2 run the NACK check afterwards, bits 3-7
// clock step in ms x 64), one byte of length (0 takes the rest) and that
// many bytes.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/driver/fuzz_packets.h"
#include "zrmsdwan/queue/ZRMDataQueueIn.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

class Sink : public ZRMDataQueueInDelegate {
 public:
  void didReceiveData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t,
                      int64_t) override {
    volatile uint8_t sum = 0;
    for (uint8_t b : payload) sum = static_cast<uint8_t>(sum + b);
    for (uint8_t b : context) sum = static_cast<uint8_t>(sum + b);
  }
  void sendDataNack(const ZRMNackPacket& n, int64_t, bool) override {
    if (n.blockMaps.size() != n.blockCount) std::abort();
  }
};

shared_const_buffer asPacket(const uint8_t* d, size_t n) { return fuzzpackets::raptorPacket(d, n, 32, 6, 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static boost::asio::io_context io;
  ZRMClock::setTestMode(true);
  auto sink = std::make_shared<Sink>();
  auto q = ZRMDataQueueIn::create(nullptr, 9, sink, io);
  size_t off = 0;
  while (off + 2 <= size) {
    const uint8_t flags = data[off];
    size_t n = data[off + 1];
    off += 2;
    if (n == 0 || n > size - off) n = size - off;
    ZRMClock::advance((flags >> 3) * 64);
    const bool unicast = flags & 1;
    q->processDataPayload((flags & 2) ? asPacket(data + off, n) : shared_const_buffer(data + off, n), unicast);
    if (flags & 4) q->checkIfNeedNack();
    if (q->frames(unicast).size() > ZRMDataQueueIn::kMaxFrames + 1) std::abort();
    if (q->missingFrameCount() > ZRMDataQueueIn::kMaxMissingFrames) std::abort();
    off += n;
  }
  // Drop the queue's posted start-up work so the context does not grow.
  q.reset();
  io.restart();
  io.poll();
  return 0;
}
