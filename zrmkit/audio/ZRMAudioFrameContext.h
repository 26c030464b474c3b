#pragma once
// Side data of one encoded audio frame: its duration and the sender's
// speaking level. Wire form (1 or 3 bytes):
//
//   byte 0:  7   extension present (bytes 1-2 follow)
//            5-4 duration: 00 = 20 ms, 01 = 10 ms, 10 = 40 ms, 11 = 5 ms
//   bytes 1-2 (big-endian 16-bit word): bits 3-0 speaking level 0..15
//
// A reader takes one byte with bit 7 clear (extra bytes ignored) or exactly
// three bytes with bit 7 set. The writer always sends three bytes.
#include <cstdint>
#include <memory>

#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

// Duration values for ZRMAudioFrameContext::setFlag.
enum ZRMAudioExtraAttribute : uint8_t {
  ZRMAudioFrameMs20 = 0x00,
  ZRMAudioFrameMs10 = 0x10,
  ZRMAudioFrameMs40 = 0x20,
  ZRMAudioFrameMs5 = 0x30,
};

class HX_EXPORT ZRMAudioFrameContext {
 public:
  // Extension present, 20 ms, level 0.
  ZRMAudioFrameContext() = default;
  ZRMAudioFrameContext(const ZRMAudioFrameContext&) = default;
  ZRMAudioFrameContext& operator=(const ZRMAudioFrameContext&) = default;
  virtual ~ZRMAudioFrameContext() = default;

  // Empty on a malformed buffer (logged).
  static std::shared_ptr<ZRMAudioFrameContext> initWithData(const shared_const_buffer& data);
  shared_const_buffer toData() const;

  // A duration value replaces the duration bits; any other value is ORed in.
  void setFlag(uint8_t f);
  // 0..15; anything else is logged and ignored.
  void setVolume(int v);
  // The level, or -1 without extension.
  int getvolume() const;
  int hasExtContext() const { return (flags >> 7) & 1; }
  int isFrameMs5() const { return durationBits() == 0x30; }
  int isFrameMs10() const { return durationBits() == 0x10; }
  int isFrameMs20() const { return durationBits() == 0x00; }
  int isFrameMs40() const { return durationBits() == 0x20; }
  // 5, 10, 20 or 40.
  int frameMs() const;

  uint8_t flagsByte() const { return flags; }

 private:
  int durationBits() const { return flags & 0x30; }

  uint8_t flags = 0x80;
  uint16_t extension = 0;
};
