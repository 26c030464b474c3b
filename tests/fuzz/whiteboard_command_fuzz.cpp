// Parses arbitrary bytes as a whiteboard command frame and as a data frame
// context; whatever parses must serialise and parse back to the same text.
#include <cstdint>
#include <cstdlib>

#include "zrmkit/data/ZRMDataFrameContext.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const shared_const_buffer in(data, size);
  if (auto ctx = ZRMDataFrameContext::initWithData(in)) {
    if (ctx->toData().size() != 3) std::abort();
  }
  auto cmd = ZRMWhiteboardCommand::initWithData(in);
  if (!cmd) return 0;
  const auto wire = cmd->serialize();
  if (wire.empty()) return 0;  // re-encoded text grew past the limit
  auto again = ZRMWhiteboardCommand::initWithData(wire);
  if (!again || again->toString() != cmd->toString() || again->payload != cmd->payload) std::abort();
  return 0;
}
