// Call signals whose option and info carry the numbers the call manager
// reads (media, net, code, change times, kick index, member states) with
// values at and past the edges of int32 and int64: a signal is handled or
// dropped as a whole, never converted out of range.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/fuzz/driver/fuzz_call_manager.h"
#include "tests/fuzz/driver/fuzz_json.h"

namespace {

std::shared_ptr<ZRMCallManager> manager() {
  static std::shared_ptr<ZRMCallManager> cm = [] {
    ZRMCallManager::setLoopbackRelaysAllowed(true);
    return fuzzcall::makeCallManager();
  }();
  return cm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzjson::Input in(data, size);
  static const int kCodes[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 21, 31, 32};
  static const char* const kOptionKeys[] = {"media", "net", "code"};
  static const char* const kInfoKeys[] = {"media", "code", "lastChangeTime", "lastRelayChangeTime", "idx", "opsrc"};
  const uint8_t head = in.byte();
  const int code = kCodes[head % 12];
  const int64_t from = (head & 0x10) ? -1 : 5;
  const int64_t sid = (head & 0x20) ? 9 : 0;
  nlohmann::json option = in.object(kOptionKeys);
  nlohmann::json info = in.object(kInfoKeys);
  if (in.flag()) info["relays"] = {"127.0.0.1:7000"};
  if (in.flag()) info["newRelay"] = {"127.0.0.1:7001"};
  if (in.flag()) info["members"] = {in.number(), 7};
  if (in.flag()) {
    nlohmann::json states = nlohmann::json::object();
    states["5"] = {{"state", in.value()}, {"i", in.value()}};
    states["7"] = {{"state", 4}, {"i", in.number()}};
    info["states"] = states;
  }
  static uint64_t n = 0;
  nlohmann::json packet = {{"c", 1},  {"f", from}, {"g", code},   {"id", "fuzz-" + std::to_string(++n)},
                           {"l", 0},  {"s", sid},  {"t", 0},      {"ts", 0},
                           {"o", option}, {"i", info}};
  const std::string text = packet.dump();
  std::shared_ptr<ZRMSignalPacket> p;
  try {
    p = ZRMSignalPacket::packetWithString(text.data(), text.size());
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  p->sourceMark = 1;
  // The signal manager stops whatever a handler throws; so does this.
  try {
    manager()->onReceivedSignalPacket(*p);
  } catch (const std::exception&) {
  }
  const std::string state = manager()->getCallState();
  if (state != "Idle" && state != "Calling" && state != "Called" && state != "InCall") std::abort();
  return 0;
}
