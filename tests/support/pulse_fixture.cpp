#include "support/pulse_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace hxtest {

namespace {
const char* kBinary = "/usr/bin/pulseaudio";
}

bool PrivatePulseServer::binaryAvailable() { return access(kBinary, X_OK) == 0; }

bool PrivatePulseServer::start(std::string* why) {
  if (!binaryAvailable()) {
    if (why) *why = "pulseaudio binary not installed";
    return false;
  }
  dir_ = makeTempDir("pulse");
  const std::string rt = dir_ + "/rt", home = dir_ + "/home", socket = dir_ + "/native";
  mkdir(rt.c_str(), 0700);
  mkdir(home.c_str(), 0700);
  {
    std::ofstream pa(dir_ + "/default.pa");
    pa << "load-module module-null-sink sink_name=hxtest_null sink_properties=device.description=HxTest_Null_Sink\n"
       << "load-module module-null-source source_name=hxtest_mic rate=48000 channels=1 description=HxTest_Microphone\n"
       << "set-default-source hxtest_mic\n"
       << "set-default-sink hxtest_null\n"
       << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n";
  }
  const std::string script = dir_ + "/default.pa";
  ChildSpec daemon;
  daemon.argv = {kBinary, "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                 "--log-target=stderr", "-F", script};
  daemon.env = {{"HOME", home}, {"XDG_RUNTIME_DIR", rt}, {"PULSE_RUNTIME_PATH", rt}, {"PULSE_SERVER", std::nullopt}};
  daemon.outputPath = dir_ + "/daemon.log";
  daemon.deathSignal = SIGTERM;  // a test that crashes takes its sound server with it
  pid_ = spawnChild(daemon);
  if (pid_ < 0) {
    if (why) *why = "could not start pulseaudio";
    return false;
  }
  server_ = "unix:" + socket;
  const bool up = waitUntil(
      [&] {
        struct stat st;
        return stat(socket.c_str(), &st) == 0 && pactl("info") == 0;
      },
      60000);
  if (!up) {
    // The folder goes with stop(): what the daemon said goes into the reason.
    if (why) {
      *why = "private pulseaudio did not come up within 60 s; the end of its log:";
      std::ifstream log(dir_ + "/daemon.log");
      std::vector<std::string> lines;
      for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
        if (lines.size() > 20) lines.erase(lines.begin());
      }
      for (const auto& line : lines) *why += "\n  " + line;
    }
    stop();
    return false;
  }
  if (const char* old = getenv("PULSE_SERVER")) {
    hadOldServer_ = true;
    oldServer_ = old;
  }
  setenv("PULSE_SERVER", server_.c_str(), 1);
  keepAwake("hxtest_null");
  return true;
}

void PrivatePulseServer::keepAwake(const std::string& sink) {
  ChildSpec recorder;
  recorder.argv = {"/usr/bin/parec", "--device=" + sink + ".monitor", "--latency-msec=10", "--raw", "--format=s16le",
                   "--rate=48000", "--channels=1"};
  recorder.env = {{"PULSE_SERVER", server_}};
  const pid_t pid = spawnChild(recorder);
  if (pid <= 0) return;
  recorders_.push_back(pid);
  // The sink is asleep in its current block whatever the recorder asks: once
  // the recorder is connected, a suspend and resume starts the sink's clock
  // again at the recorder's latency.
  const std::string mark = "application.process.id = \"" + std::to_string(pid) + "\"";
  const bool connected =
      waitUntil([&] { return pactlOutput("list source-outputs").find(mark) != std::string::npos; }, 5000);
  if (connected) {
    pactl("suspend-sink " + sink + " 1");
    pactl("suspend-sink " + sink + " 0");
  }
}

std::string PrivatePulseServer::pactlCommand(const std::string& args) const {
  return "PULSE_SERVER=" + server_ + " timeout 5 pactl " + args;
}

int PrivatePulseServer::pactl(const std::string& args) const {
  const std::string cmd = pactlCommand(args) + " >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string PrivatePulseServer::pactlOutput(const std::string& args) const {
  const std::string cmd = pactlCommand(args) + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::vector<std::string> PrivatePulseServer::devicesOfThisProcess(const std::string& kind) const {
  const bool capture = kind == "source-outputs";
  // "list short sources|sinks": index, name, ... separated by tabs.
  std::vector<std::pair<std::string, std::string>> names;
  const std::string devices = pactlOutput(capture ? "list short sources" : "list short sinks");
  for (size_t line = 0; line < devices.size();) {
    const size_t end = std::min(devices.find('\n', line), devices.size());
    const std::string row = devices.substr(line, end - line);
    const size_t tab = row.find('\t');
    if (tab != std::string::npos) names.emplace_back(row.substr(0, tab), row.substr(tab + 1, row.find('\t', tab + 1) - tab - 1));
    line = end + 1;
  }
  // Each stream is a block from its "Source Output #" / "Sink Input #" line.
  const std::string head = capture ? "Source Output #" : "Sink Input #";
  const std::string field = capture ? "Source: " : "Sink: ";
  const std::string mine = "application.process.id = \"" + std::to_string(getpid()) + "\"";
  const std::string streams = pactlOutput("list " + kind);
  std::vector<std::string> out;
  for (size_t block = streams.find(head); block != std::string::npos;) {
    const size_t next = streams.find(head, block + head.size());
    const std::string text = streams.substr(block, next == std::string::npos ? std::string::npos : next - block);
    const size_t f = text.find(field);
    if (text.find(mine) != std::string::npos && f != std::string::npos) {
      const std::string index = text.substr(f + field.size(), text.find('\n', f) - f - field.size());
      for (const auto& n : names)
        if (n.first == index) out.push_back(n.second);
    }
    block = next;
  }
  return out;
}

void PrivatePulseServer::stop() {
  for (const pid_t r : recorders_) {
    kill(r, SIGKILL);
    waitpid(r, nullptr, 0);
  }
  recorders_.clear();
  if (pid_ > 0) {
    stopChild(pid_);
    if (hadOldServer_)
      setenv("PULSE_SERVER", oldServer_.c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }
  if (!dir_.empty()) {
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
    }
    dir_.clear();
  }
}

SinkTone::SinkTone(const PrivatePulseServer& server, int hz) {
  ChildSpec pipeline;
  pipeline.argv = {"/bin/sh", "-c",
                   "ffmpeg -loglevel quiet -re -f lavfi -i sine=frequency=" + std::to_string(hz) +
                       ":sample_rate=48000:duration=120 -f s16le -ac 1 - | PULSE_SERVER=" + server.server() +
                       " pacat --raw --rate=48000 --channels=1 --format=s16le -d hxtest_null"};
  pipeline.ownProcessGroup = true;
  pid_ = spawnChild(pipeline);
}

SinkTone::~SinkTone() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace hxtest

// libpulse hands its own mutexes to its threads through atomics that
// ThreadSanitizer cannot see (the library is not instrumented). Programs that
// use this fixture talk to PulseAudio, so they ignore races inside it.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulsecommon*\n"
         "race:libpulse.so*\n";
}
