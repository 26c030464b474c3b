// Output size and codec changes of an outgoing session: a second encoder is
// built beside the running one, prepared and polled on a detached thread,
// and switched on once ready; its output reaches the session through a
// temporary delegate that hands over at its first encoded frame.
#include <chrono>
#include <thread>

#include "zrmkit/video/HXCodecMetrix.h"
#include "zrmkit/video/ZRMVideoEncodeOutputSizeAdjuster.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kShrinkGuardMs = 2000;
constexpr int kReadyPollMs = 20;
constexpr int kFlushIntervalMs = 30;
// How long the new encoder's first frame waits for the previous encoder's
// last frames before it takes over anyway.
constexpr int kDrainWaitMs = 5000;

std::atomic<int> g_runningSwitchTasks{0};

int64_t sizeArea(const HXVideoSize& s) { return static_cast<int64_t>(s.width) * s.height; }
bool isAutoOrNone(int c) { return c == -1 || c == 0; }

}  // namespace

int ZRMVideoSessionOut::runningSwitchTasks() { return g_runningSwitchTasks.load(); }

std::shared_ptr<ZRMVideoEncoder> ZRMVideoSessionOut::getSwitchingEncoder() const {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return switchingEncoder_;
}

int64_t ZRMVideoSessionOut::getLastShrinkTimeMs() const {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return lastShrinkTimeMs_;
}

HXVideoSize ZRMVideoSessionOut::getSwitchTargetSize() const {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return switchTargetSize_;
}

VideoCodecCategory ZRMVideoSessionOut::getRequestedCodec() const {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return static_cast<VideoCodecCategory>(requestedCodec_);
}

bool ZRMVideoSessionOut::isSwitchingOutputSizeTo(HXVideoSize size) const {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return size == switchTargetSize_ && switchingEncoder_ != nullptr;
}

// ===========================================================================
// Requests

bool ZRMVideoSessionOut::startSwitchOutputSizeTo(HXVideoSize from, HXVideoSize to, HXPixelFormat pixelFormat) {
  auto encoder = getEncoder();
  if (sizeArea(from) == 0) return encoder->setOutputSize(to);

  auto d = encoder->getDelegate();
  if (d && d.get() != this) {
    if (dynamic_cast<TmpVideoEncoderDelegate*>(d.get()) != nullptr) {
      const HXVideoSize last = getSwitchTargetSize();
      HXLOGI("Cannot switch output size when new created videoEncoder hasn't encoded first frame. %p, %lld, %s. last "
             "size:%d*%d",
             static_cast<void*>(encoder.get()), static_cast<long long>(encoder->getUid()), streamName(), last.width,
             last.height);
    } else {
      HXLOGE("Should not happen: videoEncoder delegate isn't videoSessionOut or tmp delegate. encoder:%p, delegate:%p, "
             "%lld, %s",
             static_cast<void*>(encoder.get()), static_cast<void*>(d.get()), static_cast<long long>(encoder->getUid()),
             streamName());
    }
    return false;
  }

  std::unique_lock<std::recursive_mutex> g(switchLock_);
  if (sizeArea(to) < sizeArea(from)) {
    const int64_t now = ZRMClock::nowMs();
    if (now - lastShrinkTimeMs_ < kShrinkGuardMs) {
      if (nextRandom() % 10 == 0) {
        HXLOGI("Last switch size time to near: %lld(%lld). Don't switch size to %d*%d. %lld %s",
               static_cast<long long>(lastShrinkTimeMs_), static_cast<long long>(now - lastShrinkTimeMs_), to.width,
               to.height, static_cast<long long>(encoder->getUid()), streamName());
      }
      return false;
    }
  }
  if (to != switchTargetSize_) return switchEncoder(from, to, pixelFormat, -1);
  HXLOGE("should not call startSwitchOutputSizeTo with same size in current switching encoder. %d*%d", to.width,
         to.height);
  return true;
}

bool ZRMVideoSessionOut::startSwitchCodecTo(VideoCodecCategory category) {
  auto encoder = getEncoder();
  std::unique_lock<std::recursive_mutex> g(switchLock_);
  if (category == requestedCodec_ && switchingEncoder_) return true;
  if (!encoder->isReady() && encoder->getVideoCodecCategory() == VideoCodecCategory_Auto) {
    return encoder->setVideoCodecCategory(category);
  }

  HXVideoSize current;
  if (auto adjuster = getOutputSizeAdjuster()) {
    std::lock_guard<std::mutex> a(adjusterLock_);
    current = adjuster->getLastSize();
  } else if (auto format = getLastOutputFormat()) {
    current = HXVideoSize{format->width, format->height};
  }
  HXVideoSize target = switchTargetSize_;
  if (target.width <= 0 || target.height <= 0) target = current;
  if (current.width == 0 || current.height == 0) {
    current = target;
    if (current.width == 0 || current.height == 0) {
      HXLOGE("Cannot get curr video size and to video size. %lld, %s", static_cast<long long>(encoder->getUid()),
             streamName());
      return false;
    }
  }
  int pixelFormat = lastInputPixelFormat_.load();
  if (pixelFormat == -1) {
    HXLOGE("Cannot find last video input pixel fmt. %lld, %s", static_cast<long long>(encoder->getUid()),
           streamName());
    pixelFormat = 0;
  }
  return switchEncoder(current, target, static_cast<HXPixelFormat>(pixelFormat), category);
}

// ===========================================================================
// The switch

bool ZRMVideoSessionOut::switchEncoder(HXVideoSize from, HXVideoSize to, HXPixelFormat pixelFormat, int category) {
  const bool shrink = sizeArea(to) < sizeArea(from);
  const int64_t start = ZRMClock::nowMs();
  auto current = getEncoder();
  const int currentCategory = current->getVideoCodecCategory();
  if (!autoCodec_.load() && !isAutoOrNone(category) && category != currentCategory) {
    HXLOGE("Bad parameter: switch codec only allowed in AUTO_CODEC mode. But want to :%s, current:%s.",
           codecName(category), codecName(currentCategory));
    return false;
  }

  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (to == switchTargetSize_ &&
      (category == -1 || (switchingEncoder_ && category == requestedCodec_ &&
                          category == switchingEncoder_->getVideoCodecCategory()))) {
    return true;
  }
  HXLOGI("starting switch video size %lld %s from %d*%d to %d*%d with codec %s",
         static_cast<long long>(current->getUid()), streamName(), from.width, from.height, to.width, to.height,
         codecName(category));
  if (switchingEncoder_) {
    // Abandoned: its switch-on thread sees it is no longer the switching
    // encoder and ends by itself.
    switchingEncoder_->setDelegate(nullptr);
    switchingEncoder_.reset();
  }

  auto created = ZRMVideoEncoder::init(factory_);
  created->setUid(current->getUid());
  created->setIsThumb(current->isThumb());
  created->setGopSize(current->getGopSize());
  created->setExpectedFrameRate(static_cast<unsigned>(cameraFrameRate_.load()));
  created->setActualFilteredInFrameRateHint(static_cast<unsigned>(targetFrameRate_.load()));
  int chosen = category;
  if (isAutoOrNone(chosen)) {
    chosen = requestedCodec_;
    if (isAutoOrNone(chosen)) chosen = currentCategory;
  } else {
    requestedCodec_ = chosen;
  }
  created->setVideoCodecCategory(static_cast<VideoCodecCategory>(chosen));
  created->setAverageBitRate(static_cast<unsigned>(suggestedBitrate.load()) * 1000u);

  created->setDelegate(std::make_shared<TmpVideoEncoderDelegate>(created, weakSelf_));
  created->prepareEncodeContext(pixelFormat, to);
  switchTargetSize_ = to;
  switchingEncoder_ = created;

  auto session = self();
  g_runningSwitchTasks.fetch_add(1);
  std::thread([created, session, shrink, from, to, start]() mutable {
    // The task owns the encoder and the session: both are let go before the
    // task counts as ended, so an overtaken encoder is gone by then.
    switchOnTask(std::move(created), std::move(session), shrink, from, to, start);
    g_runningSwitchTasks.fetch_sub(1);
  }).detach();
  return true;
}

void ZRMVideoSessionOut::switchOnTask(std::shared_ptr<ZRMVideoEncoder> created,
                                     std::shared_ptr<ZRMVideoSessionOut> session, bool shrink, HXVideoSize from,
                                     HXVideoSize to, int64_t startMs) {
  ZRMUtils::nameThread("QorVSNEncoderSwitch");
  if (!session) return;
  // Ends the task when a newer switch (or the background) took the slot.
  auto overtaken = [&] {
    std::lock_guard<std::recursive_mutex> g(session->switchLock_);
    if (session->switchingEncoder_ == created) return false;
    auto d = created->getDelegate();
    if (created != session->getEncoder() && d && d.get() != session.get()) created->setDelegate(nullptr);
    HXLOGI("current switched to %p is not me:%p", static_cast<void*>(session->switchingEncoder_.get()),
           static_cast<void*>(created.get()));
    return true;
  };
  for (int checks = 1;; ++checks) {
    if (overtaken()) return;
    if (created->isReady()) break;
    if (checks > 50 && checks % 10 == 0) {
      HXLOGW("too long for created encoder to be ready:%p,%lld,%d", static_cast<void*>(created.get()),
             static_cast<long long>(created->getUid()), session->streamIndex_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPollMs));
  }

  const int64_t ready = ZRMClock::nowMs();
  std::shared_ptr<ZRMVideoEncoder> previous;
  std::shared_ptr<TmpVideoEncoderDelegate> tmp;
  {
    std::lock_guard<std::recursive_mutex> g(session->switchLock_);
    if (session->switchingEncoder_ != created) {
      HXLOGI("current switched to %p is not me:%p", static_cast<void*>(session->switchingEncoder_.get()),
             static_cast<void*>(created.get()));
      return;
    }
    previous = session->getEncoder();
    tmp = std::dynamic_pointer_cast<TmpVideoEncoderDelegate>(created->getDelegate());
    if (tmp) tmp->setPreviousEncoder(previous);
    else HXLOGE("Only tmp delegate can be switched on!");
    std::atomic_store(&session->encoder_, created);
    session->switchingEncoder_.reset();
    const int now = created->getVideoCodecCategory();
    if (session->requestedCodec_ == now) {
      session->requestedCodec_ = -1;
    } else if (!isAutoOrNone(session->requestedCodec_)) {
      HXLOGE("switched codec %s doesn't match switched to codec:%s. NEED CHECK.", codecName(now),
             codecName(session->requestedCodec_));
    }
    if (shrink) session->lastShrinkTimeMs_ = ready;
  }
  HXLOGI("%s %lld %s video size from %d*%d to %d*%d takes %lld. Encoder switched %p (%p) with codec %s. Start flush. "
         "cnt:%d",
         shrink ? "ScaleOut" : "ScaleIn", static_cast<long long>(created->getUid()), session->streamName(), from.width,
         from.height, to.width, to.height, static_cast<long long>(ready - startMs), static_cast<void*>(created.get()),
         static_cast<void*>(previous.get()), codecName(created->getVideoCodecCategory()),
         previous->pendingFrameCnt());

  if (previous->getDelegate()) {
    // Frames already queued in the previous encoder come out to the session
    // before the new encoder's first frame takes over.
    previous->flush(kFlushIntervalMs, -1);
  } else if (session->metrix_->isStopped()) {
    previous->handleEnterBackground();
    created->setDelegate(nullptr);
  } else {
    created->setDelegate(session);
  }
  if (tmp) tmp->markPreviousDrained();
}

// ===========================================================================
// TmpVideoEncoderDelegate

TmpVideoEncoderDelegate::TmpVideoEncoderDelegate(std::shared_ptr<ZRMVideoEncoder> created,
                                                 std::weak_ptr<ZRMVideoSessionOut> session)
    : created_(std::move(created)), session_(std::move(session)) {}

void TmpVideoEncoderDelegate::setPreviousEncoder(std::shared_ptr<ZRMVideoEncoder> previous) {
  std::lock_guard<std::mutex> g(lock_);
  previous_ = std::move(previous);
}

std::shared_ptr<ZRMVideoEncoder> TmpVideoEncoderDelegate::previousEncoder() const {
  std::lock_guard<std::mutex> g(lock_);
  return previous_;
}

void TmpVideoEncoderDelegate::markPreviousDrained() {
  {
    std::lock_guard<std::mutex> g(lock_);
    previousDrained_ = true;
  }
  drained_.notify_all();
}

void TmpVideoEncoderDelegate::encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context,
                                           int64_t pts, int64_t dts) {
  auto session = session_.lock();
  std::shared_ptr<ZRMVideoEncoder> previous;
  {
    std::unique_lock<std::mutex> g(lock_);
    previous = previous_;
    // The previous encoder may still be delivering what it was given before
    // the switch; its frames go first so that none is lost at the hand-over.
    if (previous) drained_.wait_for(g, std::chrono::milliseconds(kDrainWaitMs), [&] { return previousDrained_; });
  }
  if (!previous) {
    HXLOGE("A tmp delegate hasn't switched on should not received encoded frame.%lld. created:%p. self:%p.",
           static_cast<long long>(created_->getUid()), static_cast<void*>(created_.get()),
           static_cast<void*>(session.get()));
    created_->setDelegate(nullptr);
    return;
  }
  auto createdDelegate = created_->getDelegate();
  if (createdDelegate.get() != this) {
    HXLOGE("the created video encoder delegate isn't me but we received a encoded frame. %lld. created:%p. self:%p. "
           "created->delegate:%p",
           static_cast<long long>(created_->getUid()), static_cast<void*>(created_.get()),
           static_cast<void*>(session.get()), static_cast<void*>(createdDelegate.get()));
    previous->setDelegate(nullptr);
    previous->handleEnterBackground();
    return;
  }
  previous->setDelegate(nullptr);
  previous->handleEnterBackground();
  auto current = session ? session->getEncoder() : nullptr;
  if (session && current == created_) {
    std::shared_ptr<ZRMVideoFormat> pending;
    {
      std::lock_guard<std::mutex> g(lock_);
      pending = std::move(pendingFormat_);
    }
    if (pending) session->onVideoFormatChange(pending);
    session->encodeOutput(std::move(data), std::move(context), pts, dts);
    // Releases this delegate once the encoder's call returns.
    created_->setDelegate(session);
    return;
  }
  created_->setDelegate(nullptr);
  if (current && current->getDelegate()) {
    HXLOGE("should not happen: current encoder isn't the new created encoder when first frame encoded. created:%p, "
           "current:%p",
           static_cast<void*>(created_.get()), static_cast<void*>(current.get()));
  } else {
    HXLOGE("ignore created video encoder encoded frame as current encoder delegate is null. created:%p, current:%p",
           static_cast<void*>(created_.get()), static_cast<void*>(current.get()));
  }
}

void TmpVideoEncoderDelegate::onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) {
  auto session = session_.lock();
  std::shared_ptr<ZRMVideoFormat> stored;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!(session && session->getEncoder() == created_ && pendingFormat_)) {
      pendingFormat_ = std::move(format);
      return;
    }
    stored = pendingFormat_;
  }
  HXLOGW("on tmp video format change: %d*%d. cur_format:%d*%d", format->width, format->height, stored->width,
         stored->height);
  session->onVideoFormatChange(std::move(format));
}

TmpVideoEncoderDelegate::~TmpVideoEncoderDelegate() {
  if (previous_) {
    previous_->setDelegate(nullptr);
    previous_->handleEnterBackground();
  }
  auto session = session_.lock();
  if (session && session->getEncoder() != created_ && created_->isReady()) {
    // The last reference may be dropped on the created encoder's own
    // thread; the encoder is released on the main queue instead.
    const bool hadPrevious = previous_ != nullptr;
    std::shared_ptr<ZRMVideoEncoder> created = created_;
    ZRMDispatch::sharedInst.asyncOnMainQueue([created, hadPrevious]() mutable {
      if (hadPrevious) {
        HXLOGE("created %p encoder pending frame:%d", static_cast<void*>(created.get()), created->pendingFrameCnt());
      }
      created.reset();
    });
  }
}
