#include "zrmsdwan/metrix/UILayoutReportTask.h"

#include <algorithm>
#include <string>

#include "zrmsdwan/metrix/VideoRequestPayload.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

// 请求视频流:
#define kGbkVideoRequest "\xc7\xeb\xc7\xf3\xca\xd3\xc6\xb5\xc1\xf7:"

namespace {

constexpr int64_t kSizeStaleMs = 500;
constexpr int64_t kSizeRefreshMs = 100;
constexpr int64_t kReportBaseMs = 500;

}  // namespace

std::shared_ptr<UILayoutReportTask> UILayoutReportTask::create(std::shared_ptr<ZRMTransportSessionInterface> session) {
  return std::shared_ptr<UILayoutReportTask>(new UILayoutReportTask(std::move(session)));
}

UILayoutReportTask::UILayoutReportTask(std::shared_ptr<ZRMTransportSessionInterface> session)
    : transportSession(std::move(session)), queue_(ZRMDispatch::sharedInst.createSerialQueue()) {}

void UILayoutReportTask::getUILayoutAndReport() {
  auto self = shared_from_this();
  ZRMDispatch::sharedInst.asyncOnQueue(queue_, [self] { self->run(); });
}

void UILayoutReportTask::askUISize(bool thenRun) {
  auto ui = transportSession->uiApplication();
  if (!ui) return;
  auto self = shared_from_this();
  ui->getUISize([self, thenRun](int w, int h) {
    ZRMDispatch::sharedInst.asyncOnQueue(self->queue_, [self, thenRun, w, h] {
      self->uiWidth_ = w;
      self->uiHeight_ = h;
      if (w < 1 || h < 1) HXLOGE("Wrong screen size given: %d*%d", w, h);
      self->lastUISizeTime_ = ZRMClock::serverNowMs();
      if (thenRun) self->run();
    });
  });
}

void UILayoutReportTask::run() {
  auto& s = transportSession;
  if (!s) {
    HXLOGE("tranportSession in UILayoutReportTask should not be NULL\n");
    return;
  }
  const int64_t now = ZRMClock::serverNowMs();
  const int64_t age = now - lastUISizeTime_;
  if (age > kSizeStaleMs || age < 0) {
    askUISize(true);
    return;
  }
  if (age > kSizeRefreshMs) askUISize(false);

  auto metrix = s->metrix();
  auto layout = ZRMMetrixDataUILayout::initEmpty();
  if (s->isCameraOn()) layout->setFlag(1);
  if (s->isForeground()) layout->setFlag(2);
  if (s->isWindowInactive()) layout->setFlag(4);
  if (s->isMuted()) layout->setFlag(8);
  if ((metrix && metrix->isDeviceHighLoad()) || s->isGpuLoadHigh()) layout->setFlag(16);
  layout->uiWidth = static_cast<uint16_t>(uiWidth_);
  layout->uiHeight = static_cast<uint16_t>(uiHeight_);
  layout->decoderCapacity = s->decoderCapacity();

  if (!s->isForeground() || s->isWindowInactive()) {
    afterFillUILayout(layout, {});
    return;
  }

  std::vector<int64_t> uids;
  if (auto active = s->activeParticipants()) {
    for (const auto& [uid, order] : *active) uids.push_back(uid);
  } else {
    uids.push_back(s->localUid());
    for (int64_t uid : s->videoQueueUids()) uids.push_back(uid);
  }
  auto ui = s->uiApplication();
  if (!ui) return;
  auto self = shared_from_this();
  ui->getDisplayedUserVideoInfo(
      uids, [self, layout, uids](std::shared_ptr<std::vector<ZRMMemberUIStruct>> displayed,
                                 std::vector<int64_t> notDisplayed) {
        ZRMDispatch::sharedInst.asyncOnQueue(self->queue_, [self, layout, uids, displayed, notDisplayed]() mutable {
          self->fillUILayout(layout, uids, displayed, std::move(notDisplayed));
        });
      });
}

void UILayoutReportTask::fillUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& layout,
                                      const std::vector<int64_t>& uids,
                                      const std::shared_ptr<std::vector<ZRMMemberUIStruct>>& displayed,
                                      std::vector<int64_t> notDisplayed) {
  auto ex = std::make_shared<std::vector<ZRMMemberUIExStruct>>();
  if (displayed) {
    for (const auto& m : *displayed) {
      ZRMMemberUIExStruct e;
      static_cast<ZRMMemberUIStruct&>(e) = m;
      e.forcedStreamType = 0;
      ex->push_back(e);
    }
  }
  fillUILayout(layout, uids, ex, std::move(notDisplayed));
}

void UILayoutReportTask::fillUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& layout,
                                      const std::vector<int64_t>& uids,
                                      const std::shared_ptr<std::vector<ZRMMemberUIExStruct>>& displayed,
                                      std::vector<int64_t> notDisplayed) {
  auto& s = transportSession;
  const int64_t me = s->localUid();
  layout->members = displayed ? *displayed : std::vector<ZRMMemberUIExStruct>();

  std::vector<int64_t> notSeen;
  for (int64_t uid : uids) {
    if (uid == me) continue;
    const bool shown = std::any_of(layout->members.begin(), layout->members.end(),
                                   [uid](const ZRMMemberUIExStruct& m) { return m.uid == uid; });
    const bool listed = std::find(notDisplayed.begin(), notDisplayed.end(), uid) != notDisplayed.end();
    if (!shown && !listed) notSeen.push_back(uid);
  }
  if (!notSeen.empty()) {
    if (auto video = s->videoDelegate()) video->notifyNotSeenInUI(notSeen);
    for (int64_t uid : notSeen) {
      if (s->requestedStreamType(uid)) s->setRequestedStreamType(uid, kStreamStop);
    }
  }
  auto it = std::find(notDisplayed.begin(), notDisplayed.end(), me);
  if (it != notDisplayed.end()) notDisplayed.erase(it);
  afterFillUILayout(layout, notDisplayed);
}

void UILayoutReportTask::afterFillUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& layout,
                                           const std::vector<int64_t>& notDisplayed) {
  auto& s = transportSession;
  auto metrix = s->metrix();
  int32_t bandwidth = metrix ? metrix->bandwidthDown() : -1;
  if (bandwidth == -1) bandwidth = 600;

  std::vector<int64_t> mainList;
  std::vector<int64_t> thumbList;
  const bool changed = checkVideoStreamType(layout, mainList, thumbList, notDisplayed, bandwidth);

  const int64_t now = ZRMClock::serverNowMs();
  const shared_const_buffer data = layout->toData();
  bool report = false;
  if (lastReportData_.empty() || lastReportData_ != data) {
    report = true;
    lastReportData_ = data;
    repeatCount_ = 0;
  } else if (now - lastReportTime_ > kReportBaseMs * (int64_t{1} << std::min(repeatCount_, 4))) {
    report = true;
    ++repeatCount_;
  }

  std::vector<uint8_t> stream;
  if (report) {
    if (nextRandom() % 6 == 0) {
      HXLOGI("(1/6) ****** report ui layout ****** %p,%p .flags:%d, isCameraOn:%d, isMute:%d\n",
             static_cast<void*>(s.get()), static_cast<void*>(metrix.get()), layout->flags, layout->isCameraOn() ? 1 : 0,
             layout->isMuted() ? 1 : 0);
    }
    if (metrix) metrix->reportUILayout(layout);
    lastReportTime_ = now;
    appendVideo(stream, mainList, thumbList);
  } else if (changed || s->isReportRequested()) {
    appendVideo(stream, mainList, thumbList);
  }

  ++runCount_;
  if (runCount_ % 4 == 0 || !stream.empty()) appendAudioRepeat(stream, bandwidth);

  if (!stream.empty()) {
    auto sock = s->socket();
    if (sock) {
      auto msg = std::make_shared<ZRMUdpMessage>(40, static_cast<uint64_t>(s->localUid()),
                                                 static_cast<uint64_t>(s->sessionId()), 0,
                                                 shared_const_buffer(std::move(stream)));
      sock->sendUmsg(msg);
    }
    s->clearReportRequested();
  }
}

bool UILayoutReportTask::checkVideoStreamType(const std::shared_ptr<ZRMMetrixDataUILayout>& layout,
                                              std::vector<int64_t>& mainList, std::vector<int64_t>& thumbList,
                                              const std::vector<int64_t>& notDisplayed, int32_t bandwidth) {
  auto& s = transportSession;
  auto metrix = s->metrix();
  const int64_t me = s->localUid();
  auto active = s->activeParticipants();
  const int n = active ? static_cast<int>(active->size()) : 0;
  const bool high = layout->isHighLoad();
  const int cpuHigh = high && metrix && metrix->isDeviceHighLoad() ? 1 : 0;
  const int gpuHigh = high && s->isGpuLoadHigh() ? 1 : 0;

  auto info = std::make_shared<HXMemberUIOfMeInfo>();
  layout->viewInfoFor(*info, me);
  layout->accumulateViewInfo(*info, me);

  bool changed = false;
  auto setType = [&](int64_t uid, int type) {
    s->setRequestedStreamType(uid, type);
    changed = true;
  };
  for (const auto& m : layout->members) {
    if (m.uid == me) continue;
    info->x = m.x;
    info->y = m.y;
    info->w = m.w;
    info->h = m.h;
    info->forcedStreamType = m.forcedStreamType;
    int32_t share = bandwidth;
    const int verdict = metrix ? metrix->selectStreamByBandwidthAndVideoSize(layout, me, share, info, me, n) : kNormal;

    const std::optional<int> q = s->requestedStreamType(m.uid);
    if (!q && !active) continue;
    int factor = 1;
    if (metrix) {
      if (auto member = metrix->getMember(m.uid)) factor = member->getBigViewFactor();
    }
    const long long uid = static_cast<long long>(m.uid);
    switch (verdict) {
      case kNormal:
        mainList.push_back(m.uid);
        if (q && *q != kStreamNormal) {
          setType(m.uid, kStreamNormal);
          HXLOGI("video request normal stream for bandwidth %d > 320 * %d or parti == 2, uid = %lld. streamType:%d",
                 share, factor, uid, m.forcedStreamType);
        }
        break;
      case kStop:
        if (q && *q != kStreamStop) {
          setType(m.uid, kStreamStop);
          HXLOGI(
              "video request stop stream for bandwidth %d < 280 * %d and < 80 or highCpuload:%d (cpu:%d,gpu:%d), uid = "
              "%lld. streamType:%d",
              share, factor, high ? 1 : 0, cpuHigh, gpuHigh, uid, m.forcedStreamType);
        }
        break;
      case kThumb:
        thumbList.push_back(m.uid);
        if (q && *q != kStreamThumb) {
          setType(m.uid, kStreamThumb);
          HXLOGI(
              "video request thumb stream for bandwidth %d < 280 * %d and >= 100 or highCpuload:%d (cpu:%d,gpu:%d), "
              "uid = %lld. streamType:%d. total bandwidth:%d",
              share, factor, high ? 1 : 0, cpuHigh, gpuHigh, uid, m.forcedStreamType, bandwidth);
        }
        break;
      case kStopUnlessThumb:
        if (q && *q == kStreamThumb) {
          thumbList.push_back(m.uid);
        } else if (q && *q != kStreamStop) {
          setType(m.uid, kStreamStop);
          HXLOGI("video request stop stream for bandwidth %d < 280 * %d and < 100, uid = %lld. streamType:%d", share,
                 factor, uid, m.forcedStreamType);
        }
        break;
      default:
        HXLOGW("unknown stream verdict %d for uid %lld", verdict, uid);
        break;
    }
  }
  for (int64_t uid : notDisplayed) {
    const std::optional<int> q = s->requestedStreamType(uid);
    if (q && *q == kStreamThumb) thumbList.push_back(uid);
    if (q && *q == kStreamNormal) mainList.push_back(uid);
  }
  return changed;
}

void UILayoutReportTask::appendVideo(std::vector<uint8_t>& stream, const std::vector<int64_t>& mainList,
                                     const std::vector<int64_t>& thumbList) {
  auto asIds = [](const std::vector<int64_t>& v) { return std::vector<uint64_t>(v.begin(), v.end()); };
  hxvideoreq::appendList(stream, hxvideoreq::kMainList, asIds(mainList));
  hxvideoreq::appendList(stream, hxvideoreq::kThumbList, asIds(thumbList));
  const bool any = !mainList.empty() || !thumbList.empty();
  if ((repeatCount_ < 4 && any) || nextRandom() % 10 == 0) {
    std::string text = kGbkVideoRequest "main<";
    for (int64_t uid : mainList) text += std::to_string(uid) + " ";
    text += "> thumb<";
    for (int64_t uid : thumbList) text += std::to_string(uid) + " ";
    text += "> ";
    HXLOGI("%s, times:%d", text.c_str(), repeatCount_);
  }
}

void UILayoutReportTask::appendAudioRepeat(std::vector<uint8_t>& stream, int32_t bandwidth) {
  auto& s = transportSession;
  auto active = s->activeParticipants();
  const int32_t k = active ? static_cast<int32_t>(active->size()) : 0;
  // The threshold wraps for 2 to 13 participants (see audioRepeatAllowed):
  // the audio engine is asked only with one other participant or 14 and more.
  if (k > 0 && hxvideoreq::audioRepeatAllowed(bandwidth, k)) {
    if (auto audio = s->audioDelegate()) {
      const int64_t me = s->localUid();
      for (const auto& [uid, order] : *active) {
        if (uid != me) audio->requestJitterBufferAudioRepeatFactorOf(s, uid);
      }
    }
  }
  if (!stream.empty()) hxvideoreq::appendList(stream, hxvideoreq::kAudioList, {});
}
