// The client's recording and screen-share controllers.
//
// BM_ShareStartStall: the longest time the GUI thread does not run its
// events while a screen share starts (authority request on the loopback
// application server, the share participant's preparation, invitation),
// with a participant whose preparation blocks for 0, 200 and 2000 ms as the
// library's may (up to 30 s). A 1 ms timer on the GUI thread measures the
// gaps between its runs.
//
// BM_LocalRecording / BM_FfmpegX11grab: a local recording started through
// the recording controller (the library's recorder: 1920x1080, 16 fps,
// 1572864 bit/s asked, which the recorder raises to its 1080p minimum of
// 2097152, H.264 + AAC of the system sound from a PulseAudio null sink) of a
// full-screen class window on Xvfb with a window moving over it, for 20 s;
// against ffmpeg's x11grab of the same display area with libx264 at the same
// size, rate and bitrate plus the same sound. Process CPU per second and
// resident memory (the recorder: growth over the process before the start,
// sampled every 100 ms; ffmpeg: its peak).
//   tests/support/with-xvfb build/rel/bench/record_controller_bench   (or
//   any $DISPLAY-less shell: the program starts its own Xvfb)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/record/QLRecordController.h"
#include "qorclass/record/QLRecordEnv.h"
#include "qorclass/record/QLScreenShareController.h"
#include "qorclass/record/record_fakes.h"
#include "qorclass/settings/QLSettings.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"
// Xlib's macros after every Qt header.
#include "support/x_fixture/x_fixture.h"

namespace {

using apitest::server;

constexpr int64_t kBenchSession = 7001;
constexpr int64_t kBenchMe = 1001;
constexpr int kRecordSeconds = 20;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "record_controller_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

// A share participant whose preparation blocks as the library's does.
class SlowParticipant : public rectest::FakeParticipant {
 public:
  SlowParticipant(int64_t uid, int readyMs) : FakeParticipant(uid), readyMs_(readyMs) {}
  void ready(const std::string& a, const std::string& b, const std::string& c, int64_t uid, const std::string& t,
             const std::string& env, const std::string& dir) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(readyMs_));
    FakeParticipant::ready(a, b, c, uid, t, env, dir);
  }

 private:
  int readyMs_;
};

// The client in a class as its teacher, with recording stand-ins of the
// library's call manager and login; the recording environment as given.
struct ClassClient {
  explicit ClassClient(QLRecordEnv env) {
    app();
    QLSettings::instance()->environmentConfig();
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    cm = std::make_shared<rectest::VideoCallManager>();
    auto login = std::make_shared<rectest::SignedInLogin>();
    QLCallMgr::setKitFactory([c = cm, login] { return std::unique_ptr<HXKit>(new rectest::SignedInKit(c, login)); });
    QLRecordEnv::set(std::move(env));
    QLSettings::instance()->setStorageFolder(QString::fromStdString(hxtest::makeTempDir("recbench-storage")));
    QLAccount::instance()->setUid(kBenchMe);
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("GET", "/edu_appserver/userprofile/getUserProfiles", apitest::ok(R"({"data":[]})"));
    server().script("POST", "/edu_appserver/classroom/device", apitest::ok());
    server().script("POST", "/edu_appserver/classroom/record", apitest::ok());
    server().script("POST", "/edu_appserver/classroom/shareScreen", apitest::ok(R"({"success":true,"uid":1001})"));
    server().script("GET", "/edu_appserver/classroom/state/7001", apitest::ok(R"({"courseName":"Bench","teacher":1001})"));
    server().script("GET", "/edu_appserver/classroom/members/7001/1001",
                    apitest::ok(R"({"roleType":1,"nickname":"Me","brush":true})"));
    ctl = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.showToast = [](const QString&) {};
    ctl->setHooks(h);
    auto s = ctl->getClassroomSession();
    s->setSessionId(kBenchSession);
    s->setTeacherUid(kBenchMe);
    s->setShareBitrate(1200);
    QLClassManCtlController* cc = ctl->classManCtlController();
    QSignalSpy prepared(cc, &QLClassManCtlController::classDataPrepared);
    ctl->setIsJoining(true);
    ctl->setJoiningClassFlowStatus(QLEnum::JoiningStarted);
    cc->joinClass();
    joined = qortest::waitFor([&] { return prepared.count() == 1; }, 15000);
  }
  ~ClassClient() {
    ctl.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    QLRecordEnv::set(QLRecordEnv());
  }
  std::shared_ptr<rectest::VideoCallManager> cm;
  std::unique_ptr<QLAppController> ctl;
  bool joined = false;
};

void BM_ShareStartStall(benchmark::State& state) {
  const int readyMs = static_cast<int>(state.range(0));
  auto participantCm = std::make_shared<rectest::VideoCallManager>();
  QLRecordEnv env;
  env.mainClassWinScreenId = [](const std::vector<int>& ids, const std::vector<std::string>&) { return ids.at(0); };
  env.getScreens = [](std::vector<int>& ids, std::vector<std::string>& names) {
    ids = {0};
    names = {"a"};
    return true;
  };
  env.makeScreenRecorder = [readyMs] { return std::make_shared<SlowParticipant>(8090001, readyMs); };
  env.participantCallManager = [participantCm](ScreenRecorderProtocol&) {
    return std::static_pointer_cast<ZRMCallManagerProtocol>(participantCm);
  };
  env.setExternalAudioFilter = [](std::weak_ptr<ZRMExternalAudioFilter>) {};
  env.setScreenShareOpened = [](bool, uint64_t) {};
  ClassClient client(env);
  if (!client.joined) {
    state.SkipWithError("the class was not joined");
    return;
  }
  QLScreenShareController* share = client.ctl->screenShareController();
  double worstStall = 0, worstStart = 0, sumStall = 0;
  int runs = 0;
  for (auto _ : state) {
    QElapsedTimer since;
    double stall = 0;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      stall = std::max(stall, since.nsecsElapsed() / 1e6);
      since.restart();
    });
    QSignalSpy started(share, &QLScreenShareController::screenShareStarted);
    heartbeat.start();
    since.start();
    QElapsedTimer total;
    total.start();
    share->startScreenShare();
    // The call itself is GUI-thread time too.
    stall = std::max(stall, since.nsecsElapsed() / 1e6);
    if (!qortest::waitFor([&] { return started.count() == 1; }, readyMs + 15000)) {
      state.SkipWithError("the share did not start");
      return;
    }
    const double startMs = total.nsecsElapsed() / 1e6;
    heartbeat.stop();
    share->stopScreenShare();
    qortest::drainEvents();
    worstStall = std::max(worstStall, stall);
    worstStart = std::max(worstStart, startMs);
    sumStall += stall;
    ++runs;
  }
  state.counters["ready_ms"] = readyMs;
  state.counters["max_gui_stall_ms"] = worstStall;
  state.counters["mean_gui_stall_ms"] = runs ? sumStall / runs : 0;
  state.counters["start_ms"] = worstStart;
}
BENCHMARK(BM_ShareStartStall)->Arg(0)->Arg(200)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double rssMiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The display for the recording: the class window over the first 1920x1080
// and a window moving across it; system sound: a tone in the null sink.
class Scene {
 public:
  Scene() {
    hxtest::XServer::Shared();
    DesktopConfigurationMonitor::Instance();
    std::string why;
    if (!pulse_.start(&why)) return;
    tone_ = std::make_unique<hxtest::SinkTone>(pulse_, 1000);
    windows_ = std::make_unique<hxtest::XWindows>();  // on the display started above
    windows_->setRootBackground(0x306090);
    classWindow_ = windows_->open("Class", {0, 0, 1920, 1080}, 0x208040);
    mover_ = windows_->open("moving", {0, 100, 600, 400}, 0xE0A020);
    thread_ = std::thread([this] {
      int x = 0;
      while (moving_.load()) {
        x = (x + 37) % 1300;
        windows_->move(mover_, x, 100 + x / 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
    ok_ = true;
  }
  ~Scene() {
    moving_ = false;
    if (thread_.joinable()) thread_.join();
    windows_.reset();
    tone_.reset();
  }
  bool ok() const { return ok_; }
  int classWindow() const { return static_cast<int>(classWindow_); }

 private:
  hxtest::PrivatePulseServer pulse_;
  std::unique_ptr<hxtest::SinkTone> tone_;
  std::unique_ptr<hxtest::XWindows> windows_;
  Window classWindow_ = 0, mover_ = 0;
  std::atomic<bool> moving_{true};
  std::thread thread_;
  bool ok_ = false;
};

void BM_LocalRecording(benchmark::State& state) {
  Scene scene;
  if (!scene.ok()) {
    state.SkipWithError("no PulseAudio server");
    return;
  }
  QLRecordEnv env;
  const int win = scene.classWindow();
  env.mainClassWinId = [win] { return win; };
  env.mainClassWindowTitle = [] { return QStringLiteral("Class"); };
  ClassClient client(env);
  if (!client.joined) {
    state.SkipWithError("the class was not joined");
    return;
  }
  QLRecordController* rec = client.ctl->recordController();
  rec->setLocalRecordParm(1);
  for (auto _ : state) {
    const double rss0 = rssMiB();
    if (!rec->requestStartRecording()) {
      state.SkipWithError("the recording did not start");
      return;
    }
    rec->openCloudRecordVoice(false);
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    double peak = rssMiB();
    const auto end = t0 + std::chrono::seconds(kRecordSeconds);
    while (std::chrono::steady_clock::now() < end) {
      qortest::waitFor([] { return false; }, 100);
      peak = std::max(peak, rssMiB());
    }
    rec->requestStopRecording();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_ms_per_s"] = (processCpuSeconds() - cpu0) * 1000.0 / wall;
    state.counters["rss_growth_MiB"] = peak - rss0;
    state.counters["rss_process_MiB"] = peak;
    state.counters["file_MiB_per_min"] =
        QFileInfo(rec->lastRecordPath()).size() / static_cast<double>(kRecordSeconds) * 60.0 / 1048576.0;
  }
}
BENCHMARK(BM_LocalRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FfmpegX11grab(benchmark::State& state) {
  Scene scene;
  if (!scene.ok()) {
    state.SkipWithError("no PulseAudio server");
    return;
  }
  const std::string display = hxtest::XServer::Shared().display();
  for (auto _ : state) {
    const std::string path = hxtest::makeTempDir("recbench-x11grab") + "/rec.mp4";
    const std::string bitrate = "2097152", maxrate = "4194304";
    std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "16",
                                     "-video_size", "1920x1080", "-i", display + "+0,0", "-f", "pulse", "-i",
                                     "hxtest_null.monitor", "-t", std::to_string(kRecordSeconds), "-pix_fmt",
                                     "yuv420p", "-c:v", "libx264", "-b:v", bitrate, "-maxrate", maxrate, "-bufsize",
                                     maxrate, "-g", "160", "-c:a", "aac", "-b:a", "128000", "-ac", "1", "-ar",
                                     "48000", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execvp("ffmpeg", argv.data());
      _exit(127);
    }
    int status = 0;
    rusage u{};
    if (pid < 0 || wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg x11grab failed");
      return;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                       static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / wall;
    state.counters["rss_process_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
    state.counters["file_MiB_per_min"] =
        QFileInfo(QString::fromStdString(path)).size() / static_cast<double>(kRecordSeconds) * 60.0 / 1048576.0;
  }
}
BENCHMARK(BM_FfmpegX11grab)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
