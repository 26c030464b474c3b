// Whiteboard command headers whose numbers sit at and past the edges of
// int32 and int64 (1e300, 2^63, 4.29e9...): a command either parses with
// every field in range and survives a round trip, or is refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/driver/fuzz_json.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzjson::Input in(data, size);
  static const char* const kKeys[] = {"c", "et", "ts", "wbid", "pageid", "eid", "eoe", "op"};
  const std::string text = in.object(kKeys).dump();
  if (text.size() > ZRMWhiteboardCommand::kMaxJsonLength) return 0;
  std::string frame;
  frame += static_cast<char>(text.size() >> 8);
  frame += static_cast<char>(text.size() & 0xFF);
  frame += text;
  frame += in.rest();
  auto cmd = ZRMWhiteboardCommand::initWithData(shared_const_buffer(frame.data(), frame.size()));
  if (!cmd) return 0;
  const auto wire = cmd->serialize();
  if (wire.empty()) return 0;
  auto again = ZRMWhiteboardCommand::initWithData(wire);
  if (!again || again->toString() != cmd->toString() || again->payload != cmd->payload) std::abort();
  return 0;
}
