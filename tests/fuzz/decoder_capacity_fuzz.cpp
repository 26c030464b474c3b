// Parses arbitrary bytes as a decoder capacity; whatever parses must survive
// a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>

#include "zrmsdwan/metrix/HXVideoDecoderCapacity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto c = HXVideoDecoderCapacity::initWithData(data, size);
  if (!c) {
    if (size >= 2) std::abort();
    return 0;
  }
  const auto bytes = c->toData();
  if (bytes.size() < 3 || bytes.size() > 10) std::abort();
  const auto again = HXVideoDecoderCapacity::initWithData(bytes.data(), bytes.size());
  if (!again || !(*again == *c)) std::abort();
  return 0;
}
