#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace hxtest {

// A private PulseAudio daemon for one test: its own runtime and home
// directories in a temp folder, a null sink "hxtest_null" (description
// "HxTest_Null_Sink") and a null source "hxtest_mic" (silence, mono 48 kHz,
// description "HxTest_Microphone", the default source). While it runs, PULSE_SERVER points the
// process at it. Stopped (and the variable restored) by stop() or the
// destructor.
//
// A null sink nobody listens to renders in two-second blocks, and a stream
// opened on its monitor sees its first bytes only at the next block: up to
// two seconds, where a sound card answers in milliseconds. keepAwake() holds a
// 10 ms recorder on a sink's monitor and restarts the sink's clock, so the
// sink renders in 10 ms blocks as a card would;
// start() does it for "hxtest_null", tests that load more sinks call it for
// theirs. The recorder ends with the sink or with the server.
class PrivatePulseServer {
 public:
  PrivatePulseServer() = default;
  ~PrivatePulseServer() { stop(); }
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  // False with a reason when the daemon binary is missing or did not come
  // up; callers skip on a missing binary only.
  bool start(std::string* why);
  void stop();
  static bool binaryAvailable();

  // Runs pactl against this server; answers its exit status.
  int pactl(const std::string& args) const;
  // Runs pactl against this server; answers what it printed (trailing blanks
  // cut), empty when it failed.
  std::string pactlOutput(const std::string& args) const;
  const std::string& server() const { return server_; }
  // The object names of the sources this process records from (kind
  // "source-outputs") or the sinks it plays to ("sink-inputs"), one per
  // stream it holds, in the server's order.
  std::vector<std::string> devicesOfThisProcess(const std::string& kind) const;
  void keepAwake(const std::string& sink);

 private:
  // The pactl command line for this server (arguments appended, no redirection).
  std::string pactlCommand(const std::string& args) const;
  pid_t pid_ = -1;
  std::vector<pid_t> recorders_;
  std::string dir_;
  std::string server_;
  std::string oldServer_;
  bool hadOldServer_ = false;
};

// A sine tone played into the server's null sink "hxtest_null" for up to two
// minutes (ffmpeg piped into pacat), as a program playing sound would; what
// the sink's monitor captures is this tone. Ended by the destructor.
class SinkTone {
 public:
  SinkTone(const PrivatePulseServer& server, int hz);
  ~SinkTone();
  SinkTone(const SinkTone&) = delete;
  SinkTone& operator=(const SinkTone&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace hxtest
