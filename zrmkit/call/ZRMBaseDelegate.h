#pragma once
// The base of a host's call-manager delegates: every callback does nothing
// and the text-returning ones return the empty text, so a delegate
// overrides only the callbacks it acts on.
#include "zrmkit/call/ZRMCallManagerIdleDelegate.h"

class HX_EXPORT ZRMBaseDelegate : public ZRMCallManagerIdleDelegate {
 public:
  ~ZRMBaseDelegate() override = default;
};
