#pragma once
// Output parameters of a screen stream (size, frame rate, bitrate, GOP) from
// the size of the captured source: a short list of sizes with the source's
// aspect at 12 and 24 frames per second, each passed through a trial.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

class ZRMScreenCaptureImpl;

struct ScreenRecordParameter {
  int width = 0;
  int height = 0;
  int frame_rate = 0;
  int bitrate = 0;     // bit/s
  int gop = 0;         // frames
  int achieved = 0;    // frame rate the trial reached
  int reserved = 0;
};

class HX_EXPORT AbstractScreenRecordParameterDetector {
 public:
  virtual ~AbstractScreenRecordParameterDetector() = default;
  virtual void runTests(std::vector<ScreenRecordParameter> records) = 0;
  virtual void automaticDetect() = 0;
  virtual std::vector<ScreenRecordParameter> getResults() = 0;
  virtual int isFinished() = 0;
  virtual void cancel() = 0;
};

class HX_EXPORT DetectorImpl : public AbstractScreenRecordParameterDetector,
                               public std::enable_shared_from_this<DetectorImpl> {
 public:
  void runTests(std::vector<ScreenRecordParameter> records) override;
  void automaticDetect() override;
  std::vector<ScreenRecordParameter> getResults() override { return passed_; }
  int isFinished() override { return finished_.load(); }
  void cancel() override { cancel_ = 1; }

  void setCapture(std::shared_ptr<ZRMScreenCaptureImpl> capture) { capture_ = std::move(capture); }
  // 1 passed, 0 failed; completes the record (size, GOP, achieved rate).
  int test(ScreenRecordParameter& record);

 private:
  void FetchSourceSize();

  std::vector<ScreenRecordParameter> passed_;
  int source_width_ = 0;
  int source_height_ = 0;
  std::atomic<int> finished_{0};
  std::atomic<int> cancel_{0};  // set from any thread, read before each trial
  std::shared_ptr<ZRMScreenCaptureImpl> capture_;
};

// The screen bitrate rule (bit/s) for an output size.
HX_EXPORT int bitrateForVideoSize(int width, int height);

class ZRMVideoCaptureInternalDelegate;
// A screen capture session for a consumer; null when memory runs out.
HX_EXPORT ZRMScreenCaptureImpl* createScreenCaptureImpl(ZRMVideoCaptureInternalDelegate* consumer);
