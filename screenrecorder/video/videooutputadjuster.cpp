#include "screenrecorder/video/videooutputadjuster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "screenrecorder/video/screenrecordervideoengine.h"
#include "screenrecorder/video/screenrecordervideosessionout.h"
#include "zrmkit/video/HXCodecMetrix.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

std::shared_ptr<VideoOutputAdjuster> VideoOutputAdjuster::create(std::shared_ptr<ZRMVideoSessionOut> session,
                                                                 std::shared_ptr<ScreenRecorderVideoEngine> engine,
                                                                 const HXVideoSize* outputSize) {
  auto screenSession = std::dynamic_pointer_cast<ScreenRecorderVideoSessionOut>(session);
  if (!screenSession) throw std::invalid_argument("session out should be a valid ScreenRecord session out");
  std::shared_ptr<VideoOutputAdjuster> a(new VideoOutputAdjuster());
  a->session_ = std::move(screenSession);
  a->engine_ = std::move(engine);
  a->outputSize_ = outputSize;
  a->setCaptureFrameRate(30);
  return a;
}

std::vector<int> VideoOutputAdjuster::acceptedRatesFor(int fps) {
  std::vector<int> rates = {2, 3, 4};
  for (int d = 2; d <= 6; ++d) {
    if (fps % d == 0 && fps / d > 5) rates.push_back(fps / d);
  }
  const int largest = *std::max_element(rates.begin(), rates.end());
  for (int r = largest + 2; r <= fps - 2; r += 2) rates.push_back(r);
  rates.erase(std::remove(rates.begin(), rates.end(), fps), rates.end());
  std::sort(rates.begin(), rates.end());
  return rates;
}

void VideoOutputAdjuster::setCaptureFrameRate(int fps) {
  captureFrameRate_.store(fps);
  std::vector<int> rates = acceptedRatesFor(fps);
  std::string text;
  for (int r : rates) text += std::to_string(r) + ",";
  {
    std::lock_guard<std::mutex> g(ratesLock_);
    acceptedRates_ = std::move(rates);
  }
  HXLOGI("accept frame rate for caputreFramerate %d is %s.", fps, text.c_str());
}

std::vector<int> VideoOutputAdjuster::acceptedFrameRates() const {
  std::lock_guard<std::mutex> g(ratesLock_);
  return acceptedRates_;
}

void VideoOutputAdjuster::setWanttedBitrateKbps(int kbps) {
  wanttedBitrate_.store(kbps);
  HXLOGI("this: %p, kbps: %d", static_cast<void*>(this), kbps);
}

bool VideoOutputAdjuster::isThumbSession() const { return session_ && session_->getStreamIndex() != 0; }

int VideoOutputAdjuster::adjustFrameRate(double ratio, int real) {
  const int capture = captureFrameRate_.load();
  int64_t wanted = wanttedBitrate_.load();
  if (wanted <= 0) {
    const int64_t pixels = outputSize_ ? static_cast<int64_t>(outputSize_->width) * outputSize_->height : 0;
    int64_t v;
    if (pixels >= 1800000) {
      v = pixels * 3 / 4;
    } else if (pixels <= 345600) {
      v = pixels * 2;
    } else if (pixels < 786432) {
      v = pixels * 3 / 2;
    } else {
      v = pixels;
    }
    wanted = v / 1000;
  }
  const std::vector<int> rates = acceptedFrameRates();
  int chosen = -1;
  if (capture > 0) {
    for (int c : rates) {
      if (real < c * wanted / capture) {
        chosen = c;
        const double boost = std::min(capture * 0.8 / c, 5.8);
        const int e = static_cast<int>(std::min<double>(std::trunc(boost * real), 4096));
        real = std::max(real, e);
        break;
      }
    }
  }
  if (chosen < 0) {
    const int largest = rates.empty() ? capture : rates.back();
    if (ratio > 1.5) {
      chosen = largest;
    } else if (acceptedFrameRate_.load() == largest && ratio > 0.8) {
      chosen = largest;
    } else {
      chosen = capture;
    }
  }
  if (isThumbSession() && chosen > capture / 2 && capture > 15) chosen = capture / 2;
  acceptedFrameRate_.store(chosen);
  return real;
}

bool VideoOutputAdjuster::onNewVideoCaptureDataCheckFrameRate(bool isKeyFrame, bool isThumb) {
  auto engine = engine_;
  auto session = session_;
  if (!engine || !session) return false;
  auto conditions = engine->sendConditions();
  if (!conditions) return false;
  // The rate the previous frame was decimated at: the accumulator restarts
  // only when a cut changes it, not on every frame the cut still holds.
  const int before = acceptedFrameRate_.load();
  const double ratio = conditions->realAndPermitRatio();
  const int64_t sent = conditions->lastSecondSentKB() * 8;
  const int32_t permit = conditions->permitBitrate();
  if (ratio > 3.0) {
    HXLOGW("maxPermitBitrateExceeded %d,but %d in the second, video frame not send.", permit,
           static_cast<int>(sent));
    return false;
  }
  const int32_t main = conditions->suggestedBitrate();
  const int32_t thumb = conditions->suggestedThumbBitrate();
  double multiply = 1.0;
  const int64_t both = static_cast<int64_t>(main) + thumb;
  if (permit > both * 1.2 && sent < both) {
    if (main < 1000000) {
      multiply = 1.2;
    } else if (main < 1100000) {
      multiply = 1.1;
    }
  }
  int real = static_cast<int>(std::trunc((isThumb ? thumb : main) * multiply));
  if (ratio > 1.0) real = static_cast<int>(std::trunc(real / ratio));
  const int64_t cap = engine->getVideoMaxAvergeBitrate();
  if (cap > 1 && real > cap) real = static_cast<int>(cap);
  const int current = static_cast<int>(session->getAverageBitrate() / 1000);
  const int capture = captureFrameRate_.load();
  const bool sessionThumb = session->getStreamIndex() != 0;

  if (real > 0) {
    const int virt = adjustFrameRate(ratio, real);
    const double target = virt * multiply_;
    if (std::fabs(target - current) > current / 20) {
      const int e = static_cast<int>(std::trunc(target));
      session->setAverageBitrate(static_cast<unsigned>(e) * 1000u);
      int max = std::min(permit, 2 * e);
      if (max > e) {
        if (real > 3 * e) {
          max = 3 * e;
        } else if (real > 2.5 * e) {
          max = static_cast<int>(2.5 * e);
        }
        session->setMaxBitRate(static_cast<unsigned>(max) * 1000u);
      }
      HXLOGI(
          "set video %s bitrate suggest real:%d, virtual:%d. max virtual: %d. current virtual:%d. "
          "realAndPermitRatio:%f, lastSecSendBit:%d,multiply:%f,frameRate:%d. cap:%d, wanttedBitrate:%d, limit:%d",
          isThumb ? "thumb" : "main", real, e, max, current, ratio, static_cast<int>(sent), multiply_,
          acceptedFrameRate_.load(), capture, wanttedBitrate_.load(), static_cast<int>(cap));
    } else if (!isThumb && nextRandom() % 30 == 0) {
      HXLOGI(
          "current screen capture video %s bitrate suggest real:%d, virtual:%d. current virtual:%d. "
          "realAndPermitRatio:%f, lastSecSendBit:%d,multiply:%f,frameRate:%d,cap:%d, wanttedBitrate:%d, limit:%d",
          "main", real, virt, current, ratio, static_cast<int>(sent), multiply_, acceptedFrameRate_.load(), capture,
          wanttedBitrate_.load(), static_cast<int>(cap));
    }
    if (sessionThumb != isThumb) {
      HXLOGE("wrong is thumb value:%d, with sessionout isthumb:%d", isThumb ? 1 : 0, sessionThumb ? 1 : 0);
    }
  }

  const int32_t excess = conditions->repairRateExcess();
  const int accepted = acceptedFrameRate_.load();
  if (excess > 40 && capture > 15 && accepted * 3 > capture) {
    int next = capture / 2;
    for (int r : acceptedFrameRates()) {
      if (r * 3 >= capture) {
        next = r;
        break;
      }
    }
    acceptedFrameRate_.store(next);
    if (next != before) accumulator_ = 0;
  } else if (excess > 20 && capture > 10 && accepted * 2 > capture) {
    acceptedFrameRate_.store(capture / 2);
    if (capture / 2 != before) accumulator_ = 0;
  }

  // Nothing went to the encoder in the last measured second nor since: let
  // this frame through whatever the accumulator says.
  bool force = false;
  if (auto metrix = session->getMetrix()) {
    force = metrix->codecIn.lastValue() <= 0 && metrix->codecIn.pendingRate(ZRMClock::nowMs()) <= 0;
  }
  if (capture > 0) accumulator_ += static_cast<float>(acceptedFrameRate_.load()) / static_cast<float>(capture);
  const float n = std::nearbyint(accumulator_);
  if (n >= 1 || isKeyFrame || force) {
    accumulator_ -= n;
    return true;
  }
  return false;
}
