#pragma once
#include <sys/types.h>

#include <string>

namespace hxtest {

// A private PulseAudio daemon for one test: its own runtime and home
// directories in a temp folder, a null sink "hxtest_null" (description
// "HxTest_Null_Sink") and a null source "hxtest_mic" (silence, mono 48 kHz,
// description "HxTest_Microphone", the default source). While it runs, PULSE_SERVER points the
// process at it. Stopped (and the variable restored) by stop() or the
// destructor.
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
  const std::string& server() const { return server_; }

 private:
  pid_t pid_ = -1;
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
