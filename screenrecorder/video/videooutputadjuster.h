#pragma once
// Frame rate and bitrate of one outgoing screen stream. For every captured
// frame the stream's session asks whether to encode it; on the way the
// adjuster follows the transport's bandwidth suggestions: when bandwidth is
// short it lowers the frame rate first and gives each remaining frame more
// bits, and it drops frames by an accumulator to reach the chosen rate.
//
//   auto a = VideoOutputAdjuster::create(session, engine, &engineOutputSize);
//   a->setCaptureFrameRate(24);
//   a->setWanttedBitrateKbps(2088);
//   if (a->onNewVideoCaptureDataCheckFrameRate(isKey, isThumb)) encode(...);
//
// The adjuster is used by one stream's capture thread; the settings may be
// written from the engine's threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmsdwan/utils/hx_export.h"

class ScreenRecorderVideoEngine;
class ScreenRecorderVideoSessionOut;
class ZRMVideoSessionOut;

// What the adjuster reads of the call's transport for every frame.
class HX_EXPORT ScreenSendConditions {
 public:
  virtual ~ScreenSendConditions() = default;
  // Bitrate really sent over the permitted one.
  virtual double realAndPermitRatio() = 0;
  virtual int64_t lastSecondSentKB() = 0;
  // kbit/s.
  virtual int32_t suggestedBitrate() = 0;
  virtual int32_t suggestedThumbBitrate() = 0;
  virtual int32_t permitBitrate() = 0;
  // Percentage points of repair above what the losses need.
  virtual int32_t repairRateExcess() = 0;
};

class HX_EXPORT VideoOutputAdjuster {
 public:
  // Throws std::invalid_argument when the session is not a screen session.
  // outputSize points at the engine's size for this stream (read when no
  // wanted bitrate is set); it must outlive the adjuster.
  static std::shared_ptr<VideoOutputAdjuster> create(std::shared_ptr<ZRMVideoSessionOut> session,
                                                     std::shared_ptr<ScreenRecorderVideoEngine> engine,
                                                     const HXVideoSize* outputSize);

  // Stores the capture rate and rebuilds the accepted rates below it.
  void setCaptureFrameRate(int fps);
  void setWanttedBitrateKbps(int kbps);
  // True: encode this frame.
  bool onNewVideoCaptureDataCheckFrameRate(bool isKeyFrame, bool isThumb);
  // The frame-rate choice for a bitrate the stream may use (kbit/s); returns
  // that bitrate, raised when a lower frame rate leaves more per frame.
  int adjustFrameRate(double ratio, int real);

  int captureFrameRate() const { return captureFrameRate_.load(); }
  int acceptedFrameRate() const { return acceptedFrameRate_.load(); }
  int wanttedBitrateKbps() const { return wanttedBitrate_.load(); }
  double multiply() const { return multiply_; }
  std::vector<int> acceptedFrameRates() const;

  // The accepted rates for a capture rate, ascending.
  static std::vector<int> acceptedRatesFor(int fps);

 private:
  VideoOutputAdjuster() = default;
  bool isThumbSession() const;

  std::atomic<int> captureFrameRate_{30};
  std::atomic<int> acceptedFrameRate_{30};
  float accumulator_ = 0;  // capture thread
  std::shared_ptr<ScreenRecorderVideoSessionOut> session_;
  double multiply_ = 1.0;
  mutable std::mutex ratesLock_;
  std::vector<int> acceptedRates_;  // ratesLock_
  std::atomic<int> wanttedBitrate_{0};
  std::shared_ptr<ScreenRecorderVideoEngine> engine_;
  const HXVideoSize* outputSize_ = nullptr;
};
