// Feeds arbitrary payloads to one audio in-queue. The input is a run of
// records: one byte of length (0 takes the rest) and that many bytes. Each
// fourth record is rewritten into a well-formed packet header around its
// bytes so that the group and slot code is reached, not only the parser.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/driver/fuzz_packets.h"
#include "zrmsdwan/queue/ZRMAudioQueueIn.h"

namespace {

class CheckingSink : public ZRMAudioQueueInDelegate {
 public:
  void didReceiveAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, int16_t,
                           int64_t) override {
    if (context.size() != 1 && context.size() != 3) std::abort();
    if (payload.size() > 4095) std::abort();
    volatile uint8_t sum = 0;
    for (uint8_t b : payload) sum = static_cast<uint8_t>(sum + b);
  }
};

shared_const_buffer asPacket(const uint8_t* d, size_t n) { return fuzzpackets::raptorPacket(d, n, 16, 20, 5, true); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static boost::asio::io_context io;
  auto sink = std::make_shared<CheckingSink>();
  auto q = std::make_shared<ZRMAudioQueueIn>(nullptr, 7, sink, io);
  size_t off = 0;
  int record = 0;
  while (off < size) {
    size_t n = data[off++];
    if (n == 0 || n > size - off) n = size - off;
    const shared_const_buffer payload =
        (++record % 4 == 0) ? asPacket(data + off, n) : shared_const_buffer(data + off, n);
    q->processAudioPayload(payload);
    off += n;
  }
  if (q->groupCount() > ZRMAudioQueueIn::kMaxGroups) std::abort();
  for (const auto& g : q->groups())
    if (g->packets.size() > ZRMAudioGroup::kMaxSymbols) std::abort();
  return 0;
}
