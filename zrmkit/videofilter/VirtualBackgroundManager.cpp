#include "zrmkit/videofilter/VirtualBackgroundManagerImpl.h"

#include <chrono>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

std::unique_ptr<VirtualBackgroundManager> VirtualBackgroundManager::Create() {
  return std::unique_ptr<VirtualBackgroundManager>(new VirtualBackgroundManagerImpl());
}

VirtualBackgroundManagerImpl::VirtualBackgroundManagerImpl() : ring(new Entry[kRingSize]) {}

VirtualBackgroundManagerImpl::~VirtualBackgroundManagerImpl() {
  Stop();
  // Waiting frames, the filter and the settings go with the members.
}

// ---------------------------------------------------------------------------
// Settings

void VirtualBackgroundManagerImpl::GetColorRange(std::vector<double>& lo, std::vector<double>& up) {
  std::lock_guard<std::mutex> g(lock);
  lo = lower;
  up = upper;
}

bool VirtualBackgroundManagerImpl::SetColorRange(const std::vector<double>& lo, const std::vector<double>& up) {
  if (lo.size() < 4 || up.size() < 4) return false;
  std::lock_guard<std::mutex> g(lock);
  lower = lo;
  upper = up;
  if (!running.load(std::memory_order_acquire)) return true;
  auto* vb = dynamic_cast<VirtualBackground*>(filter.get());
  if (!vb) return false;
  vb->setColorRange(cv::Scalar(lower[0], lower[1], lower[2], 0), cv::Scalar(upper[0], upper[1], upper[2], 0));
  return true;
}

std::string VirtualBackgroundManagerImpl::GetBackground() {
  std::lock_guard<std::mutex> g(lock);
  return backgroundPath;
}

bool VirtualBackgroundManagerImpl::SetBackground(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> g(lock);
  backgroundPath = path;
  hasBackgroundPath.store(true, std::memory_order_release);
  if (!running.load(std::memory_order_acquire)) return true;
  auto* vb = dynamic_cast<VirtualBackground*>(filter.get());
  return vb != nullptr && vb->loadBackground(backgroundPath);
}

VirtualBackgroundAlgorithm VirtualBackgroundManagerImpl::GetAlgorithm() {
  std::lock_guard<std::mutex> g(lock);
  return algorithm;
}

bool VirtualBackgroundManagerImpl::SetAlgorithm(VirtualBackgroundAlgorithm a) {
  std::lock_guard<std::mutex> g(lock);
  if (a == algorithm) return true;
  algorithm = a;
  if (running.load(std::memory_order_acquire)) createFilter();
  return true;
}

bool VirtualBackgroundManagerImpl::IsAsync() { return async.load(std::memory_order_acquire); }

void VirtualBackgroundManagerImpl::SetAsync(bool on) { async.store(on, std::memory_order_release); }

bool VirtualBackgroundManagerImpl::IsRunning() {
  std::lock_guard<std::mutex> g(lock);
  return running.load(std::memory_order_acquire);
}

void VirtualBackgroundManagerImpl::createFilter() {
  if (algorithm == 1) {
    std::unique_ptr<VideoFilter> replaced = std::move(filter);
    auto vb = std::make_unique<ClassicalVirtualBackground>();
    vb->setColorRange(cv::Scalar(lower[0], lower[1], lower[2], 0), cv::Scalar(upper[0], upper[1], upper[2], 0));
    vb->loadBackground(backgroundPath);  // a missing image does not stop the filter
    filter = std::move(vb);
    replaced.reset();
  } else {
    filter.reset();
  }
  hasFilter.store(filter != nullptr, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Lifecycle

bool VirtualBackgroundManagerImpl::Start(VirtualBackgroundManagerDelete* d) {
  if (!d) return false;
  std::lock_guard<std::mutex> life(lifecycleLock);
  if (running.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> g(lock);
  HXLOGI("this: %p", static_cast<void*>(this));
  createFilter();
  running.store(true, std::memory_order_release);
  delegate = d;
  worker = std::thread([this] { ProcessThread(); });
  return true;
}

void VirtualBackgroundManagerImpl::Stop() {
  std::lock_guard<std::mutex> life(lifecycleLock);
  if (!running.load(std::memory_order_acquire)) return;
  running.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> g(lock);
    delegate = nullptr;
  }
  // Not under lock: the worker may be finishing a frame that needs it.
  if (worker.joinable()) worker.join();
  resetStatistics();
  HXLOGI("this: %p", static_cast<void*>(this));
}

void VirtualBackgroundManagerImpl::resetStatistics() {
  std::lock_guard<std::mutex> g(statsLock);
  firstInputMs = 0;
  lastInputMs = 0;
  inputCount = 0;
  minProcessMs = INT64_MAX;
  maxProcessMs = 0;
  totalProcessMs = 0;
  processedCount = 0;
}

// ---------------------------------------------------------------------------
// Frames

bool VirtualBackgroundManagerImpl::PushFrame(const std::shared_ptr<HXVideoImageBuffer>& frame,
                                             const std::shared_ptr<ZRMVideoFrameContext>& context) {
  if (!frame || !context) return false;
  if (!hasFilter.load(std::memory_order_acquire) || !hasBackgroundPath.load(std::memory_order_acquire)) return false;
  if (!running.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<std::mutex> g(statsLock);
    const int64_t now = ZRMClock::nowMs();
    if (firstInputMs <= 0) firstInputMs = now;
    ++inputCount;
    lastInputMs = now;
  }
  if (!async.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(lock);
    processEntry(Entry{frame, context});
    return true;
  }
  return ringPush(Entry{frame, context});
}

bool VirtualBackgroundManagerImpl::ringPush(Entry&& entry) {
  const int w = writeIndex.load(std::memory_order_relaxed);
  const int next = (w + 1) % kRingSize;
  if (next == readIndex.load(std::memory_order_acquire)) return false;  // 7 waiting
  ring[w] = std::move(entry);
  writeIndex.store(next, std::memory_order_release);
  return true;
}

bool VirtualBackgroundManagerImpl::ringTake(Entry& entry) {
  const int r = readIndex.load(std::memory_order_relaxed);
  if (r == writeIndex.load(std::memory_order_acquire)) return false;
  entry = std::move(ring[r]);
  ring[r] = Entry{};
  readIndex.store((r + 1) % kRingSize, std::memory_order_release);
  return true;
}

int VirtualBackgroundManagerImpl::ringWaiting() const {
  const int r = readIndex.load(std::memory_order_relaxed);
  const int w = writeIndex.load(std::memory_order_acquire);
  return (w - r + kRingSize) % kRingSize;
}

void VirtualBackgroundManagerImpl::processEntry(const Entry& entry) {
  if (!filter) {
    if (delegate) delegate->OnVirtualBackgroundVideoData(entry.frame, entry.context);
    return;
  }
  const int64_t begin = ZRMClock::steadyMs();
  std::shared_ptr<HXVideoImageBuffer> out = filter->Process(entry.frame);
  const int64_t took = ZRMClock::steadyMs() - begin;
  {
    std::lock_guard<std::mutex> g(statsLock);
    if (took < minProcessMs) minProcessMs = took;
    if (took > maxProcessMs) maxProcessMs = took;
    totalProcessMs += took;
    ++processedCount;
  }
  if (delegate) delegate->OnVirtualBackgroundVideoData(out ? out : entry.frame, entry.context);
}

void VirtualBackgroundManagerImpl::ProcessThread() {
  while (running.load(std::memory_order_acquire)) {
    Entry entry;
    if (!ringTake(entry)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      continue;
    }
    const int waiting = ringWaiting();
    if (waiting >= maxQueue / 2) {
      HXLOGW("process speed maybe slow, drop %d frame - this: %p, queue size: %d", 2, static_cast<void*>(this),
             waiting);
      Entry dropped;
      for (int i = 0; i < 2 && ringTake(dropped); ++i) dropped = Entry{};
    }
    std::lock_guard<std::mutex> g(lock);
    processEntry(entry);
  }

  double inputFps = 0;
  double outputFps = 0;
  int64_t maxMs = 0;
  int64_t minMs = 0;
  {
    std::lock_guard<std::mutex> g(statsLock);
    const int64_t span = lastInputMs - firstInputMs;
    inputFps = static_cast<double>(inputCount) * 1000.0 / static_cast<double>(span <= 1 ? 1 : span);
    outputFps = static_cast<double>(processedCount) * 1000.0 /
                static_cast<double>(totalProcessMs <= 1 ? 1 : totalProcessMs);
    maxMs = maxProcessMs;
    minMs = minProcessMs;
  }
  HXLOGI("this: %p, average input fps: %.2f, average output fps: %.2f, max process time: %lld, min process time: %lld",
         static_cast<void*>(this), inputFps, outputFps, static_cast<long long>(maxMs), static_cast<long long>(minMs));
  std::lock_guard<std::mutex> g(lock);
  HXLOGI("this: %p, algorithm: %d, background: %s", static_cast<void*>(this), static_cast<int>(algorithm),
         backgroundPath.c_str());
}
