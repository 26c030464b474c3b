#include "ffmpeg_native/audio/AudioEndpoints.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// auto_job_queue
// ---------------------------------------------------------------------------
void auto_job_queue::run_jobs() {
  auto jobs = std::move(jobs_);
  jobs_.clear();
  auto runOne = [](std::function<void()>& job) {
    try {
      if (!job) throw std::bad_function_call();
      job();
    } catch (...) {
      HXLOGE("~auto_job_queue catch an ... exception.\n");
    }
  };
  if (reverse_) {
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) runOne(*it);
  } else {
    for (auto& job : jobs) runOne(job);
  }
}

// ---------------------------------------------------------------------------
// PulseAudio queries
// ---------------------------------------------------------------------------
namespace {

using Clock = std::chrono::steady_clock;

// One connection to the server driven by a private main loop. Every wait is
// bounded by the deadline given at construction.
class PulseSession {
 public:
  explicit PulseSession(int timeoutMs) : deadline_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  // Connects; false when the server cannot be reached in time.
  bool connect(auto_job_queue& cleanup) {
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    cleanup.add_job([this] {
      pa_mainloop_free(loop_);
      loop_ = nullptr;
    });
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "halvoran-endpoints");
    if (!ctx_) return false;
    cleanup.add_job([this] {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    });
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    for (;;) {
      const pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(st)) return false;
      if (!iterate()) return false;
    }
  }

  // Runs the loop until the operation is done; false on timeout or error.
  bool wait(pa_operation* op) {
    if (!op) return false;
    bool ok = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!iterate()) {
        pa_operation_cancel(op);
        ok = false;
        break;
      }
    }
    pa_operation_unref(op);
    return ok;
  }

  pa_context* ctx() const { return ctx_; }

 private:
  bool iterate() {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left, 100000))) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

struct ListState {
  std::vector<ZRMDeviceId>* out;
  bool failed = false;
};

ZRMDeviceId fromPulse(const char* name, const char* description) {
  ZRMDeviceId d;
  d.id = name ? name : "";
  d.name = description && *description ? description : d.id;
  d.nameUtf8 = d.name;
  return d;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* st = static_cast<ListState*>(userdata);
  if (eol < 0) st->failed = true;
  if (eol != 0 || !info) return;
  // Monitors of sinks are not microphones.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  st->out->push_back(fromPulse(info->name, info->description));
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* st = static_cast<ListState*>(userdata);
  if (eol < 0) st->failed = true;
  if (eol != 0 || !info) return;
  st->out->push_back(fromPulse(info->name, info->description));
}

struct ServerState {
  std::string defaultSink, defaultSource;
};

void onServer(pa_context*, const pa_server_info* info, void* userdata) {
  auto* st = static_cast<ServerState*>(userdata);
  if (!info) return;
  if (info->default_sink_name) st->defaultSink = info->default_sink_name;
  if (info->default_source_name) st->defaultSource = info->default_source_name;
}

std::mutex g_enumMutex;
std::shared_ptr<AudioEndpointEnumerator> g_enumerator;

}  // namespace

bool PulseAudioEndpointEnumerator::enumerate(bool capture, std::vector<ZRMDeviceId>& out) {
  PulseSession session(timeoutMs_);
  auto_job_queue cleanup(true);  // releases the session's objects first
  if (!session.connect(cleanup)) {
    HXLOGE("pulseaudio connect fail: %s, update exit.\n",
           session.ctx() ? pa_strerror(pa_context_errno(session.ctx())) : "no context");
    return false;
  }
  std::vector<ZRMDeviceId> found;
  ListState st{&found};
  pa_operation* op = capture ? pa_context_get_source_info_list(session.ctx(), onSource, &st)
                             : pa_context_get_sink_info_list(session.ctx(), onSink, &st);
  session.wait(op);
  // Entries gathered before a failure are kept.
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

ZRMDeviceId PulseAudioEndpointEnumerator::defaultEndpoint(bool capture) {
  ZRMDeviceId d;
  PulseSession session(timeoutMs_);
  auto_job_queue cleanup(true);  // releases the session's objects first
  if (!session.connect(cleanup)) return d;
  ServerState server;
  if (!session.wait(pa_context_get_server_info(session.ctx(), onServer, &server))) return d;
  const std::string& want = capture ? server.defaultSource : server.defaultSink;
  if (want.empty()) return d;
  std::vector<ZRMDeviceId> found;
  ListState st{&found};
  pa_operation* op;
  if (capture) {
    // The default source may be a monitor, which the list callback hides.
    op = pa_context_get_source_info_by_name(
        session.ctx(), want.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* u) {
          if (eol != 0 || !info) return;
          static_cast<ListState*>(u)->out->push_back(fromPulse(info->name, info->description));
        },
        &st);
  } else {
    op = pa_context_get_sink_info_by_name(session.ctx(), want.c_str(), onSink, &st);
  }
  if (!session.wait(op) || found.empty()) return d;
  d = found.front();
  d.isDefault = !d.nameUtf8.empty();
  return d;
}

bool pulseServerReachable(int timeoutMs) {
  PulseSession session(timeoutMs);
  auto_job_queue cleanup(true);
  return session.connect(cleanup);
}

int pulsePlaybackLatencyMs(const std::string& streamName, int timeoutMs) {
  PulseSession session(timeoutMs);
  auto_job_queue cleanup(true);
  if (!session.connect(cleanup)) return -1;
  struct Find {
    std::string pid;
    const std::string* name;
    long long usec = -1;
  } find{std::to_string(static_cast<long long>(::getpid())), &streamName};
  pa_operation* op = pa_context_get_sink_input_info_list(
      session.ctx(),
      [](pa_context*, const pa_sink_input_info* info, int eol, void* u) {
        auto* f = static_cast<Find*>(u);
        if (eol != 0 || info == nullptr || f->usec >= 0) return;
        const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        const char* name = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_NAME);
        if (pid == nullptr || name == nullptr || f->pid != pid || *f->name != name) return;
        f->usec = static_cast<long long>(info->buffer_usec + info->sink_usec);
      },
      &find);
  if (!session.wait(op) || find.usec < 0) return -1;
  return static_cast<int>(find.usec / 1000);
}

std::shared_ptr<AudioEndpointEnumerator> audioEndpointEnumerator() {
  std::lock_guard<std::mutex> lock(g_enumMutex);
  if (!g_enumerator) g_enumerator = std::make_shared<PulseAudioEndpointEnumerator>();
  return g_enumerator;
}

void setAudioEndpointEnumerator(std::shared_ptr<AudioEndpointEnumerator> e) {
  std::lock_guard<std::mutex> lock(g_enumMutex);
  g_enumerator = std::move(e);
}
