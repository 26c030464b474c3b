#include "ffmpeg_native/audio/AudioDeviceMonitor.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ffmpeg_native/audio/AudioDeviceNotification.h"
#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// PulseAudio listener: its own threaded main loop; server-change events lead
// to a server-info query whose default sink/source names are compared with
// the last ones seen.
// ---------------------------------------------------------------------------
struct AudioDeviceMonitor::Listener {
  explicit Listener(AudioDeviceMonitor* m) : monitor(m) {}
  ~Listener() { stop(); }

  bool start(int timeoutMs) {
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "halvoran-default-monitor");
    if (!ctx) return false;
    pa_context_set_state_callback(ctx, &Listener::onState, this);
    pa_context_set_subscribe_callback(ctx, &Listener::onEvent, this);
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    running = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      pa_threaded_mainloop_lock(loop);
      const pa_context_state_t st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_READY) {
        pa_operation* op = pa_context_subscribe(ctx, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
        if (op) pa_operation_unref(op);
        op = pa_context_get_server_info(ctx, &Listener::onServer, this);
        if (op) pa_operation_unref(op);
        alive = true;
        pa_threaded_mainloop_unlock(loop);
        return true;
      }
      pa_threaded_mainloop_unlock(loop);
      if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void stop() {
    if (loop && running) {
      pa_threaded_mainloop_lock(loop);
      if (ctx) pa_context_disconnect(ctx);
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
      running = false;
    }
    if (ctx) {
      pa_context_unref(ctx);
      ctx = nullptr;
    }
    if (loop) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
    alive = false;
  }

  static void onState(pa_context* c, void* userdata) {
    auto* self = static_cast<Listener*>(userdata);
    const pa_context_state_t st = pa_context_get_state(c);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
      self->alive = false;
      self->seeded = false;
    }
  }

  static void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t, void* userdata) {
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    pa_operation* op = pa_context_get_server_info(c, &Listener::onServer, userdata);
    if (op) pa_operation_unref(op);
  }

  static void onServer(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<Listener*>(userdata);
    if (!info) return;
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    const std::string source = info->default_source_name ? info->default_source_name : "";
    const bool seeded = self->seeded.exchange(true);
    const bool sinkChanged = seeded && sink != self->sink;
    const bool sourceChanged = seeded && source != self->source;
    self->sink = sink;
    self->source = source;
    // PulseAudio has one default per direction: it plays the console role.
    if (sinkChanged) self->monitor->OnDefaultDeviceChanged(AudioFlow::Render, AudioRole::Console, sink);
    if (sourceChanged) self->monitor->OnDefaultDeviceChanged(AudioFlow::Capture, AudioRole::Console, source);
  }

  AudioDeviceMonitor* monitor;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  bool running = false;
  std::atomic<bool> alive{false};
  std::atomic<bool> seeded{false};
  std::string sink, source;  // main-loop thread only
};

// ---------------------------------------------------------------------------
// Monitor
// ---------------------------------------------------------------------------
AudioDeviceMonitor& AudioDeviceMonitor::instance() {
  // Never destroyed: audio devices are released on detached threads, which
  // may still unregister while the process runs its exit handlers.
  static AudioDeviceMonitor* monitor = new AudioDeviceMonitor;
  return *monitor;
}

AudioDeviceMonitor::AudioDeviceMonitor() = default;

AudioDeviceMonitor::~AudioDeviceMonitor() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_.reset();
}

bool AudioDeviceMonitor::ensureListening() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (listener_ && listener_->alive.load()) return true;
  listener_.reset();
  // Probe first: without a server no listener thread is started at all (a
  // missing server refuses at once; the bound is for a slow one: a loaded
  // machine answered after more than a second).
  if (!pulseServerReachable(5000)) return false;
  auto l = std::make_unique<Listener>(this);
  if (!l->start(5000)) return false;
  listener_ = std::move(l);
  return true;
}

bool AudioDeviceMonitor::listening() const {
  std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(listenerMutex_));
  return listener_ && listener_->alive.load() && listener_->seeded.load();
}

void AudioDeviceMonitor::OnDefaultDeviceChanged(AudioFlow flow, AudioRole role, const std::string& id) {
  if (role != AudioRole::Console) return;
  HXLOGI("default %s device changed to %s", flow == AudioFlow::Capture ? "capture" : "render", id.c_str());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!managers_.empty()) managers_.back()->dispatchDefaultDeviceChange(flow == AudioFlow::Capture);
}

void AudioDeviceMonitor::registerManager(AudioDeviceNotificationManager* m) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  managers_.push_back(m);
}

void AudioDeviceMonitor::unregisterManager(AudioDeviceNotificationManager* m) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  managers_.erase(std::remove(managers_.begin(), managers_.end(), m), managers_.end());
}

size_t AudioDeviceMonitor::registeredCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return managers_.size();
}

// ---------------------------------------------------------------------------
// Manager
// ---------------------------------------------------------------------------
AudioDeviceNotificationManager::AudioDeviceNotificationManager(AudioDeviceNotification* target) : target_(target) {
  AudioDeviceMonitor& monitor = AudioDeviceMonitor::instance();
  monitor.ensureListening();
  monitor.registerManager(this);
  registered_.store(true);
}

AudioDeviceNotificationManager::~AudioDeviceNotificationManager() { detach(); }

void AudioDeviceNotificationManager::detach() {
  if (registered_.exchange(false)) AudioDeviceMonitor::instance().unregisterManager(this);
}

void AudioDeviceNotificationManager::dispatchDefaultDeviceChange(bool isCapture) {
  if (!enabled_.load() || !registered_.load()) return;
  if (isCapture)
    target_->onDefaultInputChange();
  else
    target_->onDefaultOutputChange();
}
