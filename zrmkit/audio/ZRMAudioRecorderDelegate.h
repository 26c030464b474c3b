#pragma once
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

// Receives every processed audio frame the outgoing session sends (16-bit
// mono PCM at the session's rate). Called on the capture thread.
class HX_EXPORT ZRMAudioRecorderDelegate {
 public:
  virtual ~ZRMAudioRecorderDelegate() = default;
  virtual void onRecordedAudio(const shared_const_buffer& pcm) = 0;
};
