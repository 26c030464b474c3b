#pragma once
// Asio timer on the library clock. Include only where a timer is needed: it
// pulls in boost/asio.
#include <algorithm>
#include <boost/asio/basic_waitable_timer.hpp>

#include "zrmsdwan/utils/ZRMClock.h"

struct ZRMTimerWaitTraits {
  static ZRMSteadyClock::duration to_wait_duration(const ZRMSteadyClock::duration& d) {
    if (ZRMClock::testMode()) {
      return std::min<ZRMSteadyClock::duration>(d, std::chrono::milliseconds(2));
    }
    return d;
  }
  static ZRMSteadyClock::duration to_wait_duration(const ZRMSteadyClock::time_point& t) {
    return to_wait_duration(t - ZRMSteadyClock::now());
  }
};

using ZRMTimer = boost::asio::basic_waitable_timer<ZRMSteadyClock, ZRMTimerWaitTraits>;
