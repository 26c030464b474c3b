#include "support/tone_devices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

#include "zrmsdwan/utils/ZRMClock.h"

namespace hxtest {

namespace {

std::mutex g_lock;
std::vector<double> g_frequencies{440};  // g_lock
int g_amplitude = 8000;                 // g_lock
std::atomic<unsigned> g_made{0};
struct ToneDevice;
std::set<ToneDevice*> g_live;  // g_lock
constexpr size_t kPlayedKept = 48000 * 3;

struct ToneDevice {
  HXAudioDeviceC header{};  // first: the table sees a ToneDevice as its header
  std::mutex lock;          // start and stop
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<int> rate{48000};
  double hz = 440;
  int amplitude = 8000;
  std::mutex playedLock;
  std::deque<int16_t> played;  // playedLock: the newest kPlayedKept samples

  void run(void* owner) {
    double phase = 0;
    std::vector<int16_t> mic, speaker;
    auto next = std::chrono::steady_clock::now();
    while (running.load()) {
      const int n = rate.load() / 100;
      mic.resize(static_cast<size_t>(n));
      speaker.assign(static_cast<size_t>(n), 0);
      for (int i = 0; i < n; ++i) {
        mic[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
        phase += 2 * M_PI * hz / rate.load();
      }
      phase = std::fmod(phase, 2 * M_PI);
      const int64_t now = ZRMClock::nowMs();
      if (header.recordingCallback) header.recordingCallback(owner, HXAudioBufferC{1, n * 2, mic.data(), now});
      if (header.playbackCallback) {
        header.playbackCallback(owner, HXAudioBufferC{1, n * 2, speaker.data(), now});
        std::lock_guard<std::mutex> g(playedLock);
        played.insert(played.end(), speaker.begin(), speaker.end());
        while (played.size() > kPlayedKept) played.pop_front();
      }
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }
  void stop() {
    std::lock_guard<std::mutex> g(lock);
    running.store(false);
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stopped from its own callback: it ends by itself
    } else {
      thread.join();
    }
  }
  void start(void* owner) {
    std::lock_guard<std::mutex> g(lock);
    if (running.load()) return;
    if (thread.joinable()) thread.join();
    running.store(true);
    thread = std::thread([this, owner] { run(owner); });
  }
};

ToneDevice* dev(HXAudioDeviceC* h) { return reinterpret_cast<ToneDevice*>(h); }

HXAudioDeviceC* toneCreate(void*) {
  auto* d = new ToneDevice();
  d->header.sampleRate = 48000;
  std::lock_guard<std::mutex> g(g_lock);
  const unsigned n = g_made.fetch_add(1);
  d->hz = g_frequencies[n % g_frequencies.size()];
  d->amplitude = g_amplitude;
  g_live.insert(d);
  return &d->header;
}
void toneDestroy(HXAudioDeviceC* h) {
  if (!h) return;
  dev(h)->stop();
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_live.erase(dev(h));
  }
  delete dev(h);
}
bool toneCreateDevice(HXAudioDeviceC* h, int32_t rate) {
  if (rate <= 0) return false;
  dev(h)->rate.store(rate);
  h->sampleRate = rate;
  return true;
}
bool toneCreateByName(HXAudioDeviceC* h, int32_t rate, bool, const char*) { return toneCreateDevice(h, rate); }
void toneStart(HXAudioDeviceC* h, void* owner) { dev(h)->start(owner); }
void toneStop(HXAudioDeviceC* h) { dev(h)->stop(); }
void toneRestart(HXAudioDeviceC* h, void* owner) {
  dev(h)->stop();
  dev(h)->start(owner);
}
bool toneIsRunning(HXAudioDeviceC* h) { return dev(h)->running.load(); }

}  // namespace

const HXAudioDeviceCImpl* toneDeviceTable(const std::vector<double>& frequencies, int amplitude) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!frequencies.empty()) g_frequencies = frequencies;
    g_amplitude = amplitude;
    g_made.store(0);
  }
  static HXAudioDeviceCImpl table = [] {
    HXAudioDeviceCImpl t = *getNoopImpl();
    t.createObject = toneCreate;
    t.destroyObject = toneDestroy;
    t.createDevice = toneCreateDevice;
    t.createDeviceByName = toneCreateByName;
    t.start = toneStart;
    t.stop = toneStop;
    t.restart = toneRestart;
    t.sendPlaybackData = nullptr;
    t.isRunning = toneIsRunning;
    return t;
  }();
  return &table;
}

const HXAudioDeviceCImpl* noAudioDeviceTable() {
  static HXAudioDeviceCImpl table = [] {
    HXAudioDeviceCImpl t = *getNoopImpl();
    t.createDevice = [](HXAudioDeviceC*, int32_t) { return false; };
    t.createDeviceByName = [](HXAudioDeviceC*, int32_t, bool, const char*) { return false; };
    return t;
  }();
  return &table;
}

std::vector<std::vector<int16_t>> toneDevicesPlayed(size_t samples) {
  std::vector<std::vector<int16_t>> out;
  std::lock_guard<std::mutex> g(g_lock);
  for (ToneDevice* d : g_live) {
    std::lock_guard<std::mutex> p(d->playedLock);
    const size_t n = std::min(samples, d->played.size());
    out.emplace_back(d->played.end() - static_cast<std::ptrdiff_t>(n), d->played.end());
  }
  return out;
}

}  // namespace hxtest
