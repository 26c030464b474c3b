#include "webrtc_aec.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct AecState {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  int rate = 0;
  int chunk = 0;
  std::atomic<int> delayMs{0};
  bool delayAgnostic = true;  // guarded by lock
  // Beside a given delay the estimator keeps running as a check. When it
  // finds the echo steadily elsewhere, it leads (delay-agnostic mode) until
  // the given figure moves on to another path. Guarded by lock, except the
  // copy read by webrtc_aec_state_estimated_offset.
  bool estimatorLeads = false;
  int delayAtTakeOver = 0;
  int chunksSinceCheck = 0;
  int windowsToSkip = 1;
  std::atomic<int> offsetSeen{0};
  // One chunk at a time per state.
  std::mutex lock;
  webrtc::AudioFrame nearFrame;
  webrtc::AudioFrame farFrame;
};

struct StateTable {
  std::mutex lock;
  std::map<int, std::shared_ptr<AecState>> states;  // guarded by lock
  int nextHandle = 1;                               // guarded by lock
};

// Never destroyed: a release scheduled on another thread may still run
// while the process exits.
StateTable& table() {
  static StateTable* t = new StateTable();
  return *t;
}

std::shared_ptr<AecState> find(int handle) {
  StateTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.states.find(handle);
  return it == t.states.end() ? nullptr : it->second;
}

void setMode(AecState& s, bool agnostic) {
  if (agnostic == s.delayAgnostic) return;
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(agnostic));
  s.apm->SetExtraOptions(config);
  s.delayAgnostic = agnostic;
  s.chunksSinceCheck = 0;
  s.windowsToSkip = 1;
}

// The estimator's delay metrics cover windows of five seconds (the first one
// reaches back to the start, before the far-end buffer was placed, and is
// passed over). A window's median is the echo's offset from where the given
// delay put it, in 4 ms steps, about kEstimatorBiasMs late even when the
// figure is right. A steady window that puts the echo 40 ms or more away from
// the given delay means the figure misses part of the path (or counts too
// much): the estimator takes over. A scattered estimate (double talk,
// silence) changes nothing.
constexpr int kCheckChunks = 500;
constexpr int kEstimatorBiasMs = 20;
constexpr int kMinOffsetMs = 40;
constexpr int kMaxSpreadMs = 40;
// A given figure that moves this far from the one the estimator overruled
// belongs to another path: it is followed again.
constexpr int kNewPathMs = 40;

void checkDelay(AecState& s) {
  int median = -1, spread = -1;
  float poor = -1;
  if (s.apm->echo_cancellation()->GetDelayMetrics(&median, &spread, &poor) != 0) return;
  if (s.windowsToSkip > 0) {
    s.windowsToSkip -= 1;
    return;
  }
  const int offset = median - kEstimatorBiasMs;
  if (spread < 0 || spread > kMaxSpreadMs || std::abs(offset) < kMinOffsetMs) return;
  s.estimatorLeads = true;
  s.delayAtTakeOver = s.delayMs.load();
  s.offsetSeen.store(offset);
  setMode(s, true);
}

void prepare(webrtc::AudioFrame& f, int rate, int chunk) {
  f.sample_rate_hz_ = rate;
  f.num_channels_ = 1;
  f.samples_per_channel_ = static_cast<size_t>(chunk);
}

}  // namespace

extern "C" int webrtc_aec_state_init(int sampleRate, int channels, int agcMode, int reserved) {
  (void)reserved;
  if (channels != 1) return 0;
  if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000) return 0;
  webrtc::Config config;
  // Until a stream delay is known the signal-based delay estimator looks
  // for the echo (it needs seconds for delays beyond about 150 ms); see
  // webrtc_aec_state_set_delay.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  auto state = std::make_shared<AecState>();
  state->apm.reset(webrtc::AudioProcessing::Create(config));
  if (!state->apm) return 0;
  state->rate = sampleRate;
  state->chunk = sampleRate / 100;
  webrtc::AudioProcessing* apm = state->apm.get();
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  apm->echo_cancellation()->Enable(true);
  apm->echo_cancellation()->enable_delay_logging(true);
  apm->noise_suppression()->Enable(false);
  if (agcMode == 2) {
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->Enable(true);
  } else {
    apm->gain_control()->Enable(false);
  }
  prepare(state->nearFrame, sampleRate, state->chunk);
  prepare(state->farFrame, sampleRate, state->chunk);
  StateTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const int handle = t.nextHandle++;
  if (t.nextHandle <= 0) t.nextHandle = 1;
  t.states[handle] = std::move(state);
  return handle;
}

extern "C" void webrtc_aec_cancel(int handle, const int16_t* near, const int16_t* reference, int16_t* out) {
  auto s = find(handle);
  if (!s) {
    // No canceller: the near end passes unchanged (its length is unknown
    // without a state, so only an in-place call is safe).
    return;
  }
  std::lock_guard<std::mutex> g(s->lock);
  const size_t n = static_cast<size_t>(s->chunk);
  prepare(s->farFrame, s->rate, s->chunk);
  prepare(s->nearFrame, s->rate, s->chunk);
  std::memcpy(s->farFrame.data_, reference, n * sizeof(int16_t));
  std::memcpy(s->nearFrame.data_, near, n * sizeof(int16_t));
  s->apm->ProcessReverseStream(&s->farFrame);
  s->apm->set_stream_delay_ms(s->delayAgnostic ? 0 : s->delayMs.load());
  s->apm->ProcessStream(&s->nearFrame);
  std::memcpy(out, s->nearFrame.data_, n * sizeof(int16_t));
  if (!s->delayAgnostic && ++s->chunksSinceCheck >= kCheckChunks) {
    s->chunksSinceCheck = 0;
    checkDelay(*s);
  }
}

// A known stream delay places the far-end buffer and the extended filter
// covers what the figure misses (the air path, room tails, errors of some
// tens of ms). The signal-based alignment is then off, as beside a reported
// delay it wanders off at echo delays of 200 ms and more; the estimator
// itself only watches (checkDelay), and leads when the figure is plainly
// wrong. In the lead it needs some seconds more to move the alignment.
extern "C" void webrtc_aec_state_set_delay(int handle, int delayMs) {
  auto s = find(handle);
  if (!s) return;
  const bool unknown = delayMs < 0;
  const int ms = unknown ? 0 : std::clamp(delayMs, 0, 500);
  std::lock_guard<std::mutex> g(s->lock);
  s->delayMs.store(ms);
  if (s->estimatorLeads && (unknown || std::abs(ms - s->delayAtTakeOver) >= kNewPathMs)) {
    s->estimatorLeads = false;
    s->offsetSeen.store(0);
  }
  setMode(*s, unknown || s->estimatorLeads);
}

extern "C" int webrtc_aec_state_estimated_offset(int handle) {
  auto s = find(handle);
  return s ? s->offsetSeen.load() : 0;
}

extern "C" void webrtc_aec_state_fixed_gain(int handle, float gain) {
  auto s = find(handle);
  if (!s || !(gain > 0)) return;
  std::lock_guard<std::mutex> g(s->lock);
  const int db = static_cast<int>(std::lround(std::clamp(20.0 * std::log10(gain), 0.0, 90.0)));
  s->apm->gain_control()->set_mode(webrtc::GainControl::kFixedDigital);
  s->apm->gain_control()->set_compression_gain_db(db);
  s->apm->gain_control()->Enable(true);
}

extern "C" void webrtc_aec_state_destroy(int handle) {
  std::shared_ptr<AecState> s;
  {
    StateTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.states.find(handle);
    if (it == t.states.end()) return;
    s = std::move(it->second);
    t.states.erase(it);
  }
  // A cancel in progress holds its own reference; the state goes with the last.
}
