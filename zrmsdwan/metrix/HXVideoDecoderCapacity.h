#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

// The video decoding capabilities of a client: up to eight (codec,
// capability) entries and a 16-bit flags value. Wire form: flags big-endian,
// then one byte per entry (codec in bits 7-3, capability in bits 2-0) up to
// and including the first empty entry (codec -1, written as 11111).
class HXVideoDecoderCapacity {
 public:
  static constexpr int kEntries = 8;
  // Out-of-range values (any member can send them) are logged one in 50.
  static ZRMLogSampler peerLog;
  struct Entry {
    int32_t codec = -1;
    int32_t capability = 0;
  };

  HXVideoDecoderCapacity() = default;

  shared_const_buffer toData() const;
  // Empty pointer when len is below 2. An out-of-range codec ends the list
  // with a warning; an out-of-range capability is kept with a warning.
  static std::shared_ptr<HXVideoDecoderCapacity> initWithData(const uint8_t* bytes, size_t len);
  std::string toString() const;

  bool operator==(const HXVideoDecoderCapacity& o) const;

  std::array<Entry, kEntries> entries{};
  uint16_t flags = 0;
};
