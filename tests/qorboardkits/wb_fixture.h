#pragma once
// Helpers of the whiteboard library's tests: a log4z sink read back from its
// file, element construction and field access, and command builders.
#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qorboardkits/core/zrmwhiteboard.h"

// Reaches the element parts reserved to the board.
struct ZRMWhiteboardElementTestAccess {
  static ZRMWhiteboardElement make() { return ZRMWhiteboardElement(); }
  static void initWithData(ZRMWhiteboardElement& e, const ZRMWhiteboardElement::Bytes& b) { e.initWithData(b); }
};

namespace wbtest {

// The local user of the test boards.
constexpr int64_t kSelf = 42;

// Starts log4z logger 0 (debug level) into a fresh folder for the sink's
// lifetime; lines() reads what was logged since the last clear().
class LogSink {
 public:
  LogSink();
  ~LogSink();
  std::vector<std::string> lines();
  size_t count(const std::string& piece);
  bool contains(const std::string& piece) { return count(piece) > 0; }
  void clear();

 private:
  std::string path_;
  size_t offset_ = 0;
};

// A board that keeps its posted messages and what it sent.
class TestBoard : public ZRMWhiteboard {
 public:
  struct Sent {
    ZRMWhiteboardCommandPtr command;
    bool unicast;
    int64_t to;
  };
  TestBoard(int32_t id, int64_t self) : ZRMWhiteboard(id, self, nullptr) {}
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr command, int64_t uid) override;
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr command) override;
  std::vector<WbLocalMsgPtr> messages();
  std::vector<Sent> sent();
  void clearRecords();

  using ZRMWhiteboard::addElement;
  using ZRMWhiteboard::createReplySyncAllCmd;
  using ZRMWhiteboard::createReplySyncDataCmd;
  using ZRMWhiteboard::findElementPrivate;
  using ZRMWhiteboard::packElements;

  // Also send what is recorded through the library (registered boards).
  std::atomic<bool> sendThrough{false};

 protected:
  void postProcess(WbLocalMsgPtr message) override;

 private:
  std::mutex mu_;
  std::vector<WbLocalMsgPtr> messages_;
  std::vector<Sent> sent_;
};

ZRMWhiteboardCommandPtr command(int32_t c, int64_t from, int32_t eid = 0, int32_t et = 1, int32_t eoe = 0,
                                nlohmann::json body = nlohmann::json::object());
// Big-endian int32 x 100000 pairs.
std::vector<uint8_t> wirePoints(const std::vector<std::pair<double, double>>& pts);
std::vector<std::pair<float, float>> points(const ZRMWhiteboardElement::Bytes& floats);
// The JSON text of a wire form.
std::string jsonOf(const ZRMWhiteboardElement::Bytes& wire);
// (eid, uid) of each element, in order.
std::vector<std::pair<int32_t, int64_t>> ids(const ZRMWhiteboardElementList& list);

// Appends a point to an element's floats: float32 pairs in board widths,
// host order.
inline void appendPoint(ZRMWhiteboardElement::Bytes& b, float x, float y) {
  const size_t at = b.size();
  b.resize(at + 8);
  std::memcpy(b.data() + at, &x, 4);
  std::memcpy(b.data() + at + 4, &y, 4);
}

}  // namespace wbtest
