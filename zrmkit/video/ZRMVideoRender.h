#pragma once
// Play-out buffer of one incoming video stream.
//
// The incoming session puts every received encoded frame here; a loop on the
// render's own serial queue decides, frame by frame, when the front frame is
// released to the session for decoding. The loop keeps video in step with the
// sender's audio (the audio sequence stamp of each frame against the audio
// engine's playing sequence of that sender), reproduces the sender's frame
// spacing, catches up when video lags (shorter waits, a longer audio buffer,
// hidden frames, a jump to the newest buffered key frame), holds video that
// runs ahead of the audio and reports stutters. Every frame's fate is kept in
// a one-byte-per-sequence log that is reported when the render goes away.
//
//   auto render = std::make_shared<ZRMVideoRender>(session, uid, audioEngine);
//   render->setCallQuality(quality);
//   render->start(1);             // first step after 1 ms, then it runs by itself
//   render->putFrame(frame);      // receive path
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMAudioEngine;
class ZRMCallQuality;

// A received encoded frame waiting for play-out.
struct HX_EXPORT ZRMRenderFrame {
  ZRMRenderFrame() = default;
  ZRMRenderFrame(shared_const_buffer d, std::shared_ptr<ZRMVideoFrameContext> c, uint16_t seq)
      : data(std::move(d)), context(std::move(c)), sequence(seq) {}

  shared_const_buffer data;
  std::shared_ptr<ZRMVideoFrameContext> context;  // never null once put
  uint16_t sequence = 0;                          // the transport's frame sequence
};

// The render's consumer (the incoming session).
class HX_EXPORT ZRMVideoRenderDelegate {
 public:
  virtual ~ZRMVideoRenderDelegate() = default;
  // A frame is due: decode it. Called on the render's queue.
  virtual void readyToRenderVideoFrame(std::shared_ptr<ZRMRenderFrame> frame) = 0;
  // False while the decoder still works on the previous frame.
  virtual bool isLastFrameDecoded() const = 0;
  // n buffered frames were dropped without decoding.
  virtual void reportSkipFrameNumber(int n) = 0;
};

class HX_EXPORT ZRMVideoRender : public std::enable_shared_from_this<ZRMVideoRender> {
 public:
  // Frame-log bits of one sequence number.
  static constexpr uint8_t kLogKeyFrame = 0x80;
  static constexpr uint8_t kLogHeldAhead = 0x40;
  static constexpr uint8_t kLogHidden = 0x20;
  static constexpr uint8_t kLogFastPlayMask = 0x0F;
  // Bound of the frame queue. A backlog this large is never played out in
  // step any more: past it, frames other than key frames are dropped until a
  // key frame arrives, and that key frame replaces the whole backlog. This
  // keeps a sender that outpaces the play-out (or a receiver that does not
  // play) from growing the queue without limit.
  static constexpr size_t kMaxQueuedFrames = 600;
  static constexpr size_t kMaxQueuedBytes = 64u << 20;

  // Always owned through std::shared_ptr (the loop holds a weak reference).
  ZRMVideoRender(std::shared_ptr<ZRMVideoRenderDelegate> delegate, uint64_t uid,
                 std::shared_ptr<ZRMAudioEngine> audioEngine);
  ~ZRMVideoRender();
  ZRMVideoRender(const ZRMVideoRender&) = delete;
  ZRMVideoRender& operator=(const ZRMVideoRender&) = delete;

  void setDelegate(std::shared_ptr<ZRMVideoRenderDelegate> d) { std::atomic_store(&delegate_, std::move(d)); }
  std::shared_ptr<ZRMVideoRenderDelegate> getDelegate() const { return std::atomic_load(&delegate_); }
  void setCallQuality(std::shared_ptr<ZRMCallQuality> q) { std::atomic_store(&callQuality_, std::move(q)); }
  uint64_t getUid() const { return uid_; }
  const ZRMDispatch::Queue& getTaskQueue() const { return taskQueue_; }

  // Appends a frame (receive path). Frames without a context are refused;
  // a full queue takes only key frames (see kMaxQueuedFrames).
  void putFrame(std::shared_ptr<ZRMRenderFrame> frame);
  // One step of the play-out loop; it always ends by scheduling the next.
  void renderSchedule();
  // Drops buffered frames up to the newest key frame beyond the second
  // position; false (nothing changed) when there is none.
  bool deleteToIFrame();
  // Schedules the first step on the render's queue after delayMs.
  void start(int64_t delayMs);

  // Forgets the stamp of the last frame taken (after a decoder reset the
  // next frame's spacing is not measured against the old stream).
  void clearLastFrameStamp() { lastFrameStamp_.store(0, std::memory_order_relaxed); }
  // Lateness the loop has accumulated, in ms (read by the decode load).
  int accumulatedLateness() const { return accLateness_.load(std::memory_order_relaxed); }

  // --- inspection -------------------------------------------------------------
  size_t queuedFrameCount() const;
  size_t queuedByteCount() const;
  uint8_t frameLogAt(uint16_t sequence) const;
  uint16_t lastPlayedSequence() const { return lastPlayedSeq_.load(std::memory_order_relaxed); }
  // Delay chosen by the last step.
  int64_t lastNextDelayMs() const { return lastNextDelay_.load(std::memory_order_relaxed); }
  uint64_t stepCount() const { return steps_.load(std::memory_order_relaxed); }
  // The text the frame-log report writes (see the destructor).
  std::string frameLogText(int* firstSequence = nullptr) const;

  // --- test seam ----------------------------------------------------------------
  // Where the next play-out task goes; by default the render's queue after
  // the delay. A test can collect the task and run it itself after moving the
  // test clock. Set before the first step.
  using StepScheduler = std::function<void(int64_t delayMs, std::function<void()> task)>;
  void setStepSchedulerForTest(StepScheduler s) { stepScheduler_ = std::move(s); }

 private:
  bool deleteToIFrameLocked(bool fromLoop);
  void playoutTask(int64_t delayMs, std::shared_ptr<ZRMRenderFrame> frame);
  void scheduleStep(int64_t delayMs, std::shared_ptr<ZRMRenderFrame> frame);
  void setLogBits(uint16_t sequence, uint8_t bits);

  // Passed in.
  const uint64_t uid_;
  std::shared_ptr<ZRMVideoRenderDelegate> delegate_;  // atomic_load/atomic_store
  std::shared_ptr<ZRMCallQuality> callQuality_;       // atomic_load/atomic_store
  const std::shared_ptr<ZRMAudioEngine> audioEngine_;

  // Owned here.
  ZRMDispatch::Queue taskQueue_;
  mutable std::recursive_mutex queueLock_;
  std::deque<std::shared_ptr<ZRMRenderFrame>> frames_;  // queueLock_
  size_t queuedBytes_ = 0;                              // queueLock_: data bytes in frames_
  bool waitingForKey_ = false;                          // queueLock_: frames dropped, next key frame resumes
  std::array<uint8_t, 65536> frameLog_{};               // queueLock_
  StepScheduler stepScheduler_;

  // Loop state: written by the render's queue; atomics because putFrame and a
  // decoder thread (deleteToIFrame) read or adjust some of them.
  std::atomic<uint16_t> lastFrameStamp_{0};
  std::atomic<uint16_t> lastPlayedSeq_{0};
  std::atomic<int64_t> lastRenderTime_{0};
  std::atomic<bool> hideNext_{false};
  std::atomic<int> accLateness_{0};
  std::atomic<int> waitCount_{0};
  std::atomic<int64_t> waitTime_{0};
  std::atomic<int64_t> decoderCost_{0};
  std::atomic<int64_t> waitStart_{0};
  std::atomic<int64_t> decodeFinishTime_{0};
  std::atomic<int64_t> lastNextDelay_{0};
  // The sender's audio clock as the loop last read it, and when it last
  // moved. Render queue only.
  int16_t lastAudioSeq_ = 0;
  bool audioSeqMoved_ = false;
  int64_t audioSeqMovedAt_ = 0;
  std::atomic<uint64_t> steps_{0};
};
