// Parses arbitrary bytes as an FEC packet; a packet that parses must
// serialize back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "zrmsdwan/fec/ZRMRaptorPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const shared_const_buffer in(data, size);
  auto p = ZRMRaptorPacket::initWithData(in);
  if (!p) return 0;
  if (p->toData() != in) std::abort();
  (void)p->isSourceSymbol();
  return 0;
}
