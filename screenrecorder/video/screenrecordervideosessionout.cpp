#include "screenrecorder/video/screenrecordervideosessionout.h"

#include "screenrecorder/video/videooutputadjuster.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/video/HXCodecMetrix.h"
#include "zrmsdwan/utils/HXDebugConfig.h"
#include "zrmsdwan/utils/fn_log.h"

std::shared_ptr<ScreenRecorderVideoSessionOut> ScreenRecorderVideoSessionOut::create(
    ZRMVideoEncoderImplFactory factory) {
  std::shared_ptr<ScreenRecorderVideoSessionOut> s(new ScreenRecorderVideoSessionOut());
  setUpSession(s, factory);
  if (HXDebugConfig::instance().getBool("screenshare.tryh265")) s->setVideoCodecCategory(VideoCodecCategory_Auto);
  return s;
}

ScreenRecorderVideoSessionOut::~ScreenRecorderVideoSessionOut() = default;

void ScreenRecorderVideoSessionOut::processNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> image,
                                                               std::shared_ptr<ZRMVideoFrameContext> context) {
  if (!image) return;
  const HXPixelFormat format = image->getPixelFormat();
  if (format != HXPixelFormat_NONE) lastInputPixelFormat_.store(format);
  auto metrix = getMetrix();
  metrix->camera.add(1);

  const bool thumb = getStreamIndex() != 0;
  auto adjuster = getVideoOutputAdjuster();
  const bool key = context && context->isIFrame() != 0;
  if (adjuster && adjuster->onNewVideoCaptureDataCheckFrameRate(key, thumb)) {
    metrix->codecIn.add(1);
    if (auto audio = getAudioEngine()) {
      if (context) context->audioSeqStamp = static_cast<uint16_t>(audio->getCurrentRecordingSeqid());
    }
    getEncoder()->encode(std::move(image), std::move(context));
    return;
  }
  const int captureRate = adjuster ? adjuster->captureFrameRate() : getCameraFrameRate();
  if (!thumb) {
    HXLOGD("thumb=%d  video adjuster skipped this frame. framerate:%d, bitrate:%d", 0, captureRate,
           static_cast<int>(getAverageBitrate()));
  }
  auto encoder = getEncoder();
  if (encoder && encoder->getActualFilteredInFrameRateHint() != static_cast<unsigned>(captureRate)) {
    encoder->setActualFilteredInFrameRateHint(static_cast<unsigned>(captureRate));
  }
}
