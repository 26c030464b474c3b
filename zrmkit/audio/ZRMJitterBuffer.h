#pragma once
// One remote sender's received audio frames, kept in sequence order and
// handed out one per decode request. The target length (in frames) follows
// the network: it grows when the queue runs dry and shrinks when frames were
// always waiting during a timer period; while over-full the buffer plays
// faster by dropping silent frames and marking speech frames for shortening.
// Per missing frame it chooses the next frame's FEC, a repeat of the
// previous frame or concealment, and keeps a one-code-per-id play log.
//
//   ZRMJitterBuffer jb(senderUid, callQuality);
//   jb.putFrame(frame);                  // transport receive thread
//   auto f = jb.getFrame();              // playback thread; null = conceal
//
// Sequence ids compare with 16-bit wrap: a is before b when (int16)(a - b) < 0.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "zrmkit/audio/ZRMAudioFrameContext.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMCallQuality;

// One received frame, shared between the jitter buffer and the receive session.
struct HX_EXPORT ZRMBufferFrame {
  shared_const_buffer payload;
  uint16_t seqid = 0;
  int useFec = 0;         // decode the previous frame from this one's FEC first
  int drop = 0;           // discard without decoding (fast play)
  int fastPlayLevel = 0;  // 0..6, shorten this frame by one pitch period
  int repeatCount = 0;    // times the frame was handed out again
  std::shared_ptr<ZRMAudioFrameContext> context;
};

class HX_EXPORT ZRMJitterBuffer {
 public:
  enum State : int { Filling = 0, Playing = 1, FastPlay = 2 };

  explicit ZRMJitterBuffer(int64_t senderUid = 0, std::shared_ptr<ZRMCallQuality> callQuality = nullptr);
  // Logs the rendered play log and hands it to the call-quality object.
  virtual ~ZRMJitterBuffer();
  ZRMJitterBuffer(const ZRMJitterBuffer&) = delete;
  ZRMJitterBuffer& operator=(const ZRMJitterBuffer&) = delete;

  void putFrame(std::shared_ptr<ZRMBufferFrame> frame);
  // The next frame to decode, or null for concealment. The answer may be the
  // previous frame again (repeat), a frame with useFec or drop set.
  std::shared_ptr<ZRMBufferFrame> getFrame();
  void timerAction();
  // 1, 2 or 3 (the call's preferred audio mode); other values change nothing.
  void setMode(int mode);
  void setExtraForVideoDelay(int extra);

  bool isFilling() const { return state.load() == Filling; }
  bool isFastPlay() const { return state.load() == FastPlay; }
  int getLossRate() const { return lossRate.load(); }

  // --- inspection -----------------------------------------------------------
  int getState() const { return state.load(); }
  int getTargetLength() const;
  int getVideoExtra() const { return videoExtra.load(); }
  size_t queueSize() const;
  int logCodeOf(uint16_t seqid) const;
  // The play log as the destructor reports it.
  std::string renderLog();

  static bool isBefore(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0; }

 private:
  std::shared_ptr<ZRMBufferFrame> playFront();
  std::shared_ptr<ZRMBufferFrame> repeatLast();
  void addJitterStateLocked();
  int logStart() const;

  const int64_t senderUid;
  std::atomic<int> lossRate{0};
  const std::shared_ptr<ZRMCallQuality> callQuality;

  mutable std::recursive_mutex lock;
  std::deque<std::shared_ptr<ZRMBufferFrame>> queue;
  std::atomic<int> state{Filling};
  int16_t targetLength = 6;
  uint16_t lastPlayedSeqid = 0;
  // lastPlayedSeqid holds a real id (0 is a real id after a wrap).
  bool hasLastPlayed = false;
  std::shared_ptr<ZRMBufferFrame> lastFrame;
  int16_t minReady = 10000;
  int16_t emptyCount = 0;
  int16_t growCount = 0;
  int requestCount = 0;
  int waitCount = 0;
  std::array<int8_t, 65536> playLog{};
  int maxLength = 30;
  int minLength = 2;
  std::atomic<int> videoExtra{0};
  int emptyThreshold = 3;
  int timerPeriodSec = 5;
  int64_t lastTimerTime = 0;
};
