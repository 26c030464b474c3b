#include "zrmkit/video/ZRMVideoRender.h"

#include <algorithm>

#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmkit/video/ZRMVideoStageProbe.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr uint16_t kDoNotRender = 128;

int64_t renderNowMs() { return ZRMClock::steadyMs(); }

// True one time in n, drawn from the library's random source.
bool renderOneIn(uint32_t n) { return nextRandom() % n == 0; }

// The sender's audio clock is followed only while its playing sequence
// moves: a sender whose audio does not arrive (no receive session reads 0,
// a stopped stream stays put) would otherwise have every frame held as
// "ahead" until the buffer fills.
constexpr int64_t kAudioClockStaleMs = 300;

// Waits for a busy decoder, counted over every render of the process.
ZRMLogSampler gNotDecodedWaits(60);

}  // namespace

ZRMVideoRender::ZRMVideoRender(std::shared_ptr<ZRMVideoRenderDelegate> delegate, uint64_t uid,
                               std::shared_ptr<ZRMAudioEngine> audioEngine)
    : uid_(uid),
      delegate_(std::move(delegate)),
      audioEngine_(std::move(audioEngine)),
      taskQueue_(ZRMDispatch::sharedInst.createSerialQueue()) {
  lastRenderTime_.store(renderNowMs());
}

ZRMVideoRender::~ZRMVideoRender() {
  int first = 0;
  const std::string text = frameLogText(&first);
  HXLOGI("VideoLog of %lld (%d-%hu):\n%s", static_cast<long long>(uid_), first,
         static_cast<unsigned short>(lastPlayedSeq_.load()), text.c_str());
  if (auto cq = std::atomic_load(&callQuality_)) cq->reportVideoLog(static_cast<int64_t>(uid_), text);
}

void ZRMVideoRender::start(int64_t delayMs) {
  std::weak_ptr<ZRMVideoRender> weak = weak_from_this();
  ZRMDispatch::sharedInst.scheduleOnQueue(
      taskQueue_,
      [weak] {
        if (auto self = weak.lock()) self->renderSchedule();
      },
      delayMs);
}

size_t ZRMVideoRender::queuedFrameCount() const {
  std::lock_guard<std::recursive_mutex> g(queueLock_);
  return frames_.size();
}

size_t ZRMVideoRender::queuedByteCount() const {
  std::lock_guard<std::recursive_mutex> g(queueLock_);
  return queuedBytes_;
}

uint8_t ZRMVideoRender::frameLogAt(uint16_t sequence) const {
  std::lock_guard<std::recursive_mutex> g(queueLock_);
  return frameLog_[sequence];
}

void ZRMVideoRender::setLogBits(uint16_t sequence, uint8_t bits) {
  std::lock_guard<std::recursive_mutex> g(queueLock_);
  frameLog_[sequence] |= bits;
}

std::string ZRMVideoRender::frameLogText(int* firstSequence) const {
  std::lock_guard<std::recursive_mutex> g(queueLock_);
  const int last = lastPlayedSeq_.load();
  int first = 0;
  for (int i = 1; i < static_cast<int>(frameLog_.size()); ++i) {
    if (frameLog_[i] != 0) {
      first = i;
      break;
    }
  }
  if (firstSequence != nullptr) *firstSequence = first;
  std::string text;
  if (first == 0) return text;
  for (int i = first; i < last; ++i) {
    const uint8_t b = frameLog_[i];
    if (b == 0) {
      text += '0';
      continue;
    }
    if (b & kLogKeyFrame) text += "<I>";
    if (b & kLogHeldAhead) text += '-';
    if (b & kLogHidden) text += 'd';
    text += std::to_string(b & kLogFastPlayMask);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Receive path
// ---------------------------------------------------------------------------

void ZRMVideoRender::putFrame(std::shared_ptr<ZRMRenderFrame> frame) {
  if (!frame || !frame->context) {
    HXLOGW("frame without context for user %lld dropped", static_cast<long long>(uid_));
    return;
  }
  const bool key = frame->context->isIFrame() != 0;
  size_t queued = 0;
  int dropped = 0;
  bool accepted = true;
  {
    std::lock_guard<std::recursive_mutex> g(queueLock_);
    const size_t bytes = frame->data.size();
    const bool full = frames_.size() >= kMaxQueuedFrames || queuedBytes_ + bytes > kMaxQueuedBytes;
    if (!key && (full || waitingForKey_)) {
      // Without the frames before it the decoder could not use this one
      // either: wait for the next key frame.
      if (!waitingForKey_) {
        HXLOGW("play-out queue of user %lld full (%d frames, %lld bytes): dropping frames until the next key frame",
               static_cast<long long>(uid_), static_cast<int>(frames_.size()),
               static_cast<long long>(queuedBytes_));
      }
      waitingForKey_ = true;
      dropped = 1;
      accepted = false;
    } else {
      if (key && full) {
        // The key frame starts the stream over; the backlog goes. The loop
        // may hold the front frame already; it checks the front before
        // removing it.
        dropped = static_cast<int>(frames_.size());
        frames_.clear();
        queuedBytes_ = 0;
        HXLOGW("play-out queue of user %lld full: %d frames dropped for key frame %d", static_cast<long long>(uid_),
               dropped, frame->sequence);
      }
      if (key) waitingForKey_ = false;
      frames_.push_back(frame);
      queuedBytes_ += bytes;
    }
    // Once per wrap of the sequence numbers the log starts over.
    if (frame->sequence > 65500 && frameLog_[1] != 0) frameLog_.fill(0);
    if (key && accepted) frameLog_[frame->sequence] |= kLogKeyFrame;
    queued = frames_.size();
  }
  if (dropped > 0) {
    if (auto delegate = getDelegate()) delegate->reportSkipFrameNumber(dropped);
  }
  if (!accepted) return;
  auto cq = std::atomic_load(&callQuality_);
  if (cq) cq->markFirstVideoFrame(static_cast<int64_t>(uid_));
  if (queued == 1 && waitTime_.load() > 100) {
    HXLOGI(
        "put videoSeq:%d  audioSeq:%d of user %lld. waiting size:%d while render waiting sleepCnt:%d, "
        "sleepTime:%lld. start time:%lld. decodeFinishTime:%lld",
        frame->sequence, frame->context->audioSeqStamp, static_cast<long long>(uid_), 1, waitCount_.load(),
        static_cast<long long>(waitTime_.load()), static_cast<long long>(lastRenderTime_.load()),
        static_cast<long long>(decodeFinishTime_.load()));
  }
}

// ---------------------------------------------------------------------------
// Play-out loop
// ---------------------------------------------------------------------------

void ZRMVideoRender::renderSchedule() {
  const int64_t now = renderNowMs();
  const long long uid = static_cast<long long>(uid_);
  auto delegate = getDelegate();
  std::shared_ptr<ZRMRenderFrame> f;
  int n = 0;
  int64_t delay = 10;

  // 1. Take the front frame when the consumer is ready for it.
  if (!delegate) {
    // In the background the queue drains slowly and nobody gets the frames.
    delay = 20;
    if (renderOneIn(4)) {
      HXLOGI("fake render in background: no-delegate. %lld", uid);
      std::lock_guard<std::recursive_mutex> g(queueLock_);
      if (!frames_.empty()) f = frames_.front();
      n = static_cast<int>(frames_.size());
    }
  } else if (!delegate->isLastFrameDecoded()) {
    delay = 3;
    n = static_cast<int>(queuedFrameCount());
    if (waitTime_.load() > 100 && renderOneIn(3)) {
      HXLOGI(
          "(1/3) waiting decode. frame cnt:%d, %lld. sleepCnt:%d, sleepTime:%lld. start time:%lld, "
          "decodeFinish:%lld",
          n, uid, waitCount_.load(), static_cast<long long>(waitTime_.load()),
          static_cast<long long>(lastRenderTime_.load()), static_cast<long long>(decodeFinishTime_.load()));
    }
    if (gNotDecodedWaits.take()) HXLOGI("(1/60) last frame not decoded. waiting frame cnt:%d for %lld", n, uid);
  } else {
    delay = 10;
    if (decoderCost_.load() == 0) {
      decodeFinishTime_.store(now);
      decoderCost_.store(now - lastRenderTime_.load());
    }
    std::lock_guard<std::recursive_mutex> g(queueLock_);
    if (!frames_.empty()) f = frames_.front();
    n = static_cast<int>(frames_.size());
  }

  // 2. Nothing to play this time.
  if (!f) {
    scheduleStep(delay, nullptr);
    return;
  }
  ZRMVideoFrameContext& ctx = *f->context;

  // 3. A frame marked by the previous catch-up is decoded but not shown.
  if (hideNext_.exchange(false)) ctx.setFlag(kDoNotRender);
  lastPlayedSeq_.store(f->sequence);

  // 4. Lip sync: how far the video trails the sender's audio being played.
  int audioSeq = 0;
  int audioFrameMs = 10;
  int delta = 0;
  bool audioClock = false;
  if (audioEngine_) {
    const int16_t playing = audioEngine_->getCurrentPlayingSeqidOf(static_cast<int64_t>(uid_));
    if (playing != lastAudioSeq_) {
      lastAudioSeq_ = playing;
      audioSeqMoved_ = true;
      audioSeqMovedAt_ = now;
    }
    if (audioSeqMoved_ && now - audioSeqMovedAt_ <= kAudioClockStaleMs) {
      audioClock = true;
      audioSeq = playing;
      audioFrameMs = audioEngine_->getAudioFrameMsOf(static_cast<int64_t>(uid_));
      delta = static_cast<int16_t>(static_cast<uint16_t>(audioSeq - ctx.audioSeqStamp)) + 3;
    }
  }

  // 5. Video ahead of the audio: hold the frame while the buffer is short.
  if (delta < 0 && n <= 5) {
    setLogBits(f->sequence, kLogHeldAhead);
    const uint32_t every = delta == -1 ? 40 : (delta == -2 ? 20 : 10);
    if (renderOneIn(every)) {
      HXLOGI("(1/10)视频超前暂不播，视频：%d  音频：%d, delta:%d, bufFrameNum:%d. user:%lld", ctx.audioSeqStamp,
             audioSeq, delta, n, uid);
    }
    scheduleStep(delay, nullptr);
    return;
  }

  // 6. The sender's frame spacing against the time since the last release.
  const int d = std::max(delta, 0);
  const uint16_t prevStamp = lastFrameStamp_.exchange(ctx.msStamp);
  const int interval = static_cast<int16_t>(static_cast<uint16_t>(ctx.msStamp - prevStamp));
  const int ic = std::min(std::max(interval, 0), 200);
  const int dur = static_cast<int16_t>(static_cast<uint16_t>(now - lastRenderTime_.load()));
  if (dur > 400 || dur - ic > 150) {
    HXLOGW("user %lld video frame time interval (remote): %d, or duration (local):%d or diff too long (>200ms)", uid,
           interval, dur);
    if (ic < 80 && dur > 300) {
      HXLOGW("debug info: sleepCnt :%d ,sleepTime:%lld, decoderCost:%lld. start time:%lld. waiting frame:%d",
             waitCount_.load(), static_cast<long long>(waitTime_.load()),
             static_cast<long long>(decoderCost_.load()), static_cast<long long>(lastRenderTime_.load()), n);
    }
  }

  // 7. A large lag is split: up to 8 ms per frame here, the rest by holding
  // the sender's audio longer. Without the sender's audio clock the frames
  // buffered behind this one tell how late the video is: a backlog that
  // built up once (a slow first decode, a burst) would otherwise be kept for
  // good, every frame waiting its sender's spacing behind it.
  const int lag = audioClock ? d * audioFrameMs : (n - 1) * ic;
  int shorten = lag / 30;
  if (shorten > 8) {
    if (audioClock) audioEngine_->setVideoDelayExtra(std::min(shorten - 8, 20), static_cast<int64_t>(uid_));
    shorten = 8;
  }

  // 8. Lateness accumulated over the frames played late.
  int acc = accLateness_.load();
  if (n == 1 && shorten > 1) {
    shorten = 1;
    acc = 0;
  } else if (shorten <= 3) {
    acc = 0;
  } else {
    acc = std::max(acc + dur - ic, 0);
  }
  accLateness_.store(acc);

  // 9. Wait what is left of the sender's spacing.
  delay = std::max(ic - acc - shorten - (dur + 1), 0);
  if (delay > 1000) {
    HXLOGW(
        "wrong render nextDelay. delta:%d,frameTimestampInterval:%d, delay:%d,duration:%d. nextDelayMs:%d, "
        "bufFrameNum:%d, frameIntervalDurationDiffTime:%d, user:%lld.",
        d, ic, shorten, dur, static_cast<int>(delay), n, acc, uid);
    delay = 33;
  }

  // 10. Stutter: the local gap exceeds the sender's spacing.
  if (auto cq = std::atomic_load(&callQuality_)) {
    const int stall = dur - std::max(interval, 0);
    if (stall > 150) {
      HXLOGI("[video]caton interval:%d", stall);
      if (prevStamp != 0) cq->reportVideoCatonDuration(static_cast<int64_t>(uid_), stall);
    }
  }

  // 11. Fast play and catching up.
  const int level = std::min(d / 10 + 1, 9);
  {
    std::lock_guard<std::recursive_mutex> g(queueLock_);
    uint8_t& b = frameLog_[f->sequence];
    const int fast = std::min((b & kLogFastPlayMask) + level, static_cast<int>(kLogFastPlayMask));
    b = static_cast<uint8_t>((b & ~kLogFastPlayMask) | fast);
  }
  if (level >= 8 && renderOneIn(4)) {
    HXLOGI(
        "video fastplay:%d, delta:%d,frameTimestampInterval:%d, delay:%d,duration:%d. nextDelayMs:%d, "
        "bufFrameNum:%d, frameIntervalDurationDiffTime:%d, user:%lld. (1/4)",
        level, d, ic, shorten, dur, static_cast<int>(delay), n, acc, uid);
  }
  if (lag > 1500 && n > 15) {
    if (n > 40) {
      deleteToIFrameLocked(true);
    } else {
      int rate = 0;
      if (acc > 1000) {
        rate = 7;
      } else if (acc > 700) {
        rate = 6;
      } else if (acc > 500) {
        rate = 5;
      } else if (acc > 300) {
        rate = 4;
      } else if (acc > 200) {
        rate = 3;
      } else if (acc > 100) {
        rate = 2;
      }
      if (rate > 0 && renderOneIn(static_cast<uint32_t>(rate))) {
        setLogBits(f->sequence, kLogHidden);
        ctx.setFlag(kDoNotRender);
      }
    }
    HXLOGI("视频滞后不渲染：du:%d delta:%d, bufNum:%d, frameInterval:%d 视频：%d  音频：%d. user:%lld", dur + 1, d, n,
           ic, ctx.audioSeqStamp, audioSeq, uid);
    delay = 0;
  }
  {
    std::lock_guard<std::recursive_mutex> g(queueLock_);
    if (!frames_.empty() && frames_.front() == f) {
      queuedBytes_ -= std::min(queuedBytes_, f->data.size());
      frames_.pop_front();
    }
  }

  // 12.
  scheduleStep(delay, std::move(f));
}

void ZRMVideoRender::scheduleStep(int64_t delayMs, std::shared_ptr<ZRMRenderFrame> frame) {
  waitCount_.fetch_add(1);
  if (waitStart_.load() == 0) waitStart_.store(renderNowMs());
  lastNextDelay_.store(delayMs);
  steps_.fetch_add(1);
  std::weak_ptr<ZRMVideoRender> weak = weak_from_this();
  auto task = [weak, delayMs, frame = std::move(frame)]() mutable {
    if (auto self = weak.lock()) self->playoutTask(delayMs, std::move(frame));
  };
  if (stepScheduler_) {
    stepScheduler_(delayMs, std::move(task));
  } else {
    ZRMDispatch::sharedInst.scheduleOnQueue(taskQueue_, std::move(task), delayMs);
  }
}

void ZRMVideoRender::playoutTask(int64_t delayMs, std::shared_ptr<ZRMRenderFrame> frame) {
  const int64_t now = renderNowMs();
  const int64_t elapsed = now - waitStart_.load();
  if (elapsed > delayMs + 15) {
    HXLOGW("render of %lld run time delayed:%d, nextDelayMs:%d", static_cast<long long>(uid_),
           static_cast<int>(elapsed), static_cast<int>(delayMs));
  }
  waitTime_.fetch_add(elapsed);
  if (frame) {
    lastRenderTime_.store(now);
    if (frame->context) ZRMVideoStageReached(ZRMVideoStage::kReleased, frame->context->msStamp, static_cast<int64_t>(uid_));
    if (auto delegate = getDelegate()) delegate->readyToRenderVideoFrame(frame);
    waitCount_.store(0);
    waitTime_.store(0);
    decoderCost_.store(0);
    decodeFinishTime_.store(0);
    waitStart_.store(lastRenderTime_.load());
  } else {
    waitStart_.store(now);
  }
  renderSchedule();
}

// ---------------------------------------------------------------------------
// Jump to the newest key frame
// ---------------------------------------------------------------------------

bool ZRMVideoRender::deleteToIFrame() { return deleteToIFrameLocked(false); }

bool ZRMVideoRender::deleteToIFrameLocked(bool fromLoop) {
  int k = 0;
  {
    std::lock_guard<std::recursive_mutex> g(queueLock_);
    const int n = static_cast<int>(frames_.size());
    for (int i = n - 1; i >= 1; --i) {
      if (frames_[i]->context->isIFrame()) {
        k = i;
        break;
      }
    }
    if (k <= 1) return false;
    HXLOGI("视频累积过多删除帧%d of %d. user:%lld", k, n, static_cast<long long>(uid_));
    // The front frame, the frame just before the key frame and the key frame
    // stay; the frame before the key frame is hidden when the loop jumps.
    for (int i = 1; i < k - 1; ++i) queuedBytes_ -= std::min(queuedBytes_, frames_[i]->data.size());
    frames_.erase(frames_.begin() + 1, frames_.begin() + (k - 1));
    if (fromLoop) hideNext_.store(true);
    accLateness_.fetch_sub(35 * (k - 1));
  }
  if (auto delegate = getDelegate()) delegate->reportSkipFrameNumber(k - 1);
  return true;
}
