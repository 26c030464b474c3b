// Video from the other participants: one incoming session per sender,
// delivery of decoded frames to the host with back-pressure, key-frame
// requests both ways and the members' view of the local user.
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmkit/video/ZRMVideoSessionIn.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/fn_log_args.h"

namespace {

using hxlog::ll;

}  // namespace

void ZRMVideoEngine::didReceiveVideoData(std::shared_ptr<ZRMTransportSession> session,
                                         const shared_const_buffer& payload, const shared_const_buffer& context,
                                         int16_t seqid, int64_t from) {
  if (!started_.load()) return;
  auto ctx = ZRMVideoFrameContext::initWithData(context);
  if (!ctx) {
    HXLOGW("received first frame context from %lld incorrect. seqid:%d, data size:%d", ll(from),
           static_cast<int>(seqid), static_cast<int>(payload.size()));
    return;
  }
  std::shared_ptr<ZRMVideoSessionIn> in;
  bool created = false;
  {
    // Held across the creation, so two first frames of one sender make one
    // session.
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = incomingSessions_.find(from);
    if (it != incomingSessions_.end()) {
      in = it->second;
    } else {
      auto participants = this->participants();
      if (!participants || participants->count(from) == 0) return;
      auto decoder = ZRMVideoDecoder::init(decoderImplFac_.load());
      in = ZRMVideoSessionIn::initWithFrom(static_cast<uint64_t>(from), decoder, std::atomic_load(&audioEngine_),
                                           std::atomic_load(&callQuality_));
      in->setDelegate(std::static_pointer_cast<ZRMVideoSessionInDelegate>(shared_from_this()));
      incomingSessions_[from] = in;
      created = true;
    }
  }
  // The member's view of us comes from the metrics, which call back into this
  // engine under their own lock: asked for outside the engine lock.
  if (created) {
    if (!session) session = transport();
    if (auto info = session ? session->memberUIOfMeInfo(from) : nullptr) onMemberUIOfMeInfoChanged(from, in, info);
  }
  in->processReceiveVideoData(payload, ctx, static_cast<uint16_t>(seqid), static_cast<uint64_t>(from));
}

void ZRMVideoEngine::receiveVideoFrame(std::shared_ptr<HXVideoImageBuffer> frame,
                                       std::shared_ptr<ZRMVideoFrameContext> context, uint64_t uid) {
  if (!started_.load()) return;
  const int before = pendingRemoteFrames_.fetch_add(1);
  if (before < kMaxPendingRemoteFrames) {
    if (before == kMaxPendingRemoteFrames - 1) {
      HXLOGW(
          "+++++ number of retained received sampleBuffer: %d == 9, will cancel onRemoteVideoFrameReady on main "
          "queue when >= 10",
          before);
    }
    auto self = shared_from_this();
    ZRMDispatch::sharedInst.asyncOnMainQueue([self, frame, context, uid] {
      if (auto d = self->delegate()) d->onRemoteVideoFrameReady(static_cast<int64_t>(uid), frame, context);
      // Released with or without a delegate, so frames decoded before the
      // host installs it do not hold places for good.
      self->pendingRemoteFrames_.fetch_sub(1);
    });
    return;
  }
  pendingRemoteFrames_.fetch_sub(1);
  if (nextRandom() % 10 == 0) {
    HXLOGW(
        "+++++ number of retained received sampleBuffer: %d >= 10, cancel onRemoteVideoFrameReady on main "
        "queue.(1/10)",
        before);
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = incomingSessions_.find(static_cast<int64_t>(uid));
  if (it != incomingSessions_.end()) it->second->reportSkipFrameNumber(1);
}

void ZRMVideoEngine::askForIFrame(int64_t uid) {
  if (!started_.load()) return;
  if (auto session = transport()) session->askForIFrame(uid);
}

void ZRMVideoEngine::askForIFrameFrom(std::shared_ptr<ZRMTransportSession> session, int64_t from, bool thumb,
                                      std::shared_ptr<HXVideoDecoderCapacity> capacity) {
  if (!started_.load()) return;
  int codec = -1;
  if (!session) session = transport();
  const int64_t me = session ? session->localUid() : 0;
  if (capacity) {
    std::shared_ptr<ZRMVideoSessionIn> in;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      auto it = incomingSessions_.find(from);
      if (it != incomingSessions_.end()) in = it->second;
    }
    if (in) {
      // A new info object each time: readers on other threads keep theirs.
      std::shared_ptr<HXMemberUIOfMeInfo> info;
      if (auto old = in->getMemberInfo()) {
        info = std::make_shared<HXMemberUIOfMeInfo>(*old);
        info->decoderCapacity.flags = capacity->flags;
      } else {
        info = std::make_shared<HXMemberUIOfMeInfo>();
        info->decoderCapacity = *capacity;
      }
      in->setMemberInfo(info);
      codec = decideVideoCodecForUser(from, info);
      HXLOGI("received askIFrame from %lld to %lld. decoder cap:%s. vcc:%s", ll(from), ll(me),
             capacity->toString().c_str(), videoCodecCategoryWord(codec));
    }
  } else {
    HXLOGI("received askIFrame from %lld to %lld. decoder cap:%s", ll(from), ll(me), "(null)");
  }
  auto out = thumb ? std::atomic_load(&thumbSessionOut_) : std::atomic_load(&mainSessionOut_);
  if (out) out->forceIFrame(from, codec);
}

void ZRMVideoEngine::notifyNotSeenInUI(const std::vector<int64_t>& uids) {
  if (uids.empty()) return;
  auto participants = this->participants();
  if (!participants || participants->empty()) return;
  const auto sessions = copyIncomingSessions();
  for (int64_t uid : uids) {
    auto it = sessions.find(uid);
    if (it != sessions.end()) it->second->invalidDecoder();
  }
}

void ZRMVideoEngine::memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession>, int64_t uid,
                                             std::shared_ptr<HXMemberUIOfMeInfo> info) {
  std::shared_ptr<ZRMVideoSessionIn> in;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = incomingSessions_.find(uid);
    if (it != incomingSessions_.end()) in = it->second;
  }
  onMemberUIOfMeInfoChanged(uid, in, info);
}

void ZRMVideoEngine::setActiveParticipants(Participants participants) {
  if (!started_.load()) return;
  std::atomic_store(&activeParticipants_, participants);
  if (!participants || participants->empty()) return;
  std::vector<std::shared_ptr<ZRMVideoSessionIn>> gone;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = incomingSessions_.begin(); it != incomingSessions_.end();) {
      if (participants->count(it->first) == 0) {
        gone.push_back(it->second);
        it = incomingSessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& in : gone) in->handleEnterBackground();
}

void ZRMVideoEngine::onMemberUIOfMeInfoChanged(int64_t uid, std::shared_ptr<ZRMVideoSessionIn> session,
                                               std::shared_ptr<HXMemberUIOfMeInfo> info) {
  if (!started_.load()) return;
  if (session) session->setMemberInfo(info);
  auto transport = this->transport();
  const int category = codecCategory_.load();
  HXLOGI("memberUI of me from %lld changed. streamtype:%d. my video codec:%s. %lld", ll(uid),
         info ? static_cast<int>(static_cast<int8_t>(info->forcedStreamType)) : -1, videoCodecCategoryWord(category),
         ll(transport ? transport->localUid() : 0));
  if (category != 0 && category != -1) return;
  const VideoCodecCategory c = decideVideoCodecForUser(uid, info);
  if (auto main = std::atomic_load(&mainSessionOut_)) {
    if (main->getUsedVideoCodecCategory() == c) {
      HXLOGI("same codec:%s, %s", videoCodecCategoryWord(c), "main");
    } else {
      const bool r = main->startSwitchCodecTo(c);
      HXLOGI("switching main video codec to %s by %lld memberUI info changed. ret:%d", videoCodecCategoryWord(c),
             ll(uid), r ? 1 : 0);
    }
  }
  if (auto thumb = std::atomic_load(&thumbSessionOut_)) {
    if (thumb->getUsedVideoCodecCategory() == c) {
      HXLOGI("same codec:%s, %s", videoCodecCategoryWord(c), "thumb");
    } else {
      const bool r = thumb->startSwitchCodecTo(c);
      HXLOGI("switching thumb video codec to %s by %lld memberUI info changed. ret:%d", videoCodecCategoryWord(c),
             ll(uid), r ? 1 : 0);
    }
  }
}

void ZRMVideoEngine::checkGpuLoad() {
  if (!started_.load()) {
    loadChainRunning_.store(false);
    return;
  }
  int sum = 0;
  int count = 0;
  for (auto& in : copyIncomingSessions()) {
    const int load = in.second->getDecodeLoad();
    if (load < 0) continue;
    sum += load;
    ++count;
  }
  const int64_t now = ZRMClock::nowMs();
  stepGpuLoad(sum, count, now);
  stepHighLoadLevel(deviceInfo()->cached_total_cpu_usage(), now);
  scheduleLoadCheck();
}
