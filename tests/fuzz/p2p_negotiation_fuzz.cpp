// Payloads of the P2P negotiation datagrams (turn info, probes, ACKs, relay
// enable, additions, turn sync) and video requests as a P2P relay reads them.
// Sends to turn-info addresses are kept from the wire; nothing may crash or
// read out of bounds, whatever the JSON or bytes.
#include <cstdint>
#include <string>

#include "tests/fuzz/driver/p2p_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  if (size < 2) return 0;
  // First byte: the datagram type, the sender (22, 33 or unknown) and the
  // relay index; second: whether the payload is flagged as compressed.
  const uint8_t type = kTypes[data[0] % sizeof(kTypes)];
  const uint64_t from = (data[0] >> 3) % 3 == 0 ? 22 : (data[0] >> 3) % 3 == 1 ? 33 : 99;
  const uint8_t tid = static_cast<uint8_t>((data[0] >> 5) % 3);
  const uint16_t flags = (data[1] & 1) ? ZRMUdpMessage::kFlagCompressed : 0;
  h.feed(type, flags, std::string(reinterpret_cast<const char*>(data + 2), size - 2), from, tid);
  return 0;
}
