#pragma once
// Decoded frames wait here between the media library's threads and QML:
// each source (a member's user id; 0 for the local camera test) gets a
// token for the life of the process, and the pool keeps the newest frame
// per token until QML takes it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class HXVideoImageBuffer;

class GlobalFramePool {
 public:
  static constexpr size_t kWarnAbove = 500;

  static GlobalFramePool& instance();

  // Any thread. Replaces (and releases) a frame nobody took yet.
  void putFrame(std::shared_ptr<HXVideoImageBuffer> frame, int64_t sourceKey, int& token);
  // Moves the token's frame out; false (out untouched) when there is none.
  bool takeFrame(int token, std::shared_ptr<HXVideoImageBuffer>& out);
  size_t size();

  // A fresh pool (tests).
  GlobalFramePool() = default;

 private:
  // A standard mutex (non-recursive): its waits are visible to the thread
  // sanitizer, Qt's are not.
  std::mutex lock_;
  std::map<int32_t, std::shared_ptr<HXVideoImageBuffer>> frames_;  // under lock_
  std::map<int64_t, int32_t> tokens_;                               // under lock_
};
