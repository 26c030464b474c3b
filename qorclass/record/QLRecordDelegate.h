#pragma once
// Told when a local recording started and ended (server-clock ms). The
// class view model implements it.
#include <cstdint>

class QLRecordDelegate {
 public:
  virtual void recordStarted(uint64_t startTime) = 0;
  virtual void recordEnded(uint64_t endTime) = 0;
  virtual ~QLRecordDelegate() = default;
};
