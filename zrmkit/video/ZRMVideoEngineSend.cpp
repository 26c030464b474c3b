// The local video: captured frames thinned under CPU load, through the
// virtual background to the preview and the two outgoing streams at the
// transport's pace, and encoded frames out to the transport.
#include <algorithm>

#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"
#include "zrmkit/video/ZRMVideoStageProbe.h"
#include "zrmkit/videofilter/VirtualBackgroundManager.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

void ZRMVideoEngine::onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                                           std::shared_ptr<ZRMVideoFrameContext> context) {
  const int n = captureFrameCount_.fetch_add(1) + 1;
  int f = frameRate_.load();
  const int level = highLoadLevel();
  if (level == 8 || level == 9) {
    if (n % 3 == 0) return;
    f = 2 * f / 3;
  } else if (level == 10) {
    if (n % 2 == 0) return;
    f = f / 2;
  }
  for (auto out : {std::atomic_load(&mainSessionOut_), std::atomic_load(&thumbSessionOut_)}) {
    if (out && out->getCameraFrameRate() != f) out->setFramerate(f);
  }
  if (virtualBackground_ && virtualBackground_->PushFrame(frame, context)) return;
  OnVirtualBackgroundVideoData(std::move(frame), std::move(context));
}

void ZRMVideoEngine::OnVirtualBackgroundVideoData(std::shared_ptr<HXVideoImageBuffer> frame,
                                                  std::shared_ptr<ZRMVideoFrameContext> context) {
  if (!frame || (!frame->isDMA() && frame->getRawBuffer() == nullptr)) {
    HXLOGE("capture buffer is nullptr. Ignore");
    return;
  }
  if (!context) context = std::make_shared<ZRMVideoFrameContext>();
  context->localSource = 1;
  switch (deviceOrientation_.load()) {
    case 2:
      context->setFlag(8);
      break;
    case 3:
      context->setFlag(24);
      break;
    case 4:
      context->setFlag(16);
      break;
    default:
      context->setFlag(0);
      break;
  }
  if (context->captureTimeMs == 0) context->captureTimeMs = ZRMClock::nowMs();
  context->msStamp = static_cast<uint16_t>(context->captureTimeMs % 65536);
  ZRMVideoStageReached(ZRMVideoStage::kEngineIn, context->msStamp, 0);

  // The preview gets its own copy of the context: the outgoing sessions go
  // on stamping theirs.
  auto preview = std::make_shared<ZRMVideoFrameContext>(*context);
  auto d = delegate();
  ZRMDispatch::sharedInst.asyncOnMainQueue([d, frame, preview] {
    if (d) {
      d->onLocalVideoFrameReady(frame, preview);
    } else if (nextRandom() % 10 == 0) {
      HXLOGI("receive data - VideoEngine, no delegate.\n");
    }
  });

  if (!started_.load()) return;
  auto session = transport();
  if (!session) return;
  auto main = std::atomic_load(&mainSessionOut_);
  auto thumb = std::atomic_load(&thumbSessionOut_);

  SendInputs in;
  in.main = session->suggestedBitrate();
  in.thumb = session->suggestedThumbBitrate();
  in.ratio = session->realAndPermitRatio();
  if (in.ratio > 1.0) {
    in.permit = session->permitBitrate();
    in.repair = session->suggestedRepairRate();
  }
  in.hasThumbSession = thumb != nullptr;
  in.mainOverflow = main ? main->bitrateOverflowRate() : -1.0f;
  in.thumbOverflow = thumb ? thumb->bitrateOverflowRate() : -1.0f;
  if (!main) {
    // Only the "far above the permit" line when there is nothing to feed.
    if (in.ratio > 3.0) sendTargets(in);
    return;
  }
  const SendTargets targets = sendTargets(in);
  if (!targets.send) return;

  const int32_t excess = session->repairRateExcess();
  const int32_t maxAverage = static_cast<int32_t>(std::min<unsigned>(maxAverageBitrate_.load(), INT32_MAX));
  const int streams = streamCount_.load();
  int32_t m = std::min(targets.main, maxAverage);
  const int32_t boosted = smallOutputBoost(m, in.mainOverflow);
  if (boosted != m && nextRandom() % 60 == 0) {
    HXLOGI("low bitrate %d and too small output:%f. try set main bitrate to %f", m, in.mainOverflow,
           static_cast<double>(boosted));
  }
  m = boosted;
  main->suggestedBitrate.store(m);
  main->repairRateExcess.store(excess);
  main->streamCount.store(streams);
  main->processNewVideoCaptureData(frame, context);

  auto participants = this->participants();
  if (streams != 2 || !participants || participants->size() <= 2 || targets.thumbPaused) return;
  if (targets.limited && (nextRandom() & 1) == 0) return;
  auto thumbContext = std::make_shared<ZRMVideoFrameContext>();
  thumbContext->flags = context->flags;
  thumbContext->audioSeqStamp = context->audioSeqStamp;
  thumbContext->msStamp = context->msStamp;
  if (!thumb) return;
  int32_t t = std::min(targets.thumb, maxAverage);
  const int32_t thumbBoosted = smallOutputBoost(t, in.thumbOverflow);
  if (thumbBoosted != t && nextRandom() % 60 == 0) {
    HXLOGI("low bitrate %d and too small output:%f. try set thumb bitrate to %d", t, in.thumbOverflow, thumbBoosted);
  }
  t = thumbBoosted;
  thumb->suggestedBitrate.store(t);
  thumb->repairRateExcess.store(excess);
  thumb->streamCount.store(streams);
  thumb->processNewVideoCaptureData(frame, thumbContext);
}

void ZRMVideoEngine::OnVirtualBackgroundError(int, const std::string&) {}

void ZRMVideoEngine::outputVideoData(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context,
                                     int16_t sequence, int isThumb) {
  if (!started_.load() || !context) return;
  auto participants = this->participants();
  // The local user alone in the call: nobody to send to.
  if (participants && participants->size() == 1) return;
  if (auto session = transport()) {
    session->sendVideoData(data, context->toData(), static_cast<uint16_t>(sequence), context->isIFrame() != 0,
                           isThumb ? 1 : 0);
  }
}
