// Parser of umsg wire bytes: never reads past the input, never throws, and
// whatever it accepts writes back to the same bytes it was built from (up to
// trailing bytes and an empty extra block announced by flag 0x1).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrmsdwan/relay/ZRMUdpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a sanitizer sees any read past the end.
  shared_const_buffer in(std::vector<uint8_t>(data, data + size));
  auto msg = ZRMUdpMessage::umsgWithData(in);
  if (!msg) return 0;

  const size_t head = msg->hasFlags(ZRMUdpMessage::kFlagDest) ? 32 : 24;  // up to the payload length
  if (head + 2 + msg->payload.size() > size) std::abort();
  if (head + 2 + msg->payload.size() + msg->extra.size() > size) std::abort();

  shared_const_buffer out = msg->toData();
  // Everything up to the payload's end is written back unchanged, except the
  // framing flags, which follow the content.
  // A received dest flag over a zero dest is written without the field.
  const bool destConsistent = msg->hasFlags(ZRMUdpMessage::kFlagDest) == (msg->dest != 0);
  const size_t prefix = head + 2 + msg->payload.size();
  if (destConsistent) {
    if (out.size() < prefix) std::abort();
    for (size_t i = 0; i < prefix; ++i) {
      if (i == 6) continue;
      if (out[i] != in[i]) std::abort();
    }
  }
  auto again = ZRMUdpMessage::umsgWithData(out);
  if (!again || again->payload != msg->payload || again->extra != msg->extra || again->dest != msg->dest) std::abort();

  auto copy = msg->copy();
  if (copy->toData() != out) std::abort();
  auto wire = msg->toObfuscatedData();
  auto back = ZRMUdpMessage::umsgWithObfuscatedData(wire);
  if (!back || back->toData() != out) std::abort();
  return 0;
}
