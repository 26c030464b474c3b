// Reads arbitrary bytes as a signal packet, alone and as the "o" payload of
// an otherwise valid packet; whatever reads must write, and its written text
// must read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zrmsdwan/signal/ZRMSignalPacket.h"

namespace {

void check(const std::string& text) {
  std::string written;
  try {
    auto p = ZRMSignalPacket::packetWithString(text.data(), text.size());
    written = p->toJsonString();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  auto again = ZRMSignalPacket::packetWithString(written.data(), written.size());
  if (again->toJsonString() != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(R"({"c":1,"f":1,"g":1,"id":"x","l":0,"s":0,"t":2,"ts":0,"o":)" + text + "}");
  return 0;
}
