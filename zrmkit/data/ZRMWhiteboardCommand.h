#pragma once
// One whiteboard command as it travels in a data-channel frame of type 1:
//
//   +-----------+------------------------+----------------------+
//   | L 16 (BE) | L bytes compact JSON   | payload (rest)       |
//   +-----------+------------------------+----------------------+
//
// L is 0..32767. The JSON object is body with the header keys "c", "et",
// "ts", "wbid", "pageid", "eid", "eoe" written over it from the fields.
// The whiteboard library reads and writes the public fields directly.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class HX_EXPORT ZRMWhiteboardCommand {
 public:
  static constexpr size_t kMaxJsonLength = 32767;

  // Stamps ts with the server-corrected time.
  ZRMWhiteboardCommand();

  // A received frame payload as a command; empty pointer (with a warning)
  // for a short frame, a length prefix above 32767, text that is not JSON
  // (or nested too deep) and header values that are not numbers.
  static std::shared_ptr<ZRMWhiteboardCommand> initWithData(const shared_const_buffer& data);

  std::string toString() const;
  // NOTE: throws the JSON library's errors for text that does not parse and
  // for header values that are not numbers.
  void readFromString(const std::string& text);
  // The wire form; an empty buffer (with an error line) when the JSON text
  // is longer than 32767 bytes.
  shared_const_buffer serialize() const;

  std::vector<uint8_t> payload;
  int32_t c = 0;
  int32_t et = 1;
  int32_t wbid = 0;
  int32_t pageid = 0;
  int32_t eid = 0;
  int64_t uid = 0;  // not serialised: the peer (sender on receipt)
  int64_t ts = 0;
  int32_t eoe = 0;
  nlohmann::json body;
};
