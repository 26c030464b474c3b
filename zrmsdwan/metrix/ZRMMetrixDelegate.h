#pragma once
#include <cstdint>

// Receives the member events of the metrics: 50 camera on, 51 camera off,
// 60 muted, 61 unmuted, 201 how that member shows the local user changed.
// Events are raised while the member's lock is held: an implementation must
// not block on work that needs that member from another thread.
class ZRMMetrixDelegate {
 public:
  virtual void onEvent(uint8_t code, int64_t uid) = 0;
  virtual ~ZRMMetrixDelegate() = default;
};
