// CPU time of the whole process (user and system, every thread), for
// benchmarks that report what a running component costs.
#pragma once

#include <sys/resource.h>

namespace benchsupport {

inline double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace benchsupport
