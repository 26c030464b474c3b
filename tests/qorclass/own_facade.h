#pragma once
// The client's own facade (the call manager's kit) in a fixture call, ended
// the client's way. The GUI thread's queued events run while the wait for
// its parts lasts: an event posted to it can hold the last reference to the
// session, and a test waiting without an event loop would wait it out.
// Include after support/facade_call.h (it comes before Qt's headers).
#include <QCoreApplication>
#include <functional>

#include "qorclass/mgrs/QLCallMgr.h"

namespace qortest {

// runEvents false: the wait runs no events (it may last to the timeout).
inline bool destroyOwnFacade(hxtest::FacadeCall& call, hxtest::FacadeHost& host, bool runEvents = true,
                             int timeoutMs = 20000) {
  std::function<void()> idle;
  if (runEvents) idle = [] { QCoreApplication::sendPostedEvents(); };
  return call.destroyHost(
      host, timeoutMs, [] { QLCallMgr::destroyInstance(); }, idle);
}

}  // namespace qortest
