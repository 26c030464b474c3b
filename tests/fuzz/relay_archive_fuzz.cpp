// Reads arbitrary bytes as a relay archive file (session and UDP forms) and
// checks that what comes back is bounded by the input and plain ASCII.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zrmsdwan/ZRMRelayArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const bool udp : {false, true}) {
    std::vector<std::string> relays;
    ZRMRelayArchive::unArchiveBytes(udp, "fuzz/", data, size, relays);
    size_t total = 0;
    for (const auto& r : relays) {
      if (!ZRMRelayArchive::isAsciiRelay(r)) std::abort();
      total += r.size();
    }
    // Every entry costs at least its 4-byte length; texts come from the file.
    if (relays.size() > size || total > size) std::abort();
  }
  return 0;
}
