// Inflate of zlib/gzip and raw deflate streams from peers: never more than
// the output limit, never a read past the input; what raw-deflates inflates
// back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrmsdwan/utils/HXGZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: the output limit (in 64-byte steps) and the stream kind.
  const size_t limit = static_cast<size_t>(data[0] >> 1) * 64;
  const bool raw = (data[0] & 1) != 0;
  // An exact-size copy, so a sanitizer sees any read past the end.
  const std::vector<uint8_t> in(data + 1, data + size);
  const HXGZip::Block out = raw ? HXGZip::rawUnzip(in.data(), in.size(), limit) : HXGZip::unzip(in.data(), in.size(), limit);
  if (out.second > limit) std::abort();
  if (out.second > 0 && !out.first) std::abort();

  // The input as plain bytes: raw deflate and back.
  if (in.empty()) return 0;
  std::vector<uint8_t> packed(in.size() + in.size() / 8 + 64);
  const size_t n = HXGZip::rawZip(0.5f, in.data(), in.size(), packed.data(), packed.size());
  if (n == 0) std::abort();
  const HXGZip::Block back = HXGZip::rawUnzip(packed.data(), n, in.size());
  if (!back.first || back.second != in.size() || std::memcmp(back.first.get(), in.data(), in.size()) != 0) std::abort();
  return 0;
}
