#include "livebroadcast/livebroadcast/livesoundtimeline.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

int64_t LiveSoundTimeline::encodedMs() const {
  return av_rescale_q(samples_.load(), AVRational{1, kRate}, AVRational{1, 1000});
}

LiveSoundTimeline::Placement LiveSoundTimeline::place(int64_t chunkMs) const {
  Placement p;
  p.drift = static_cast<int>(chunkMs - (encodedMs() + startMs()));
  if (p.drift > kSlackMs) {
    p.silenceBytes = static_cast<int>(2LL * kRate * p.drift / 1000);
    p.silenceBytes -= p.silenceBytes % 2;
  } else if (p.drift < -kSlackMs) {
    p.drop = true;
  }
  return p;
}

void LiveSoundTimeline::startAt(int64_t ms) {
  int64_t cur = start_.load();
  while (cur <= 0 && !start_.compare_exchange_weak(cur, ms)) {
  }
}

void LiveSoundTimeline::reset() {
  samples_.store(0);
  start_.store(0);
}

void LiveRateConverter::convert(const int16_t* in, int n, int rate, std::vector<uint8_t>& out) {
  if (in == nullptr || n <= 0 || rate <= 0) return;
  if (rate == LiveSoundTimeline::kRate) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) * 2);
    std::memcpy(out.data() + at, in, static_cast<size_t>(n) * 2);
    return;
  }
  if (!haveLast_) {
    last_ = in[0];
    haveLast_ = true;
  }
  // Input index -1 is the last sample of the previous frame.
  const double step = static_cast<double>(rate) / LiveSoundTimeline::kRate;
  while (pos_ < n - 1) {
    const int i = static_cast<int>(std::floor(pos_));
    const double frac = pos_ - i;
    const double a = i < 0 ? last_ : in[i];
    const double b = in[i + 1];
    const auto v = static_cast<int16_t>(std::lround(a + (b - a) * frac));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xff));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    pos_ += step;
  }
  pos_ -= n;
  last_ = in[n - 1];
}
