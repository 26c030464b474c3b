// Feeds the FEC decoder packet sets derived from the input: the first bytes
// pick the buffer size, symbol size and repair rate of a real encoding; the
// rest drops, reorders, duplicates and corrupts its packets and adds packets
// parsed from raw input bytes. A set that still holds every original source
// packet untouched must decode to the original buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/fec/ZRMRaptorPacket.h"

namespace {
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint32_t f = 1 + r.u16() % 3000;
  const uint16_t t = static_cast<uint16_t>(1 + r.byte() % 200);
  const int rate = r.byte() % 100;
  std::vector<uint8_t> buf(f);
  for (size_t i = 0; i < f; ++i) buf[i] = static_cast<uint8_t>(i * 131 + f);
  const shared_const_buffer original(std::move(buf));
  const auto packets = ZRMRaptor::encode(original, t, rate);
  if (packets.empty()) return 0;

  std::vector<std::shared_ptr<ZRMRaptorPacket>> set;
  size_t sourcesKept = 0, sourcesTotal = 0;
  bool sourceTouched = false;
  for (const auto& p : packets) {
    const uint8_t op = r.byte();
    const bool source = p->isSourceSymbol();
    sourcesTotal += source ? 1 : 0;
    switch (op % 8) {
      case 0:  // drop
        break;
      case 1: {  // corrupt a header field
        auto q = std::make_shared<ZRMRaptorPacket>(*p);
        switch (r.byte() % 5) {
          case 0: q->transferLength = r.u16() * 256u + r.byte(); break;
          case 1: q->symbolSize = r.u16(); break;
          case 2: q->blockCount = r.byte(); break;
          case 3: q->sbn = r.byte(); break;
          default: q->esi = r.u16(); break;
        }
        set.push_back(q);
        sourceTouched = true;  // a changed tag can shadow any source
        break;
      }
      case 2: {  // corrupt the symbol (possibly to another length)
        std::vector<uint8_t> d(p->data.begin(), p->data.end());
        d.resize(r.byte() % 4 == 0 ? r.byte() : d.size());
        if (!d.empty()) d[r.byte() % d.size()] ^= 0x5A;
        auto q = std::make_shared<ZRMRaptorPacket>(*p);
        q->data = shared_const_buffer(std::move(d));
        set.push_back(q);
        sourceTouched |= source;
        break;
      }
      case 3:  // duplicate
        set.push_back(p);
        set.push_back(p);
        sourcesKept += source ? 1 : 0;
        break;
      case 4:  // null entry
        set.push_back(nullptr);
        set.push_back(p);
        sourcesKept += source ? 1 : 0;
        break;
      default:
        set.push_back(p);
        sourcesKept += source ? 1 : 0;
        break;
    }
  }
  // Packets parsed from whatever input remains.
  while (r.n > 0) {
    const size_t len = r.byte();
    const size_t take = len < r.n ? len : r.n;
    auto q = ZRMRaptorPacket::initWithData(shared_const_buffer(r.p, take));
    r.p += take;
    r.n -= take;
    if (q) {
      set.push_back(q);
      sourceTouched = true;  // may carry any tag
    }
  }
  // Reorder deterministically.
  for (size_t i = 1; i < set.size(); i += 3) std::swap(set[i - 1], set[i]);

  const shared_const_buffer out = ZRMRaptor::decode(set);
  // A decoded buffer has the length its packets describe: the original's,
  // or that of a corrupted header shared by enough packets to decode on
  // their own (a single packet of a one-symbol buffer is such a set).
  if (!out.empty()) {
    bool described = false;
    for (const auto& p : set) described = described || (p && p->transferLength == out.size());
    if (!described) std::abort();
  }
  if (!sourceTouched && sourcesKept == sourcesTotal && !set.empty() && set[0] && out != original) {
    // Every source arrived untouched and the first packet names the buffer.
    std::abort();
  }
  return 0;
}
