#include "screenrecorder/platform/linux/audio/pulsecaptureaudio.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace pulse_capture {

unsigned long long threadId() { return static_cast<unsigned long long>(syscall(SYS_gettid)); }

// Bounds every wait on the server; generous for a loaded machine.
constexpr int kServerTimeoutMs = 10000;

std::mutex gDumpSourceLock;
std::function<std::string()> gDumpSource;  // gDumpSourceLock

// Waits for a PulseAudio callback without holding the main loop's lock.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  void notify() {
    { std::lock_guard<std::mutex> g(m); }
    cv.notify_all();
  }
  bool waitFor(int ms, const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(ms), pred);
  }
};

}  // namespace pulse_capture

using pulse_capture::Waiter;

// One connection on a threaded main loop, for the life of one opening of the
// devices.
struct PulseCaptureAudio::Connection {
  PulseCaptureAudio* owner = nullptr;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  Waiter waiter;
  std::atomic<int> state{PA_CONTEXT_UNCONNECTED};
  std::atomic<bool> live{false};  // server events act only while set

  bool connect() {
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "halvoran-system-sound");
    if (!ctx) return false;
    pa_context_set_state_callback(ctx, &Connection::onState, this);
    pa_context_set_subscribe_callback(ctx, &Connection::onEvent, this);
    pa_threaded_mainloop_lock(loop);
    const bool ok = pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                    pa_threaded_mainloop_start(loop) >= 0;
    pa_threaded_mainloop_unlock(loop);
    if (!ok) return false;
    waiter.waitFor(pulse_capture::kServerTimeoutMs, [&] {
      const int st = state.load();
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(static_cast<pa_context_state_t>(st));
    });
    if (state.load() != PA_CONTEXT_READY) return false;
    pa_threaded_mainloop_lock(loop);
    pa_operation* op = pa_context_subscribe(ctx, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop);
    return op != nullptr;
  }

  // Reads the server's defaults; false on timeout.
  bool defaults(std::string& sink, std::string& source) {
    struct Result {
      Waiter* w = nullptr;
      bool done = false;
      std::string sink, source;
    } r;
    r.w = &waiter;
    pa_threaded_mainloop_lock(loop);
    pa_operation* op = pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* info, void* u) {
          auto* res = static_cast<Result*>(u);
          if (info && info->default_sink_name) res->sink = info->default_sink_name;
          if (info && info->default_source_name) res->source = info->default_source_name;
          {
            std::lock_guard<std::mutex> g(res->w->m);
            res->done = true;
          }
          res->w->cv.notify_all();
        },
        &r);
    pa_threaded_mainloop_unlock(loop);
    if (!op) return false;
    const bool ok = waiter.waitFor(pulse_capture::kServerTimeoutMs, [&] { return r.done; });
    pa_threaded_mainloop_lock(loop);
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop);
    if (ok) {
      sink = r.sink;
      source = r.source;
    }
    return ok;
  }

  void close() {
    live = false;
    if (loop) {
      pa_threaded_mainloop_lock(loop);
      if (ctx) pa_context_disconnect(ctx);
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
    }
    if (ctx) pa_context_unref(ctx);
    ctx = nullptr;
    if (loop) pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }

  static void onState(pa_context* c, void* u) {
    auto* self = static_cast<Connection*>(u);
    const pa_context_state_t st = pa_context_get_state(c);
    self->state = st;
    if (!PA_CONTEXT_IS_GOOD(st) && self->live) self->owner->requestRestart("server connection lost");
    self->waiter.notify();
  }

  static void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t, void* u) {
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    pa_operation* op = pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* self = static_cast<Connection*>(user);
          if (!info || !self->live) return;
          self->owner->onDefaults(info->default_sink_name ? info->default_sink_name : "",
                                  info->default_source_name ? info->default_source_name : "");
        },
        u);
    if (op) pa_operation_unref(op);
  }
};

// One open device: a record stream (on the sink's monitor for a playback
// device) writing into the device queue and, in loopback, a silent playback
// stream into the sink.
struct PulseCaptureAudio::PulseDevice {
  PulseCaptureAudio* owner = nullptr;
  Connection* conn = nullptr;
  std::unique_ptr<CaptureEndpoint> endpoint;
  pa_stream* record = nullptr;
  pa_stream* playback = nullptr;
  std::atomic<int> recordState{PA_STREAM_UNCONNECTED};
  std::atomic<int> playbackState{PA_STREAM_UNCONNECTED};
  std::atomic<bool> running{false};

  static void onRecordState(pa_stream* s, void* u) {
    auto* self = static_cast<PulseDevice*>(u);
    const pa_stream_state_t st = pa_stream_get_state(s);
    self->recordState = st;
    if (!PA_STREAM_IS_GOOD(st) && self->running) self->owner->requestRestart("device stream ended");
    self->conn->waiter.notify();
  }
  static void onPlaybackState(pa_stream* s, void* u) {
    auto* self = static_cast<PulseDevice*>(u);
    self->playbackState = pa_stream_get_state(s);
    self->conn->waiter.notify();
  }
  static void onRead(pa_stream* s, size_t, void* u) {
    auto* self = static_cast<PulseDevice*>(u);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0) return;
      if (n == 0) return;
      // A hole in the stream reads as silence.
      if (self->running) self->endpoint->buffer.write(data, n);
      pa_stream_drop(s);
    }
  }
  static void onWrite(pa_stream* s, size_t nbytes, void*) {
    while (nbytes > 0) {
      void* data = nullptr;
      size_t n = nbytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || !data || n == 0) return;
      std::memset(data, 0, n);
      if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      nbytes -= std::min(n, nbytes);
    }
  }
};

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

PulseCaptureAudio::PulseCaptureAudio() {
  std::lock_guard<std::mutex> g(config_);
  enumerate();
}

PulseCaptureAudio::~PulseCaptureAudio() {
  stop();
  std::lock_guard<std::mutex> g(dumpLock_);
  if (dump_) std::fclose(dump_);
  dump_ = nullptr;
}

void PulseCaptureAudio::setDumpFolderSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> g(pulse_capture::gDumpSourceLock);
  pulse_capture::gDumpSource = std::move(source);
}

// Microphones first, then playback devices.
void PulseCaptureAudio::enumerate() {
  endpoints_.clear();
  PulseAudioEndpointEnumerator e(pulse_capture::kServerTimeoutMs);
  std::vector<ZRMDeviceId> sources, sinks;
  if (!e.enumerate(true, sources)) return;
  e.enumerate(false, sinks);
  for (const auto& d : sources) endpoints_.push_back({d.id, d.nameUtf8.empty() ? "Record Device" : d.nameUtf8, true, false});
  for (const auto& d : sinks) endpoints_.push_back({d.id, d.nameUtf8.empty() ? "Playback Device" : d.nameUtf8, false, true});
}

void PulseCaptureAudio::setCaptureDeviceLocked(const std::vector<std::string>& names) {
  enumerate();
  selection_.clear();
  for (const auto& n : names) {
    for (const auto& d : endpoints_) {
      if (d.name == n) {
        selection_.push_back(d);
        break;
      }
    }
  }
  followDefault_ = false;
}

void PulseCaptureAudio::setCaptureDevice(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> g(config_);
  setCaptureDeviceLocked(names);
}

void PulseCaptureAudio::setCaptureDefault(bool capture) {
  PulseAudioEndpointEnumerator e(pulse_capture::kServerTimeoutMs);
  const ZRMDeviceId d = e.defaultEndpoint(capture);
  std::lock_guard<std::mutex> g(config_);
  if (d.isDefault) {
    setCaptureDeviceLocked({d.nameUtf8});
  } else {
    // No server yet: the capture loop asks again each time it opens.
    selection_.clear();
  }
  followDefault_ = true;
  followDefaultFlow_ = capture;
  followDefaultAll_ = false;
}

void PulseCaptureAudio::setCaptureDefaultAll() {
  PulseAudioEndpointEnumerator e(pulse_capture::kServerTimeoutMs);
  std::vector<std::string> names;
  const ZRMDeviceId render = e.defaultEndpoint(false);
  if (render.isDefault) names.push_back(render.nameUtf8);
  const ZRMDeviceId capture = e.defaultEndpoint(true);
  if (capture.isDefault) names.push_back(capture.nameUtf8);
  std::lock_guard<std::mutex> g(config_);
  setCaptureDeviceLocked(names);
  followDefault_ = true;
  followDefaultAll_ = true;
}

void PulseCaptureAudio::resolveDefaults() {
  bool all = false, flow = false;
  {
    std::lock_guard<std::mutex> g(config_);
    all = followDefaultAll_;
    flow = followDefaultFlow_;
  }
  if (all) {
    setCaptureDefaultAll();
  } else {
    setCaptureDefault(flow);
  }
}

void PulseCaptureAudio::setOutputFormat(int sampleRate, int channels) {
  std::lock_guard<std::mutex> g(config_);
  targetRate_ = sampleRate;
  targetChannels_ = channels;
}

void PulseCaptureAudio::setCapturedCallback(std::function<void(char*, int)> cb) {
  std::lock_guard<std::mutex> g(callbackLock_);
  captured_ = std::move(cb);
}
void PulseCaptureAudio::setErrorCallback(std::function<void(int)> cb) {
  std::lock_guard<std::mutex> g(callbackLock_);
  error_ = std::move(cb);
}
void PulseCaptureAudio::setStartedCallback(std::function<void()> cb) {
  std::lock_guard<std::mutex> g(callbackLock_);
  startedCb_ = std::move(cb);
}

std::vector<PulseCaptureAudio::Device> PulseCaptureAudio::endpointList() const {
  std::lock_guard<std::mutex> g(config_);
  return endpoints_;
}
std::vector<PulseCaptureAudio::Device> PulseCaptureAudio::selection() const {
  std::lock_guard<std::mutex> g(config_);
  return selection_;
}

// ---------------------------------------------------------------------------
// start / stop
// ---------------------------------------------------------------------------

bool PulseCaptureAudio::start() {
  std::lock_guard<std::mutex> life(lifeLock_);
  if (started_) return false;
  int rate = 0;
  bool filters = false;
  {
    std::lock_guard<std::mutex> g(config_);
    if (selection_.empty() && !followDefault_) return false;
    filters = !(selection_.size() == 1 && selection_.front().isRender);
    rate = targetRate_;
  }
  if (filters) {
    HXLOGI("open audio filters.");
    filters_ = makeMicrophoneFilters(rate);
  }
  openDump();
  // A loop that ended itself (stopped from its own callback) is joined first.
  if (loop_.joinable()) loop_.join();
  started_ = true;
  loop_ = std::thread([this] { captureLoop(); });
  return true;
}

void PulseCaptureAudio::stop() {
  if (loopThread_.load() == std::this_thread::get_id()) {
    // From a callback on the capture thread: it ends itself.
    started_ = false;
    signal_->notify();
    return;
  }
  std::lock_guard<std::mutex> life(lifeLock_);
  if (started_ && loop_.joinable()) {
    started_ = false;
    signal_->notify();
    loop_.join();
  }
  started_ = false;
  if (loop_.joinable()) loop_.join();
  loopThread_ = std::thread::id();
  filters_.reset();
  std::lock_guard<std::mutex> g(dumpLock_);
  if (dump_) std::fclose(dump_);
  dump_ = nullptr;
}

void PulseCaptureAudio::openDump() {
  std::string folder;
  {
    std::lock_guard<std::mutex> g(pulse_capture::gDumpSourceLock);
    if (pulse_capture::gDumpSource) folder = pulse_capture::gDumpSource();
  }
  if (folder.empty()) {
    auto sdk = ZRMSdwan::sharedSDKPtr();
    if (sdk) folder = sdk->dataDir;
  }
  if (folder.empty()) return;
  struct stat st;
  if (::stat((folder + "/debugconfig.json").c_str(), &st) != 0) return;
  char name[96];
  std::snprintf(name, sizeof(name), "capture_audio_%llu_%llu.pcm", pulse_capture::threadId(),
                static_cast<unsigned long long>(ZRMClock::serverNowMs()));
  const std::string path = folder + "/" + name;
  // Raw sound of the microphone and the computer: readable by the owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    return;
  }
  HXLOGW("system sound capture writes a raw copy of its output to %s", path.c_str());
  std::lock_guard<std::mutex> g(dumpLock_);
  if (dump_) std::fclose(dump_);
  dump_ = f;
}

// ---------------------------------------------------------------------------
// Server events
// ---------------------------------------------------------------------------

void PulseCaptureAudio::requestRestart(const char* why) {
  if (restartRequested_.exchange(true)) return;
  HXLOGI("system sound capture restarts: %s", why);
  signal_->notify();
}

void PulseCaptureAudio::onDefaults(const std::string& sink, const std::string& source) {
  bool restart = false;
  {
    std::lock_guard<std::mutex> g(config_);
    const bool sinkChanged = sink != lastSink_;
    const bool sourceChanged = source != lastSource_;
    lastSink_ = sink;
    lastSource_ = source;
    if (!followDefault_) return;
    if (followDefaultAll_) {
      restart = sinkChanged || sourceChanged;
    } else if (followDefaultFlow_ ? sourceChanged : sinkChanged) {
      const std::string& id = followDefaultFlow_ ? source : sink;
      restart = true;
      for (const auto& d : selection_) {
        if (d.id == id) restart = false;
      }
      if (restart) std::printf("default capture device changed, to restart\n");
    }
  }
  if (restart) requestRestart("default device changed");
}

// ---------------------------------------------------------------------------
// Capture loop
// ---------------------------------------------------------------------------

std::unique_ptr<PulseCaptureAudio::PulseDevice> PulseCaptureAudio::openDevice(Connection& conn, const Device& dev,
                                                                              CaptureFormat request) {
  auto pd = std::make_unique<PulseDevice>();
  pd->owner = this;
  pd->conn = &conn;
  pd->endpoint = std::make_unique<CaptureEndpoint>(dev.name, dev.isCapture, request, signal_);
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(request.rate);
  spec.channels = static_cast<uint8_t>(request.channels);
  if (!pa_sample_spec_valid(&spec)) {
    std::printf("ac init fail, err %08x\n", PA_ERR_INVALID);
    return nullptr;
  }
  const uint32_t bytes10ms = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
  const std::string source = dev.isRender ? dev.id + ".monitor" : dev.id;

  pa_threaded_mainloop_lock(conn.loop);
  pd->record = pa_stream_new(conn.ctx, dev.isRender ? "system sound" : "microphone", &spec, nullptr);
  bool ok = pd->record != nullptr;
  if (ok) {
    pa_stream_set_state_callback(pd->record, &PulseDevice::onRecordState, pd.get());
    pa_stream_set_read_callback(pd->record, &PulseDevice::onRead, pd.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = bytes10ms;
    // A device that goes away ends the stream instead of moving it to another.
    ok = pa_stream_connect_record(pd->record, source.c_str(), &attr,
                                  static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) >= 0;
  }
  if (ok && dev.isRender) {
    pd->playback = pa_stream_new(conn.ctx, "system sound keep-alive", &spec, nullptr);
    ok = pd->playback != nullptr;
    if (ok) {
      pa_stream_set_state_callback(pd->playback, &PulseDevice::onPlaybackState, pd.get());
      pa_stream_set_write_callback(pd->playback, &PulseDevice::onWrite, pd.get());
      pa_buffer_attr attr;
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = 4 * bytes10ms;
      attr.prebuf = static_cast<uint32_t>(-1);
      attr.minreq = bytes10ms;
      attr.fragsize = static_cast<uint32_t>(-1);
      ok = pa_stream_connect_playback(pd->playback, dev.id.c_str(), &attr,
                                      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE),
                                      nullptr, nullptr) >= 0;
    }
  }
  const int err = ok ? 0 : pa_context_errno(conn.ctx);
  pa_threaded_mainloop_unlock(conn.loop);

  if (ok) {
    ok = conn.waiter.waitFor(pulse_capture::kServerTimeoutMs, [&] {
      const auto r = static_cast<pa_stream_state_t>(pd->recordState.load());
      const auto p = static_cast<pa_stream_state_t>(pd->playbackState.load());
      const bool recordDone = r == PA_STREAM_READY || !PA_STREAM_IS_GOOD(r);
      const bool playDone = !pd->playback || p == PA_STREAM_READY || !PA_STREAM_IS_GOOD(p);
      return recordDone && playDone;
    });
    ok = ok && pd->recordState.load() == PA_STREAM_READY &&
         (!pd->playback || pd->playbackState.load() == PA_STREAM_READY);
  }
  if (!ok) {
    std::printf("ac init fail, err %08x\n", static_cast<unsigned>(err));
    std::vector<std::unique_ptr<PulseDevice>> one;
    one.push_back(std::move(pd));
    closeDevices(conn, one);
    return nullptr;
  }
  pd->running = true;
  return pd;
}

bool PulseCaptureAudio::openDevices(Connection& conn, std::vector<std::unique_ptr<PulseDevice>>& opened) {
  std::vector<Device> endpoints, selection;
  int rate = 0, channels = 0;
  {
    std::lock_guard<std::mutex> g(config_);
    endpoints = endpoints_;
    selection = selection_;
    rate = targetRate_;
    channels = targetChannels_;
  }
  // The server converts to the requested format itself; the mixer converts
  // only when the first device had to be opened in its own format.
  CaptureFormat request{rate, channels, 16};
  bool resampling = false;
  for (const auto& ep : endpoints) {
    for (const auto& sel : selection) {
      if (sel.name != ep.name) continue;
      HXLOGI("capture audio device %s", ep.name.c_str());
      auto pd = openDevice(conn, ep, request);
      if (!pd && !resampling && opened.empty()) {
        std::printf("ac init again\n");
        // Retry in the device's own format, converted by the mixer.
        const std::string source = ep.isRender ? ep.id + ".monitor" : ep.id;
        struct Spec {
          Waiter* w = nullptr;
          bool done = false;
          pa_sample_spec spec{};
        } s;
        s.w = &conn.waiter;
        pa_threaded_mainloop_lock(conn.loop);
        pa_operation* op = pa_context_get_source_info_by_name(
            conn.ctx, source.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* u) {
              auto* sp = static_cast<Spec*>(u);
              if (eol == 0 && info) sp->spec = info->sample_spec;
              if (eol != 0) {
                {
                  std::lock_guard<std::mutex> g(sp->w->m);
                  sp->done = true;
                }
                sp->w->cv.notify_all();
              }
            },
            &s);
        pa_threaded_mainloop_unlock(conn.loop);
        const bool got = op && conn.waiter.waitFor(pulse_capture::kServerTimeoutMs, [&] { return s.done; });
        pa_threaded_mainloop_lock(conn.loop);
        if (op) {
          if (!got) pa_operation_cancel(op);
          pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(conn.loop);
        if (got && s.spec.rate > 0 && s.spec.channels > 0) {
          HXLOGI("format no match! to resample.\n");
          request = CaptureFormat{static_cast<int>(s.spec.rate), s.spec.channels, 16};
          resampling = true;
          pd = openDevice(conn, ep, request);
          if (!pd) {
            std::printf("ac init fail again, err %08x\n", 0u);
            resampling = false;
            request = CaptureFormat{rate, channels, 16};
          }
        }
      } else if (!pd && resampling) {
        std::printf("the device format no support, ignore.\n");
      }
      if (pd) opened.push_back(std::move(pd));
    }
  }
  if (opened.empty()) return false;
  if (!mixer_.configure(request, rate, channels, resampling)) {
    closeDevices(conn, opened);
    return false;
  }
  return true;
}

void PulseCaptureAudio::closeDevices(Connection& conn, std::vector<std::unique_ptr<PulseDevice>>& opened) {
  if (opened.empty()) return;
  std::printf("ain dtor\n");
  for (auto& pd : opened) pd->running = false;
  pa_threaded_mainloop_lock(conn.loop);
  for (auto& pd : opened) {
    for (pa_stream** s : {&pd->record, &pd->playback}) {
      if (!*s) continue;
      pa_stream_set_state_callback(*s, nullptr, nullptr);
      pa_stream_set_read_callback(*s, nullptr, nullptr);
      pa_stream_set_write_callback(*s, nullptr, nullptr);
      pa_stream_disconnect(*s);
      pa_stream_unref(*s);
      *s = nullptr;
    }
  }
  pa_threaded_mainloop_unlock(conn.loop);
  opened.clear();
  std::printf("ain dtor fini\n");
}

void PulseCaptureAudio::deliver(char* data, int length) {
  std::function<void(char*, int)> cb;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    cb = captured_;
  }
  if (!cb) return;
  {
    std::lock_guard<std::mutex> g(dumpLock_);
    if (dump_) std::fwrite(data, 1, static_cast<size_t>(length), dump_);
  }
  cb(data, length);
}

void PulseCaptureAudio::captureLoop() {
  const unsigned long long tid = pulse_capture::threadId();
  loopThread_ = std::this_thread::get_id();
  HXLOGI("capture loop start thread %llu\n", tid);
  bool first = true;
  for (;;) {
    capturing_ = false;
    mixer_.reset();
    bool follow = false;
    {
      std::lock_guard<std::mutex> g(config_);
      follow = followDefault_;
    }
    // Following the defaults, the selection is read anew at every opening.
    if (follow && first) {
      resolveDefaults();
    } else {
      std::lock_guard<std::mutex> g(config_);
      enumerate();
    }
    first = false;

    Connection conn;
    conn.owner = this;
    std::vector<std::unique_ptr<PulseDevice>> opened;
    const bool connected = conn.connect();
    if (connected) {
      std::string sink, source;
      if (conn.defaults(sink, source)) {
        std::lock_guard<std::mutex> g(config_);
        lastSink_ = sink;
        lastSource_ = source;
      }
      conn.live = true;
    }
    if (!connected || !openDevices(conn, opened)) {
      conn.close();
      std::function<void(int)> err;
      {
        std::lock_guard<std::mutex> g(callbackLock_);
        err = error_;
      }
      if (err) err(0);
      HXLOGE("capture loop quit thread %llu with error\n", tid);
      return;
    }
    capturing_ = true;
    openCount_++;
    {
      std::function<void()> cb;
      {
        std::lock_guard<std::mutex> g(callbackLock_);
        cb = startedCb_;
      }
      if (cb) cb();
    }
    std::vector<CaptureEndpoint*> eps;
    for (auto& pd : opened) eps.push_back(pd->endpoint.get());
    const CaptureFormat wf = eps.front()->format;
    HXLOGI("all device open by ch %d, rate %d, bit %d, nb_sample %d\n", wf.channels, wf.rate, wf.bits,
           mixer_.cycleFrames());

    while (started_ && !restartRequested_) {
      signal_->waitFor(20, [&] {
        if (!started_ || restartRequested_) return true;
        for (auto* ep : eps) {
          if (!ep->buffer.eventSet()) return false;
        }
        return true;
      });
      if (!started_ || restartRequested_) break;
      if (!mixer_.ready(eps)) continue;
      mixer_.mixOnce(eps, filters_.get(), [this](char* d, int n) { deliver(d, n); });
    }

    if (started_ && restartRequested_) {
      std::printf("restart capture...\n");
      restartRequested_ = false;
      closeDevices(conn, opened);
      conn.close();
      mixer_.reset();
      if (follow) resolveDefaults();
      std::printf("restart capture fini...\n");
      continue;
    }
    capturing_ = false;
    HXLOGI("capture loop quit thread %llu\n", tid);
    closeDevices(conn, opened);
    conn.close();
    return;
  }
}

std::unique_ptr<ICaptureAudio> createCaptureAudio() { return std::make_unique<PulseCaptureAudio>(); }
