#pragma once
// A call-manager delegate that does nothing: receivers that want only a few
// of its calls (local pictures for a push) override those.
#include "zrmkit/call/ZRMCallManagerIdleDelegate.h"

class HX_EXPORT HXKiatCaptureDelegate : public ZRMCallManagerIdleDelegate {};
