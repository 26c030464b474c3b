#include "livebroadcast/livebroadcast/livesoundtimeline.h"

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
