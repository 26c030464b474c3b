#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zrmkit/videofilter/VirtualBackground.h"
#include "zrmkit/videofilter/VirtualBackgroundManager.h"

class VirtualBackgroundManagerImpl : public VirtualBackgroundManager {
 public:
  VirtualBackgroundManagerImpl();
  ~VirtualBackgroundManagerImpl() override;

  void GetColorRange(std::vector<double>& lower, std::vector<double>& upper) override;
  bool SetColorRange(const std::vector<double>& lower, const std::vector<double>& upper) override;
  std::string GetBackground() override;
  bool SetBackground(const std::string& path) override;
  VirtualBackgroundAlgorithm GetAlgorithm() override;
  bool SetAlgorithm(VirtualBackgroundAlgorithm algorithm) override;
  bool IsAsync() override;
  void SetAsync(bool async) override;
  bool IsRunning() override;
  bool Start(VirtualBackgroundManagerDelete* delegate) override;
  void Stop() override;
  bool PushFrame(const std::shared_ptr<HXVideoImageBuffer>& frame,
                 const std::shared_ptr<ZRMVideoFrameContext>& context) override;

  static constexpr int kRingSize = 8;

 private:
  struct Entry {
    std::shared_ptr<HXVideoImageBuffer> frame;
    std::shared_ptr<ZRMVideoFrameContext> context;
  };

  void ProcessThread();
  // Under lock.
  void createFilter();
  void processEntry(const Entry& entry);
  // Ring: PushFrame is the only producer, the worker the only consumer.
  bool ringPush(Entry&& entry);
  bool ringTake(Entry& entry);
  int ringWaiting() const;
  void resetStatistics();

  std::atomic<bool> async{true};
  std::mutex lock;  // settings, filter, delegate; held for a whole frame in the filter
  std::atomic<bool> running{false};
  std::thread worker;
  std::mutex lifecycleLock;  // serialises Start and Stop; taken before lock

  // Guarded by lock.
  VirtualBackgroundManagerDelete* delegate = nullptr;  // not owned
  std::vector<double> lower{33, 21, 26, 255};
  std::vector<double> upper{95, 255, 255, 0};
  std::string backgroundPath;
  VirtualBackgroundAlgorithm algorithm{};
  std::unique_ptr<VideoFilter> filter;
  // Mirrors of "a filter exists" and "a path is set" for PushFrame, which
  // must not wait while a frame is in the filter.
  std::atomic<bool> hasFilter{false};
  std::atomic<bool> hasBackgroundPath{false};

  int maxQueue = kRingSize;
  std::unique_ptr<Entry[]> ring;
  alignas(64) std::atomic<int> readIndex{0};
  alignas(64) std::atomic<int> writeIndex{0};

  std::mutex statsLock;  // the statistics below; never held across the filter
  int64_t firstInputMs = 0;
  int64_t lastInputMs = 0;
  int64_t inputCount = 0;
  int64_t minProcessMs = INT64_MAX;
  int64_t maxProcessMs = 0;
  int64_t totalProcessMs = 0;
  int64_t processedCount = 0;
};
