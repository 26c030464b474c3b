#include "qorclass/opengl/GlobalFramePool.h"

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "platform/log4z/log4z.h"

GlobalFramePool& GlobalFramePool::instance() {
  static GlobalFramePool* pool = new GlobalFramePool;
  return *pool;
}

void GlobalFramePool::putFrame(std::shared_ptr<HXVideoImageBuffer> frame, int64_t sourceKey, int& token) {
  std::shared_ptr<HXVideoImageBuffer> replaced;  // released after the lock
  std::unique_lock<std::mutex> lk(lock_);
  auto it = tokens_.find(sourceKey);
  if (it == tokens_.end()) {
    // The key's low 32 bits, stepped past other sources' keys; never 0
    // by stepping.
    int32_t candidate = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sourceKey)));
    for (size_t guard = 0; guard <= tokens_.size() && tokens_.count(static_cast<int64_t>(candidate)); ++guard)
      candidate = candidate == -1 ? 1 : (candidate == INT32_MAX ? INT32_MIN : candidate + 1);
    it = tokens_.emplace(sourceKey, candidate).first;
  }
  token = it->second;
  if (frames_.size() > kWarnAbove) LOGFMTW("video buffer pool size = %d", static_cast<int>(frames_.size()));
  auto& slot = frames_[token];
  replaced = std::move(slot);
  slot = std::move(frame);
  lk.unlock();
}

bool GlobalFramePool::takeFrame(int token, std::shared_ptr<HXVideoImageBuffer>& out) {
  std::lock_guard<std::mutex> lk(lock_);
  auto it = frames_.find(token);
  if (it == frames_.end()) return false;
  out = std::move(it->second);
  frames_.erase(it);
  return true;
}

size_t GlobalFramePool::size() {
  std::lock_guard<std::mutex> lk(lock_);
  return frames_.size();
}
