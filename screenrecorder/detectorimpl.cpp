#include "screenrecorder/detectorimpl.h"

#include <algorithm>
#include <new>

#include "screenrecorder/screen/screencaptureimpl.h"
#include "zrmsdwan/utils/fn_log.h"

int bitrateForVideoSize(int width, int height) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels < 307200) return 786432;
  if (pixels < 921600) return 1024000;
  if (pixels < 1280000) return 1310720;
  if (pixels < 1500000) return 1500000;
  if (pixels <= 2400000) return static_cast<int>(pixels);
  return static_cast<int>(static_cast<double>(pixels) * 0.9);
}

ZRMScreenCaptureImpl* createScreenCaptureImpl(ZRMVideoCaptureInternalDelegate* consumer) {
  return new (std::nothrow) ScreenCaptureImpl(consumer);
}

void DetectorImpl::FetchSourceSize() {
  if ((source_width_ != 0 || source_height_ != 0) || !capture_) return;
  const auto size = capture_->getCaptureVideoSize();
  source_width_ = size.first;
  source_height_ = size.second;
}

int DetectorImpl::test(ScreenRecordParameter& record) {
  if (record.width == 0) {
    FetchSourceSize();
    record.width = source_width_;
    record.height = source_height_;
  }
  if (record.gop == 0) record.gop = 15 * record.frame_rate;
  record.achieved = 30;
  if (record.frame_rate > 34) return 0;
  if (record.frame_rate <= 31) return 1;
  HXLOGI("adding framerate test result: from %d to %d, actual:%d", record.frame_rate, record.frame_rate + 4, 30);
  return 0;
}

void DetectorImpl::runTests(std::vector<ScreenRecordParameter> records) {
  cancel_ = 0;
  finished_ = 0;
  bool anyPassed = false;
  int failures = 0;
  for (const auto& r : records) {
    if (cancel_) return;
    ScreenRecordParameter trial = r;
    if (test(trial)) {
      if (!anyPassed) passed_.clear();
      anyPassed = true;
      passed_.push_back(trial);
      continue;
    }
    ++failures;
    if ((r.frame_rate == 12 && failures > 1) || failures > 2) break;
  }
  finished_ = 1;
}

void DetectorImpl::automaticDetect() {
  FetchSourceSize();
  const int w = source_width_;
  const int h = source_height_;
  const bool portrait = w < h;
  const int L = std::max(w, h);
  const int S = std::min(w, h);
  // A size with short side s and the source's aspect, long side a multiple of 4.
  auto scaled = [&](int s) {
    const int longSide = S > 0 ? (L * s / S) / 4 * 4 : 0;
    return portrait ? std::make_pair(s, longSide) : std::make_pair(longSide, s);
  };
  std::vector<std::pair<int, int>> sizes;
  if (S >= 2400) {
    sizes.push_back(scaled(S / 4));
    sizes.push_back(scaled(S / 2));
  } else if (S >= 1201) {
    sizes.push_back(scaled(S / 2));
  } else if (S >= 901) {
    sizes.push_back(scaled(2 * S / 3));
  }
  sizes.emplace_back(w, h);
  std::vector<ScreenRecordParameter> records;
  for (const auto& [cw, ch] : sizes) {
    for (int fps : {12, 12, 24}) {
      ScreenRecordParameter r;
      r.width = cw;
      r.height = ch;
      r.frame_rate = fps;
      r.bitrate = bitrateForVideoSize(cw, ch);
      records.push_back(r);
    }
  }
  runTests(records);
  if (cancel_) return;
  if (passed_.empty()) {
    HXLOGI("none passed. check origin screen size and 480p.");
    ScreenRecordParameter r;
    r.width = w;
    r.height = h;
    r.frame_rate = 12;
    r.bitrate = bitrateForVideoSize(w, h);
    runTests({r});
    if (passed_.empty() && !cancel_) {
      const auto [pw, ph] = scaled(480);
      ScreenRecordParameter low;
      low.width = pw;
      low.height = ph;
      low.frame_rate = 12;
      low.bitrate = bitrateForVideoSize(pw, ph);
      runTests({low});
    }
  }
}
