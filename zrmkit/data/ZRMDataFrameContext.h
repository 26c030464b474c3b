#pragma once
// The 3-byte context that travels with every data-channel frame:
//
//   +--------+-----------------+
//   | type 8 | seqId 16 (BE)   |
//   +--------+-----------------+
//
// type 1 whiteboard command, 100 message data, 200 / 201 custom data.
#include <cstdint>
#include <memory>

#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMDataFrameContext {
 public:
  static constexpr size_t kSize = 3;

  // Empty pointer (and a warning) unless exactly 3 bytes are given.
  static std::shared_ptr<ZRMDataFrameContext> initWithData(const shared_const_buffer& data);
  shared_const_buffer toData() const;

  int32_t type = 0;
  uint16_t seqId = 0;
};
