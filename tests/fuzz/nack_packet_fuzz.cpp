// Parses arbitrary bytes as a NACK, checks the round trip of well-formed ones
// and runs the resend selection over a fixed two-block frame.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/fec/ZRMRaptor.h"

namespace {
const std::vector<std::shared_ptr<ZRMRaptorPacket>>& framePackets() {
  static const auto packets = [] {
    std::vector<uint8_t> b(45 * 8);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    return ZRMRaptor::encode(shared_const_buffer(std::move(b)), 8, 90);
  }();
  return packets;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const shared_const_buffer in(data, size);
  ZRMNackPacket n = ZRMNackPacket::packetWithData(in);
  if (n.blockCount != n.blockMaps.size()) std::abort();
  if (n.blockCount > 0 && n.toData() != in) std::abort();
  const auto& frame = framePackets();
  const auto sel = n.selectResend(frame);
  if (sel.size() > frame.size()) std::abort();
  return 0;
}
