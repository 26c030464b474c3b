// Feeds received call and custom signals built from arbitrary bytes to one
// call manager: the bytes as a whole packet text, and as the info object of
// a call signal whose code and session come from the first bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/fuzz/driver/fuzz_call_manager.h"

namespace {

std::shared_ptr<ZRMCallManager> manager() {
  static std::shared_ptr<ZRMCallManager> cm = [] {
    return fuzzcall::makeCallManager();
  }();
  return cm;
}

void deliver(const std::string& text) {
  std::shared_ptr<ZRMSignalPacket> p;
  try {
    p = ZRMSignalPacket::packetWithString(text.data(), text.size());
  } catch (const nlohmann::json::exception&) {
    return;
  }
  p->sourceMark = 1;
  // The signal manager stops whatever a handler throws; so does this.
  try {
    manager()->onReceivedSignalPacket(*p);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  deliver(text);
  if (size >= 2) {
    static const int kCodes[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 21, 31, 32};
    const int code = kCodes[data[0] % 12];
    const int64_t from = (data[1] & 1) ? -1 : 5;
    const int64_t sid = (data[1] & 2) ? 9 : 0;
    static uint64_t n = 0;
    const std::string packet = R"({"c":1,"f":)" + std::to_string(from) + R"(,"g":)" + std::to_string(code) +
                               R"(,"id":"fuzz-)" + std::to_string(++n) + R"(","l":0,"s":)" + std::to_string(sid) +
                               R"(,"t":0,"ts":0,"i":)" + text.substr(2) + "}";
    deliver(packet);
  }
  const std::string state = manager()->getCallState();
  if (state != "Idle" && state != "Calling" && state != "Called" && state != "InCall") std::abort();
  return 0;
}
