// The whiteboard library's parsers on arbitrary bytes. The first byte picks
// the input: an element wire form added to a board (whatever parses must
// serialise to JSON that parses back to the same JSON), or a command frame
// handed to a board as a peer's command (creates, edits, erases, group packs,
// sync requests and replies) after a few elements were put there. Nothing
// may throw or crash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qorboardkits/core/zrmwhiteboard.h"

namespace {

class FuzzBoard : public ZRMWhiteboard {
 public:
  FuzzBoard() : ZRMWhiteboard(7, 42, nullptr) {}
  using ZRMWhiteboard::addElement;
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr, int64_t) override { return true; }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }
};

std::string jsonPart(const ZRMWhiteboardElement::Bytes& wire) {
  if (wire.size() < 2) return {};
  const size_t len = (size_t(wire[0]) << 8) | wire[1];
  if (len > wire.size() - 2) std::abort();
  return std::string(wire.begin() + 2, wire.begin() + 2 + len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto board = std::make_shared<FuzzBoard>();
  const ZRMWhiteboardElement::Bytes rest(data + 1, data + size);
  if (data[0] & 1) {
    auto e = board->addElement(rest);
    if (!e) return 0;
    const auto wire = e->toData(true);
    FuzzBoard other;
    auto again = other.addElement(wire);
    if (!again) std::abort();
    if (jsonPart(again->toData(true)) != jsonPart(wire)) std::abort();
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    auto own = board->addElement();
    own->type = i == 3 ? 100 : 1;
    own->status = 1;
    own->addData(0.1f * i, 0.2f, 1.0f, 1.0f);
  }
  board->appendPeerSelectedElement(board->elementAt(1), 5);
  auto cmd = ZRMWhiteboardCommand::initWithData(shared_const_buffer(rest.data(), rest.size()));
  if (!cmd) return 0;
  cmd->uid = (data[0] & 2) ? 5 : 0;
  board->receiveCommand(cmd);
  board->receiveCommand(cmd);  // the same command twice
  (void)board->totalElements();
  return 0;
}
