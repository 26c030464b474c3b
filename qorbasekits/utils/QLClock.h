#pragma once
#include <QtGlobal>

#include "qorbasekits/QorBaseKitsGlobal.h"

// Wall clock of the client and its kits. Tests freeze it and move it by hand,
// so time rules (slow requests, timers) are checked without waiting.
class QORBASEKITS_EXPORT QLClock {
 public:
  // Milliseconds since 1970.
  static quint64 currentMSecsSinceEpoch();

  // Test seam: while frozen, the clock moves only by advance().
  static void freeze(quint64 msSinceEpoch);
  static void advance(qint64 ms);
  static void unfreeze();
  static bool frozen();
};
