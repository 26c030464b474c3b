#pragma once
// Side data of one video frame: key-frame, camera and orientation flags, the
// sender's audio sequence stamp (lip sync) and a 16-bit capture-time stamp.
// Wire form, 6 bytes, big-endian:
//
//   0       2                4              6
//   +-------+----------------+--------------+
//   | flags | audioSeqStamp  |   msStamp    |
//   +-------+----------------+--------------+
#include <cstdint>
#include <memory>

#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class HX_EXPORT ZRMVideoFrameContext {
 public:
  static constexpr size_t kWireSize = 6;

  ZRMVideoFrameContext() = default;
  ZRMVideoFrameContext(const ZRMVideoFrameContext&) = default;
  ZRMVideoFrameContext& operator=(const ZRMVideoFrameContext&) = default;

  // Device-orientation values (0, 8, 16, 24) and camera-orientation values
  // (32, 64, 96) replace the previous value of their group; anything else is
  // ORed in.
  void setFlag(uint16_t value);

  int isIFrame() const { return flags & 1; }
  int isFrontCamera() const { return (flags >> 1) & 1; }
  int isMirrored() const { return (flags >> 2) & 1; }
  int deviceOrientation() const { return flags & 0x18; }
  int cameraOrientation() const { return flags & 0x60; }
  int flagNotRenderToScreen() const { return (flags >> 7) & 1; }

  shared_const_buffer toData() const;
  // Null when the buffer is not exactly 6 bytes long.
  static std::shared_ptr<ZRMVideoFrameContext> initWithData(const shared_const_buffer& data);

  uint16_t flags = 0;
  uint16_t audioSeqStamp = 0;
  uint16_t msStamp = 0;
  int32_t localSource = 0;
  int64_t captureTimeMs = 0;
  // Set by the decoder once it has rewritten the frame's length prefixes
  // into start codes.
  bool startCodesRewritten = false;
  // In memory only: a front camera's picture of a device turned by 16 or 24
  // needs a half turn more to show upright (renderers read it).
  uint8_t frontCameraCompensation = 0;
};
