#pragma once
// System audio endpoints of one direction (capture or render) and the
// system default of each. The process uses PulseAudio; tests install a fake
// through setAudioEndpointEnumerator.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/ZRMDeviceId.h"
#include "zrmsdwan/utils/hx_export.h"

class AudioEndpointEnumerator {
 public:
  virtual ~AudioEndpointEnumerator() = default;
  // Appends the active endpoints of the direction in system order. False
  // when the system could not be asked at all (out is left untouched then);
  // a failure part way keeps the entries gathered so far.
  virtual bool enumerate(bool capture, std::vector<ZRMDeviceId>& out) = 0;
  // The system default endpoint; empty strings when there is none or on
  // failure. isDefault is true only when its name was read.
  virtual ZRMDeviceId defaultEndpoint(bool capture) = 0;
};

// PulseAudio: capture endpoints are sources that are not monitors of a sink,
// render endpoints are sinks. name and nameUtf8 are the description, id the
// PulseAudio object name. Each call opens its own short connection (bounded
// to timeoutMs) to the server PULSE_SERVER or the default one.
class PulseAudioEndpointEnumerator : public AudioEndpointEnumerator {
 public:
  explicit PulseAudioEndpointEnumerator(int timeoutMs = 2000) : timeoutMs_(timeoutMs) {}
  bool enumerate(bool capture, std::vector<ZRMDeviceId>& out) override;
  ZRMDeviceId defaultEndpoint(bool capture) override;

 private:
  int timeoutMs_;
};

// Whether a PulseAudio server answers within timeoutMs (a short connection
// on the calling thread; starts no thread).
bool pulseServerReachable(int timeoutMs);

// How long audio that this process writes to its PulseAudio playback stream
// named streamName waits before the sink plays it: the stream's buffer in
// the server plus the sink's latency, in ms. -1 when the server does not
// answer within timeoutMs or has no such stream (a query on the calling
// thread; starts no thread).
int pulsePlaybackLatencyMs(const std::string& streamName, int timeoutMs);

// The enumerator in use; PulseAudio unless replaced. Passing null restores
// the PulseAudio one.
HX_EXPORT std::shared_ptr<AudioEndpointEnumerator> audioEndpointEnumerator();
void setAudioEndpointEnumerator(std::shared_ptr<AudioEndpointEnumerator> e);

// Runs its jobs when destroyed: last first when reverse is set, else in order.
// A failing or empty job is logged and does not stop the others.
class auto_job_queue {
 public:
  explicit auto_job_queue(bool reverse = true) : reverse_(reverse) {}
  ~auto_job_queue() { run_jobs(); }
  auto_job_queue(const auto_job_queue&) = delete;
  auto_job_queue& operator=(const auto_job_queue&) = delete;
  void add_job(std::function<void()> job) { jobs_.push_back(std::move(job)); }
  void run_jobs();

 private:
  bool reverse_;
  std::vector<std::function<void()>> jobs_;
};
