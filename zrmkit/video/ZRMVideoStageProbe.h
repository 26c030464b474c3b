#pragma once
// Timing probe of the video path for benchmarks. A process-wide observer is
// told when a frame reaches each stage, with the frame's 16-bit capture stamp
// (the msStamp of its context) and the local clock. Without an observer
// (the default) a stage costs one atomic load.
#include <cstdint>

#include "zrmsdwan/utils/hx_export.h"

enum class ZRMVideoStage : int {
  kCameraRead = 0,  // the capture read a camera frame (no stamp yet: 0)
  kEngineIn,        // the engine took the captured frame and stamped it
  kEncoderIn,       // an outgoing stream handed it to its encoder
  kEncoded,         // its encoded frame went to the transport
  kReceived,        // the receiving session put it into the play-out buffer
  kReleased,        // the play-out released it for decoding
};

// stream: the stream index (0 main, 1 thumbnail) on the sending side, the
// sender's user id on the receiving side.
using ZRMVideoStageObserver = void (*)(ZRMVideoStage stage, uint16_t msStamp, int64_t stream, int64_t nowMs);

HX_EXPORT void ZRMSetVideoStageObserver(ZRMVideoStageObserver observer);
HX_EXPORT void ZRMVideoStageReached(ZRMVideoStage stage, uint16_t msStamp, int64_t stream);
