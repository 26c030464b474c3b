// End-to-end run of the library on 127.0.0.1, with a short report on stdout:
// a class held over two facades in one process.
//   1. stand-ins start: the API server (logins, relay lists), a signal relay
//      that also plays the signalling server, and a media relay that loses
//      20 % of what it forwards;
//   2. teacher and student each construct a facade, register it with their
//      own data directory, set a UI proxy and log in;
//   3. both join one session with video; each facade's camera is FFmpeg's
//      test source;
//   4. the teacher draws on the board for about 5 s, both send app commands,
//      and app commands go to the student and back for the round trip;
//   5. each side's microphone plays a tone (teacher 440 Hz, student 660 Hz)
//      into its facade's audio engine, and each tone is looked for in what
//      the other side's engine plays;
//   6. summary: frames sent/received/repaired, NACKs, round trip, score, per
//      side the tone found, stutter and jitter, and the teacher's video at
//      the student: frames encoded and decoded, key frames and key-frame
//      requests;
//   7. the teacher leaves by destroying the facade in the middle of the call;
//      then the video stutter each side's call report measured;
//   8. the screens and windows screen capture offers, on a private Xvfb with
//      two monitors and one window; one picture of the first screen (kept)
//      and the output records the detector proposes for it;
//   9. the live push: teacher and student in a new audio call whose
//      microphones are tone devices (440 and 660 Hz); 10 s of the Xvfb screen
//      and the call's sound pushed by the teacher to a local RTMP server
//      (nginx), and what its recording holds, both tones included;
//  10. in the same call, the teacher's local recording: 5 s of the Xvfb
//      screen and the call's sound into an MP4 file, and ffprobe's streams and
//      durations of it;
//  11. the screen share: teacher and student in a video call on tone devices,
//      a green window on the Xvfb screen and a 1 kHz tone played into a
//      private PulseAudio's sink (the computer's sound); the share participant
//      becomes ready, the teacher invites it, the student decodes the shared
//      screen (green at the window's centre) and plays the tone; the time from
//      the invitation to the first decoded share frame, the CPU the
//      participant adds to the process (1920x1088 at its frame rate), the
//      frames decoded, and the participant's logout at the end.
// The audio devices of steps 1-7 are the do-nothing table: the demo is the
// device, feeding each engine a 10 ms capture buffer and asking it for a 10 ms
// playback buffer every 10 ms.
// Exit status 0 when every step held, 1 otherwise. Every wait is bounded and
// an alarm ends a run that still hangs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "livebroadcast/livebroadcast/livemuexer.h"
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/log_capture.h"
#include "support/media_probe.h"
#include "support/rtmp_fixture.h"
#include "support/test_paths.h"
#include "support/tone_devices.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "support/yuv_color.h"
#include "screenrecorder/detectorimpl.h"
#include "screenrecorder/muxer/zrmmuxer.h"
#include "screenrecorder/recorder/recordermanager.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/screen/screencaptureimpl.h"
#include "screenrecorder/screengrabprotocol.h"
#include "screenrecorder/screenrecorder.h"
#include "support/pulse_fixture.h"
#include "zrmkit/call/ZRMCallSignal.h"
#include <sys/resource.h>
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/ZRMAudioSessionIn.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmkit/call/ZRMCallStatus.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrixMember.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

// SDL keeps a small audio driver allocation past the last device close when
// two devices open and close on different threads; it is SDL's own memory.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kAlarmSec = 240;
constexpr int kWaitMs = 20000;
constexpr int64_t kTeacher = 2101;
constexpr int64_t kStudent = 2102;
constexpr int64_t kSession = 424242;
constexpr int kTeacherStrokes = 120;  // board commands of the teacher
constexpr int kStudentStrokes = 30;   // and of the student
constexpr int kAppCommands = 10;      // app commands each way
constexpr int kStrokeGapMs = 40;      // between strokes: the class draws for about 5 s
constexpr int kPings = 10;            // app command round trips teacher -> student -> teacher
constexpr int kRate = 48000;
constexpr size_t kBufferSamples = 480;  // 10 ms
constexpr double kTeacherHz = 440;
constexpr double kStudentHz = 660;
constexpr double kToneAmplitude = 8000;
// Audio runs until both tones are heard in the last second of playback, at
// least kMinAudioBuffers and at most kMaxAudioBuffers (10 ms each).
constexpr int kMinAudioBuffers = 200;
constexpr int kMaxAudioBuffers = 1000;
constexpr size_t kWindow = 100 * kBufferSamples;
// Goertzel power (normalised, amplitude^2 / 4 for a pure tone) a heard tone
// must reach, and its lead over the listener's own tone.
constexpr double kMinTonePower = 1e5;
constexpr double kMinToneLead = 20;
// Every facade's camera, and the decoded frames of the teacher's video the
// student must have got by the summary.
constexpr int kCameraWidth = 320;
constexpr int kCameraHeight = 240;
constexpr int kCameraFps = 15;
constexpr int kMinVideoFrames = 20;
constexpr uint8_t kKeyFrameRequest = 33;  // datagram type at the relay

// The summary goes to the demo's own copy of the console; the library's
// console lines (its log console and anything it prints) go to a file in the
// log folder instead, so that they do not run through the summary.
FILE* gSummary = stdout;

__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(gSummary, format, args);
  va_end(args);
}

// Set by the sanitizer runtimes when they are linked in (weak: absent in a
// release build).
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

// Moves standard output and error to the file; the summary keeps the console.
bool keepConsoleForSummary(const std::string& file) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int console = dup(STDOUT_FILENO);
  const int sink = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (console < 0 || sink < 0) return false;
  FILE* summary = fdopen(console, "w");
  if (!summary) return false;
  std::setvbuf(summary, nullptr, _IOLBF, 0);  // a run ended by the alarm still shows how far it got
  dup2(sink, STDOUT_FILENO);
  dup2(sink, STDERR_FILENO);
  ::close(sink);
  gSummary = summary;
  // A sanitizer's report ends the run: it belongs with the summary, not in
  // the console file nobody reads after a failure.
  if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(console)));
  return true;
}

// The loss of the media relay: HALVORAN_DEMO_LOSS in percent (0-90), 20 by
// default.
double dropRate() {
  const char* env = std::getenv("HALVORAN_DEMO_LOSS");
  if (!env || !*env) return 0.2;
  const double percent = std::strtod(env, nullptr);
  return std::clamp(percent, 0.0, 90.0) / 100.0;
}

const double kDrop = dropRate();

// A figure, or "no sample" when there is none (negative).
std::string figure(long value, const char* unit) {
  return value < 0 ? std::string("no sample") : std::to_string(value) + unit;
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool check(bool ok, const char* what) {
  if (!ok) say("  FAILED: %s\n", what);
  return ok;
}

// A stroke of n points: 8 bytes a point, varied by the stroke number.
std::shared_ptr<ZRMWhiteboardCommand> stroke(int i, size_t points) {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = 2;
  cmd->eid = i;
  cmd->pageid = i / 40;
  cmd->ts = wallMs();
  cmd->payload.resize(points * 8);
  for (size_t k = 0; k < cmd->payload.size(); ++k) cmd->payload[k] = static_cast<uint8_t>(i * 31 + k);
  return cmd;
}

bool strokesArrivedInOrder(const hxtest::RecordingBoard& board, int n, int64_t from, std::vector<int64_t>& latencies) {
  const auto got = board.commands();
  const auto at = board.arrivals();
  if (got.size() != static_cast<size_t>(n)) return false;
  for (int i = 0; i < n; ++i) {
    const auto want = stroke(i, 16 + static_cast<size_t>(i % 8) * 30);
    if (got[i]->eid != i || got[i]->uid != from || got[i]->payload != want->payload) return false;
    latencies.push_back(at[i] - got[i]->ts);
  }
  return true;
}

int64_t percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Frames asked for again by NACK: distinct (asking member, frame) pairs of
// the data NACKs that reached the relay.
size_t repairedFrames(hxtest::TurnRelay& relay, size_t& nacks) {
  std::set<std::pair<uint64_t, uint16_t>> frames;
  nacks = 0;
  for (uint8_t type : {uint8_t{61}, uint8_t{63}}) {
    for (const auto& m : relay.receivedOfType(type)) {
      ++nacks;
      frames.insert({m->from, ZRMNackPacket::packetWithData(m->payload).seqid});
    }
  }
  return frames.size();
}

// One side of the call as its audio device sees it.
struct Side {
  Side(const char* name, hxtest::FacadeHost* host, int64_t peerUid, double micHz, double hearHz)
      : name(name), host(host), peerUid(peerUid), micHz(micHz), hearHz(hearHz) {}
  const char* name;
  hxtest::FacadeHost* host;
  int64_t peerUid;
  double micHz;   // played into the microphone
  double hearHz;  // looked for in the playback (the peer's tone)
  std::shared_ptr<ZRMAudioEngine> engine;
  std::vector<int16_t> mic;
  std::vector<int16_t> heard;
  bool found = false;
  double power = 0;  // of hearHz in the last window
};

// Power of hz over the last second, averaged over 100 ms blocks: a jump of
// phase (a concealed or shortened frame) lowers one block, not the second.
double lastSecondPower(const std::vector<int16_t>& pcm, double hz) {
  constexpr size_t kBlock = kWindow / 10;
  double sum = 0;
  for (size_t b = 0; b < 10; ++b) {
    sum += audiotest::goertzel(pcm.data() + pcm.size() - kWindow + b * kBlock, kBlock, kRate, hz);
  }
  return sum / 10;
}

bool toneFound(Side& s) {
  if (s.heard.size() < kWindow) return false;
  s.power = lastSecondPower(s.heard, s.hearHz);
  return s.power > kMinTonePower && s.power > kMinToneLead * lastSecondPower(s.heard, s.micHz);
}

// Plays each side's tone into its engine and keeps what the engine plays,
// one 10 ms buffer each way per 10 ms, until both tones are found (or the
// maximum). Returns the number of buffers run.
int runTones(std::vector<Side>& sides) {
  std::vector<int16_t> out(kBufferSamples);
  auto next = Clock::now();
  int i = 0;
  for (; i < kMaxAudioBuffers; ++i) {
    const int64_t ts = ZRMClock::nowMs();
    for (auto& s : sides) {
      HXAudioBuffer c;
      c.data = s.mic.data() + (static_cast<size_t>(i) * kBufferSamples) % s.mic.size();
      c.size = static_cast<int32_t>(kBufferSamples * 2);
      c.timestamp = ts;
      s.engine->onNewAudioRecordingData(c);
    }
    for (auto& s : sides) {
      HXAudioBuffer p;
      p.data = out.data();
      p.size = static_cast<int32_t>(kBufferSamples * 2);
      std::fill(out.begin(), out.end(), 0);
      s.engine->onRequestAudioPlaybackData(p, nullptr);
      s.heard.insert(s.heard.end(), out.begin(), out.end());
    }
    if (i + 1 >= kMinAudioBuffers && (i + 1) % 25 == 0) {
      bool all = true;
      for (auto& s : sides) all &= (s.found = toneFound(s));
      if (all) return i + 1;
    }
    // A device's pace; a run that fell far behind (a loaded machine) starts
    // its pace again rather than catching up in a burst.
    next += std::chrono::milliseconds(10);
    if (Clock::now() - next > std::chrono::milliseconds(200)) next = Clock::now();
    std::this_thread::sleep_until(next);
  }
  for (auto& s : sides) s.found = toneFound(s);
  return i;
}

// The number after key in a text such as "... out: 13, ..." (0 when absent).
double numberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// What the library logged about one sender's main video stream.
struct VideoLog {
  long encoded = 0;    // frames out of the encoder
  long keyFrames = 0;  // key frames sent
};

VideoLog videoLogOf(const hxtest::LogCapture& log, int64_t uid) {
  VideoLog v;
  const std::string perSecond = "video from me " + std::to_string(uid) + " main ";
  const std::string key = std::to_string(uid) + " sending iframe main video";
  for (const auto& r : log.records()) {
    if (r.text.rfind(perSecond, 0) == 0) v.encoded += static_cast<long>(numberAfter(r.text, "out: "));
    if (r.text.rfind(key, 0) == 0) ++v.keyFrames;
  }
  return v;
}

// The stutter of a sender's video as the receiving side's call report gave
// it when its call ended; empty when there was none.
std::string videoStutterOf(const hxtest::LogCapture& log, int64_t sender) {
  const std::string tag = "[video] from:" + std::to_string(sender) + ",";
  for (const auto& r : log.records()) {
    if (r.text.rfind(tag, 0) != 0) continue;
    char line[160];
    std::snprintf(line, sizeof line, "%.0f ms in %.0f ms (%.1f%%)", numberAfter(r.text, "caton_total_duration:"),
                  numberAfter(r.text, "session_total_time:"), numberAfter(r.text, "caton_rate:"));
    return line;
  }
  return {};
}

bool run() {
  auto t0 = Clock::now();
  hxtest::LogCapture log;
  hxtest::LavfiCamera camera(kCameraWidth, kCameraHeight, kCameraFps);
  say("[1] stand-ins on 127.0.0.1\n");
  static const HXAudioDeviceCImpl* devices = getNoopImpl();  // asked once: each call rewrites the table
  hxtest::FacadeCall call(26, devices);
  say("  API server https://127.0.0.1:%d, signal relay %s, media relay %s\n", call.server().api().port(),
      call.signalRelay().address().c_str(), call.mediaRelay().address().c_str());

  say("[2] two facades register and log in\n");
  std::string error;
  auto& teacher = call.addHost(kTeacher, error);
  if (!check(error.empty(), error.c_str())) return false;
  auto& student = call.addHost(kStudent, error);
  if (!check(error.empty(), error.c_str())) return false;
  say("  teacher %lld (%s), student %lld (%s), app id %s, %.0f ms\n", static_cast<long long>(kTeacher),
      teacher.dir.c_str(), static_cast<long long>(kStudent), student.dir.c_str(),
      teacher.kit->appID().c_str(), msSince(t0));

  say("[3] both join session %lld with video\n", static_cast<long long>(kSession));
  t0 = Clock::now();
  if (!check(call.join(kSession, error, kWaitMs, 2), error.c_str())) return false;
  say("  in the call after %.0f ms; boards registered\n", msSince(t0));

  say("[4] the class, with the media relay dropping %.0f%% of what it forwards\n", kDrop * 100);
  hxtest::LoopbackRelay::Faults faults;
  faults.drop = kDrop;
  call.mediaRelay().relay().setFaults(faults);
  const auto before = call.mediaRelay().relay().stats();
  t0 = Clock::now();
  size_t bytes = 0;
  for (int i = 0; i < std::max(kTeacherStrokes, kStudentStrokes); ++i) {
    const size_t points = 16 + static_cast<size_t>(i % 8) * 30;
    if (i < kTeacherStrokes) {
      auto cmd = stroke(i, points);
      bytes += cmd->payload.size();
      teacher.board->sendCommand(cmd);
    }
    if (i < kStudentStrokes) {
      auto cmd = stroke(i, points);
      bytes += cmd->payload.size();
      student.board->sendCommand(cmd);
    }
    if (i < kAppCommands) {
      const std::string t = "page " + std::to_string(i);
      const std::string s = "hand " + std::to_string(i);
      teacher.manager()->broadcastCustomData(std::vector<uint8_t>(t.begin(), t.end()));
      student.manager()->broadcastCustomData(std::vector<uint8_t>(s.begin(), s.end()));
    }
    // Drawn over seconds, as a teacher draws, not in one burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(kStrokeGapMs));
  }
  const bool delivered = hxtest::waitUntil(
      [&] {
        return student.board->count() == kTeacherStrokes && teacher.board->count() == kStudentStrokes &&
               student.delegate->appCommands().size() == kAppCommands &&
               teacher.delegate->appCommands().size() == kAppCommands;
      },
      kWaitMs);
  const double classMs = msSince(t0);
  bool ok = check(delivered, "every command arrived");
  std::vector<int64_t> latencies;
  ok &= check(strokesArrivedInOrder(*student.board, kTeacherStrokes, kTeacher, latencies),
              "teacher's strokes complete and in order at the student");
  ok &= check(strokesArrivedInOrder(*teacher.board, kStudentStrokes, kStudent, latencies),
              "student's strokes complete and in order at the teacher");
  const auto appAtStudent = student.delegate->appCommands();
  const auto appAtTeacher = teacher.delegate->appCommands();
  for (int i = 0; i < kAppCommands && ok; ++i) {
    ok &= check(appAtStudent[i].bytes == "page " + std::to_string(i) && appAtStudent[i].from == kTeacher,
                "app command at the student");
    ok &= check(appAtTeacher[i].bytes == "hand " + std::to_string(i) && appAtTeacher[i].from == kStudent,
                "app command at the teacher");
  }
  // Round trip as the class sees it: an app command from the teacher to the
  // student and the student's answer back, through the lossy relay.
  std::vector<int64_t> roundTrips;
  for (int i = 0; i < kPings; ++i) {
    const std::string ping = "ping " + std::to_string(i);
    const auto sentAt = Clock::now();
    teacher.manager()->sendCustomData(std::vector<uint8_t>(ping.begin(), ping.end()), kStudent);
    const auto answered = [&](hxtest::FacadeHost& h) {
      return hxtest::waitUntil([&] { return h.delegate->appCommands().size() > static_cast<size_t>(kAppCommands + i); },
                               kWaitMs);
    };
    if (!answered(student)) break;
    const std::string pong = "pong " + std::to_string(i);
    student.manager()->sendCustomData(std::vector<uint8_t>(pong.begin(), pong.end()), kTeacher);
    if (!answered(teacher)) break;
    roundTrips.push_back(static_cast<int64_t>(msSince(sentAt)));
  }
  ok &= check(roundTrips.size() == static_cast<size_t>(kPings), "every ping was answered");
  // One call status a second: wait for one on each side for the score.
  hxtest::waitUntil([&] { return teacher.delegate->statusCount() > 0 && student.delegate->statusCount() > 0; },
                    kWaitMs);

  say("[5] a tone from each side's microphone, 10 ms buffers\n");
  std::vector<Side> sides;
  sides.emplace_back("teacher", &teacher, kStudent, kTeacherHz, kStudentHz);
  sides.emplace_back("student", &student, kTeacher, kStudentHz, kTeacherHz);
  for (auto& s : sides) {
    auto cm = s.host->manager();
    s.engine = cm ? cm->getAudioEngine() : nullptr;
    ok &= check(s.engine && s.engine->isStarted(), "the facade's audio engine runs");
    if (!s.engine) return false;
    cm->setDenoiseLevel(-1);  // a steady tone would be learnt as noise
    s.mic = audiotest::tone(kRate, s.micHz, kToneAmplitude, kRate);  // a second, whole periods of both tones
  }
  t0 = Clock::now();
  const int buffers = runTones(sides);
  say("  %d buffers each way in %.0f ms\n", buffers, msSince(t0));

  // The tones took seconds; the first frames usually came long before.
  hxtest::waitUntil([&] { return student.delegate->remoteFrames() >= kMinVideoFrames; }, kWaitMs);

  say("[6] summary\n");
  const auto after = call.mediaRelay().relay().stats();
  size_t nacks = 0;
  const size_t repaired = repairedFrames(call.mediaRelay(), nacks);
  const int sent = kTeacherStrokes + kStudentStrokes + 2 * kAppCommands;
  const int received = static_cast<int>(student.board->count() + teacher.board->count() +
                                        appAtStudent.size() + appAtTeacher.size());
  say("  frames: %d sent (%d strokes, %zu bytes of points; %d app commands), %d received, %zu repaired by NACK\n",
      sent, kTeacherStrokes + kStudentStrokes, bytes, 2 * kAppCommands, received, repaired);
  const size_t forwarded = after.sent - before.sent;
  const size_t dropped = after.dropped - before.dropped;
  say("  datagrams at the media relay: %zu put on the wire, %zu dropped (%.1f%%), %zu NACKs\n", forwarded,
      dropped, 100.0 * static_cast<double>(dropped) / static_cast<double>(std::max<size_t>(1, forwarded + dropped)),
      nacks);
  say("  stroke latency (send to board): p50 %lld ms, p99 %lld ms; the class took %.0f ms\n",
      static_cast<long long>(percentile(latencies, 0.5)), static_cast<long long>(percentile(latencies, 0.99)),
      classMs);
  say("  round trip (app command to the student and back): p50 %s, max %s over %zu\n",
      figure(roundTrips.empty() ? -1 : percentile(roundTrips, 0.5), " ms").c_str(),
      figure(roundTrips.empty() ? -1 : percentile(roundTrips, 1.0), " ms").c_str(), roundTrips.size());
  for (auto* h : {&teacher, &student}) {
    // The relays' own round-trip figure exists only once they reported on
    // our datagrams (the stand-in relay does not).
    auto session = h->manager()->transportSession();
    auto metrix = session ? session->metrix() : nullptr;
    auto own = metrix ? metrix->getOwnMember() : nullptr;
    auto status = h->delegate->lastStatus();
    say("  %s: relay round trip %s; call status: loss down %s, up %s, score %s\n",
        h == &teacher ? "teacher" : "student", figure(own ? own->avgRTT() : -1, " ms").c_str(),
        figure(status ? status->lossRateDown : -1, " %").c_str(),
        figure(status ? status->lossRateUp : -1, " %").c_str(),
        figure(status ? status->getNetworkQuality() : -1, "").c_str());
  }
  for (auto& s : sides) {
    auto in = s.engine->getSessionIn(s.peerUid);
    auto jb = in ? in->getJitterBuffer() : nullptr;
    auto status = s.host->delegate->lastStatus();
    const int requested = in ? in->getRequestedMs() : 0;
    const int stutter = in ? in->getStutterMs() : 0;
    say("  %s hears %.0f Hz: %s (power %.3g); %d ms received, %d ms played, stutter %d ms (%.1f%%); "
        "jitter buffer target %d frames, loss %d%%; call status jitter %d, jitter-buffer loss %d%%\n",
        s.name, s.hearHz, s.found ? "yes" : "no", s.power, in ? in->getReceivedMs() : 0, requested, stutter,
        100.0 * stutter / std::max(1, requested), jb ? jb->getTargetLength() : 0, jb ? jb->getLossRate() : 0,
        status ? status->jitterCount : -1, status ? status->jitterBufferLossRate : -1);
    ok &= check(s.found, "the peer's tone is in the played audio");
  }
  ok &= check(dropped > 0, "the relay dropped datagrams");
  const VideoLog sentByTeacher = videoLogOf(log, kTeacher);
  const auto atStudent = student.delegate->remoteVideo();
  size_t keyRequests = 0;
  for (const auto& m : call.mediaRelay().receivedOfType(kKeyFrameRequest)) keyRequests += m->from == kStudent;
  say("  video teacher -> student: %ld frames in the encoder's per-second reports, %ld key frames sent, "
      "%d decoded at the student (%dx%d, %d key frames), %zu key-frame requests from the student; "
      "student -> teacher: %d decoded\n",
      sentByTeacher.encoded, sentByTeacher.keyFrames, atStudent.frames, atStudent.lastSize.width,
      atStudent.lastSize.height, atStudent.keyFrames, keyRequests, teacher.delegate->remoteFrames());
  ok &= check(atStudent.frames >= kMinVideoFrames, "the teacher's video is decoded at the student");
  ok &= check(atStudent.badFrames == 0, "every decoded picture is whole");
  for (auto& s : sides) s.engine.reset();  // the facades own their engines

  say("[7] the teacher leaves by destroying the facade\n");
  t0 = Clock::now();
  ok &= check(call.destroyHost(teacher), "teacher's call manager, transport, engines and session released");
  ok &= check(student.manager()->getCallState() == "InCall", "the student stays in the call");
  ok &= check(call.destroyHost(student), "student's facade released");
  ok &= check(hxtest::FacadeCall::devicesReleased(kWaitMs), "audio devices closed");
  say("  both facades released after %.0f ms\n", msSince(t0));
  const std::string atStudentStutter = videoStutterOf(log, kTeacher);
  const std::string atTeacherStutter = videoStutterOf(log, kStudent);
  say("  video stutter: teacher's video at the student %s; student's video at the teacher %s\n",
      atStudentStutter.empty() ? "not reported" : atStudentStutter.c_str(),
      atTeacherStutter.empty() ? "not reported" : atTeacherStutter.c_str());
  return ok;
}

// What screen capture offers on a private X server.
bool showScreens() {
  say("[8] screens and windows on a private X server\n");
  auto& server = hxtest::XServer::Shared();
  if (!check(server.running(), "Xvfb started")) return false;
  hxtest::XWindows x;
  const Window demoWindow = x.open("halvoran demo window", {200, 150, 640, 360}, 0x3366CC);
  std::vector<SourceEntry> screens;
  std::vector<SourceEntry> windows;
  std::vector<std::string> names;
  std::vector<std::string> keys;
  GetScreenList(&screens, &names, &keys);
  GetWindowList(windows);
  say("  display %s: %zu screens\n", server.display().c_str(), screens.size());
  for (size_t i = 0; i < screens.size(); ++i) {
    int id = screens[i].id;
    const DesktopRect r = GetScreenRect(id, names[i], keys[i]);
    say("    screen %d \"%s\" %dx%d at (%d, %d)\n", id, names[i].c_str(), r.width(), r.height(), r.left(), r.top());
  }
  bool found = false;
  for (const auto& w : windows) {
    say("    window 0x%x \"%s\"\n", static_cast<unsigned>(w.id), w.name.c_str());
    found = found || w.id == static_cast<int>(demoWindow);
  }
  // One picture of the first screen, kept, and the output records the
  // detector proposes for it.
  const std::string pictures = hxtest::makeTempDir("demo-screen");
  const std::string picture = pictures + "/screen0.png";
  const bool grabbed = ScreenGrabProtocol::GrabScreen(picture, 0);
  say("  screen 0 grabbed to %s: %s\n", picture.c_str(), grabbed ? "yes" : "no");
  std::shared_ptr<ZRMScreenCaptureImpl> capture(createScreenCaptureImpl(nullptr));
  auto detector = std::make_shared<DetectorImpl>();
  size_t records = 0;
  if (capture && capture->SelectScreen(0) && capture->createCaptureSession()) {
    detector->setCapture(capture);
    detector->automaticDetect();
    for (const auto& r : detector->getResults()) {
      say("    detector record %zu: %dx%d at %d fps, %d bit/s, gop %d, achieved %d fps\n", ++records, r.width, r.height,
          r.frame_rate, r.bitrate, r.gop, r.achieved);
    }
    capture->destroyCaptureSession();
  }
  x.close(demoWindow);
  return check(screens.size() == 2, "two screens") && check(found, "the demo window listed") &&
         check(grabbed, "screen 0 grabbed") && check(records == 6, "six detector records for 1920x1080");
}

// Codes the live push reports, in order.
class PushCallbacks : public LiveCallback {
 public:
  void ConnectCallback(int code) override { add(code); }
  void StartCallback(int code) override { add(code); }
  void PushErrorCallback(int code) override { errors++; }
  void StopCallback(int code) override { add(code); stopped = true; }
  void ReservedCallback(int) override {}
  std::atomic<int> errors{0};
  std::atomic<bool> stopped{false};
  std::vector<int> codes() {
    std::lock_guard<std::mutex> g(m_);
    return codes_;
  }

 private:
  void add(int c) {
    std::lock_guard<std::mutex> g(m_);
    codes_.push_back(c);
  }
  std::mutex m_;
  std::vector<int> codes_;
};

// 200 ms stretches of a recorded sound in which a frequency is loud.
int loudStretches(const std::vector<int16_t>& pcm, int rate, double hz) {
  const size_t n = static_cast<size_t>(rate) / 5;
  int count = 0;
  for (size_t at = 0; n > 0 && at + n <= pcm.size(); at += n) count += audiotest::goertzel(pcm.data() + at, n, rate, hz) > 1e5;
  return count;
}

// What the local recording tells its client.
class RecordCallbacks : public RecorderManagerDelegate {
 public:
  void onRecordStarted(int code) override { started = code; }
  void onRecordStopped(int code, std::string) override { stopped = code; }
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
};

bool showRecording(hxtest::FacadeHost& teacher) {
  say("[10] local recording of the screen and the call's sound\n");
  auto rec = std::make_shared<RecorderManager>(teacher.manager());
  auto cb = std::make_shared<RecordCallbacks>();
  rec->setDelegate(cb);
  const std::string path = hxtest::makeTempDir("demo-rec") + "/class.mp4";
  rec->option(1.0f, 0, 24, 5, 1);
  rec->start(path, "");
  bool ok = check(cb->started.load() == 1, "the recording started");
  // Five seconds from the file's opening (the first key frame).
  ok &= check(hxtest::waitUntil([&] { return rec->writer() && rec->writer()->isWriting(); }, kWaitMs),
              "the file opened");
  const auto t0 = Clock::now();
  hxtest::waitUntil([&] { return msSince(t0) >= 5000; }, 6000);
  rec->stop();
  ok &= check(cb->stopped.load() == 3, "the recording stopped with a file");
  const auto p = hxtest::MediaProbe::run(path);
  const auto* v = p.stream("video");
  const auto* a = p.stream("audio");
  ok &= check(p.ok && v && a, "the file holds pictures and sound");
  if (v && a) {
    say("  %s: %s %dx%d over %.2f s (%zu pictures); %s %d Hz %d channel(s) over %.2f s\n", path.c_str(),
        v->codec.c_str(), v->width, v->height, v->durationSec, p.packets(v->index).size(), a->codec.c_str(),
        a->sampleRate, a->channels, a->durationSec);
    const auto pcm = hxtest::MediaProbe::decodeAudio(path, a->sampleRate);
    const int stretches = static_cast<int>(pcm.size() / (a->sampleRate / 5));
    const int sent = loudStretches(pcm, a->sampleRate, 440), played = loudStretches(pcm, a->sampleRate, 660);
    say("  call sound in the file: 440 Hz (sent) in %d, 660 Hz (played) in %d of %d stretches of 200 ms\n", sent,
        played, stretches);
    ok &= check(v->codec == "h264" && a->codec == "aac", "H.264 and AAC");
    ok &= check(sent >= 5 && played >= 5, "both tones of the call in the recorded sound");
  }
  return ok;
}

bool showLivePush() {
  say("[9] live push of the screen and the call's sound to a local RTMP server\n");
  if (!hxtest::RtmpServer::available()) {
    say("  nginx with the RTMP module is not installed: skipped\n");
    return true;
  }
  hxtest::RtmpServer rtmp;
  std::string why;
  if (!check(rtmp.start(&why), why.c_str())) return false;
  auto& server = hxtest::XServer::Shared();
  if (!check(server.running(), "Xvfb started")) return false;
  // A call whose sound is pushed: the devices capture tones of their own.
  hxtest::FacadeCall call(27, hxtest::toneDeviceTable({440, 660}));
  std::string error;
  auto& teacher = call.addHost(kTeacher + 10, error);
  if (!check(error.empty(), error.c_str())) return false;
  auto& student = call.addHost(kStudent + 10, error);
  if (!check(error.empty(), error.c_str())) return false;
  for (auto* h : {&teacher, &student}) h->manager()->setDenoiseLevel(-1);  // a steady tone is not noise here
  if (!check(call.join(kSession + 1, error, kWaitMs, 1), error.c_str())) return false;
  auto push = std::dynamic_pointer_cast<LiveMuexer>(teacher.kit->getLivePushMgr());
  if (!check(push != nullptr, "the teacher's live manager")) return false;
  auto cb = std::make_shared<PushCallbacks>();
  push->setLiveCallback(cb);
  push->setPushUrl(rtmp.url("class"));
  push->setCaptureType(0);
  push->SwitchPushAudioType(3);  // the call's sound
  const auto t0 = Clock::now();
  push->StartPushStream(5);
  bool ok = check(cb->codes() == std::vector<int>{0}, "the push started");
  hxtest::waitUntil([&] { return msSince(t0) >= 10000 || !push->isPushing(); }, 15000);
  push->StopPushStream();
  ok &= check(hxtest::waitUntil([&] { return cb->stopped.load(); }, kWaitMs), "the push stopped");
  hxtest::MediaInfo info;
  hxtest::waitUntil(
      [&] {
        const auto f = rtmp.recordings("class");
        if (f.empty()) return false;
        info = hxtest::probeMedia(f.back());
        return info.find(true) && info.find(false);
      },
      kWaitMs);
  const auto* v = info.find(true);
  const auto* a = info.find(false);
  ok &= check(v && a, "the recording holds pictures and sound");
  if (v && a) {
    const double seconds = (v->lastMs - v->firstMs) / 1000.0;
    say("  pushed for %.0f ms (%d failed connection attempts); recording %s: %s %dx%d, %d pictures over %.1f s "
        "(%.1f fps, %d key frames); %s %d Hz %d channel(s), %d frames over %.1f s\n",
        msSince(t0), cb->errors.load(), info.container.c_str(), v->codec.c_str(), v->width, v->height, v->packets,
        seconds, seconds > 0 ? (v->packets - 1) / seconds : 0.0, v->keyPackets, a->codec.c_str(), a->sampleRate,
        a->channels, a->packets, (a->lastMs - a->firstMs) / 1000.0);
    ok &= check(v->codec == "h264" && a->codec == "aac", "H.264 and AAC");
    // The call's sound: what the teacher sends (one tone) and plays (the other).
    const auto pcm = hxtest::MediaProbe::decodeAudio(rtmp.recordings("class").back(), 48000);
    const int stretches = static_cast<int>(pcm.size() / 9600);
    const int sent = loudStretches(pcm, 48000, 440), played = loudStretches(pcm, 48000, 660);
    say("  call sound in the recording: 440 Hz (sent) in %d, 660 Hz (played) in %d of %d stretches of 200 ms\n",
        sent, played, stretches);
    ok &= check(sent >= 5 && played >= 5, "both tones of the call in the pushed sound");
  }
  ok = showRecording(teacher) && ok;
  return ok;
}

// The process's CPU time (user and system), seconds.
double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The student's view of the shared screen: 1920x1088 pictures (the members'
// cameras send small ones), the first one's arrival and the last picture.
class ShareWatcher : public hxtest::HostDelegate {
 public:
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                          std::shared_ptr<ZRMVideoFrameContext> context) override {
    HostDelegate::onRemoteVideoFrame(image, context);
    if (!image || image->getImageSize() != HXVideoSize{1920, 1088}) return;
    std::lock_guard<std::mutex> g(mu_);
    if (frames_++ == 0) first_ = Clock::now();
    last_ = std::move(image);
  }
  int frames() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
  }
  Clock::time_point first() {
    std::lock_guard<std::mutex> g(mu_);
    return first_;
  }
  std::shared_ptr<HXVideoImageBuffer> picture() {
    std::lock_guard<std::mutex> g(mu_);
    return last_;
  }

 private:
  std::mutex mu_;
  int frames_ = 0;
  Clock::time_point first_;
  std::shared_ptr<HXVideoImageBuffer> last_;
};

bool showScreenShare() {
  say("[11] screen share: the teacher invites the share participant\n");
  using nlohmann::json;
  constexpr int64_t kOwner = kTeacher + 20;
  constexpr int64_t kViewer = kStudent + 20;
  constexpr int64_t kShareSession = kSession + 2;
  constexpr const char* kLogoutPath = "/AccountMgr/app/loginout";
  if (!hxtest::PrivatePulseServer::binaryAvailable()) {
    say("  PulseAudio is not installed: skipped\n");
    return true;
  }
  auto& server = hxtest::XServer::Shared();
  if (!check(server.running(), "Xvfb started")) return false;
  hxtest::XWindows windows;
  windows.setRootBackground(0x306090);
  const Window green = windows.open("demo-share-green", {760, 390, 400, 300}, 0x00FF00);
  hxtest::PrivatePulseServer pulse;
  std::string why;
  if (!check(pulse.start(&why), why.c_str())) return false;
  hxtest::SinkTone tone(pulse, 1000);

  hxtest::LavfiCamera camera(kCameraWidth, kCameraHeight, kCameraFps);
  hxtest::LogCapture log;
  hxtest::FacadeCall call(28, hxtest::toneDeviceTable({300}));
  std::string error;
  auto& teacher = call.addHost(kOwner, error);
  if (!check(error.empty(), error.c_str())) return false;
  auto& student = call.addHost(kViewer, error);
  if (!check(error.empty(), error.c_str())) return false;
  for (auto* h : {&teacher, &student}) h->manager()->setDenoiseLevel(-1);  // a steady tone is not noise here
  if (!check(call.join(kShareSession, error, kWaitMs, 2), error.c_str())) return false;
  auto watcher = std::make_shared<ShareWatcher>();
  student.manager()->addDelegate(watcher);

  // The process's CPU over 4 s of the call without the share.
  double cpu0 = processCpuSeconds();
  auto t0 = Clock::now();
  hxtest::waitUntil([&] { return msSince(t0) >= 4000; }, 5000);
  const double baseCpu = 100.0 * (processCpuSeconds() - cpu0) / (msSince(t0) / 1000.0);

  auto share = std::static_pointer_cast<ScreenRecorder>(ScreenRecorderProtocol::init());
  const std::string shareDir = hxtest::makeTempDir("demo-share");
  const ZRMRegisterOption o = call.server().options();
  t0 = Clock::now();
  share->ready("", o.appId, o.appKey, kOwner, "", o.env, shareDir + "/participant");
  const int64_t uid = share->getUid();
  say("  participant ready after %.0f ms, uid %lld\n", msSince(t0), static_cast<long long>(uid));
  bool ok = check(uid != 0, "the participant is ready");
  if (ok) {
    ok &= check(hxtest::waitUntil(
                    [&] { return call.signalRelay().endpointOf(static_cast<uint64_t>(uid)).has_value(); }, kWaitMs),
                "the participant's signalling reached the relay");
  }
  Clock::time_point invitedAt{};
  if (ok) {
    invitedAt = Clock::now();
    teacher.manager()->inviteMultiparty({uid}, kShareSession, nullptr);
    ok &= check(hxtest::waitUntil(
                    [&] {
                      for (const auto& sig : call.signalRelay().signals()) {
                        if (sig.from == static_cast<uint64_t>(kOwner) && sig.packet.is_object() &&
                            sig.packet.value("g", 0) == ZRMCallSignal::kMemberOperation) {
                          return true;
                        }
                      }
                      return false;
                    },
                    kWaitMs),
                "the teacher's invitation reached the server");
  }
  if (ok) {
    // The stand-in server forwards the invitation, naming the teacher.
    json info = {{"relays", json::array({call.mediaRelay().address()})}, {"members", json::array({uid})}, {"opsrc", kOwner}};
    call.signalRelay().sendServerSignal(static_cast<uint64_t>(uid), ZRMCallSignal::kInvite, kShareSession,
                                        json{{"media", 1}, {"net", 100}}, info);
    auto cm = share->getCallManager();
    ok &= check(cm && hxtest::waitUntil([&] { return cm->getCallState() == "InCall"; }, kWaitMs),
                "the participant accepted the teacher's invitation");
    const json members = {{"lastChangeTime", ZRMClock::serverNowMs()},
                          {"states", {{std::to_string(kOwner), {{"state", 4}, {"i", 0}}},
                                      {std::to_string(kViewer), {{"state", 4}, {"i", 1}}},
                                      {std::to_string(uid), {{"state", 4}, {"i", 2}}}}}};
    for (int64_t to : {kOwner, kViewer, uid}) {
      call.signalRelay().sendServerSignal(static_cast<uint64_t>(to), ZRMCallSignal::kMemberState, kShareSession,
                                          json::object(), members);
    }
  }
  double firstFrameMs = -1;
  if (ok) {
    ok &= check(hxtest::waitUntil([&] { return watcher->frames() >= 1; }, 60000),
                "the student decodes the shared screen");
    if (watcher->frames() >= 1)
      firstFrameMs = std::chrono::duration<double, std::milli>(watcher->first() - invitedAt).count();
  }
  // The computer's sound: the student plays the 1 kHz tone once unmuted.
  auto heard = [] {
    for (const auto& pcm : hxtest::toneDevicesPlayed(24000)) {
      if (pcm.size() == 24000 && audiotest::goertzel(pcm.data(), pcm.size(), 48000, 1000) > 1e5) return true;
    }
    return false;
  };
  bool toneHeard = false;
  double shareCpu = -1;
  int framesInWindow = 0;
  if (ok) {
    share->setMute(false);
    toneHeard = hxtest::waitUntil(heard, 30000);
    ok &= check(toneHeard, "the student plays the computer's sound");
    // The process's CPU over 4 s with the share running.
    const int framesBefore = watcher->frames();
    cpu0 = processCpuSeconds();
    t0 = Clock::now();
    hxtest::waitUntil([&] { return msSince(t0) >= 4000; }, 5000);
    const double secs = msSince(t0) / 1000.0;
    shareCpu = 100.0 * (processCpuSeconds() - cpu0) / secs;
    framesInWindow = watcher->frames() - framesBefore;
    say("  share frames at the student: %.1f per second while measured\n", framesInWindow / secs);
  }
  int r = -1, g = -1, b = -1;
  if (ok) {
    auto picture = watcher->picture();
    ok &= check(picture && hxtest::rgbAt(*picture, 960, 540, r, g, b) && g > 180 && r < 80 && b < 80,
                "green at the shared window's centre");
  }
  size_t logoutsBefore = call.server().count(kLogoutPath);
  if (uid != 0) {
    call.signalRelay().sendServerSignal(static_cast<uint64_t>(uid), ZRMCallSignal::kEnd, kShareSession,
                                        json::object(), json::object());
  }
  const bool loggedOut =
      uid != 0 && hxtest::waitUntil([&] { return call.server().count(kLogoutPath) > logoutsBefore; }, kWaitMs);
  ok &= check(loggedOut, "the participant logged out at the call's end");
  say("  invitation to the first decoded share frame: %s; share frames decoded: %d; centre colour (%d, %d, %d)\n",
      firstFrameMs < 0 ? "no sample" : (std::to_string(static_cast<long>(firstFrameMs)) + " ms").c_str(),
      watcher->frames(), r, g, b);
  const VideoLog sent = videoLogOf(log, uid);
  size_t keyRequests = 0;
  for (const auto& m : call.mediaRelay().receivedOfType(kKeyFrameRequest)) keyRequests += m->from == kViewer;
  say("  participant: %ld frames in the encoder's per-second reports, %ld key frames sent; %zu key-frame requests "
      "from the student\n",
      sent.encoded, sent.keyFrames, keyRequests);
  say("  computer's sound (1 kHz) at the student: %s; participant logout: %s\n", toneHeard ? "found" : "not found",
      loggedOut ? "recorded" : "missing");
  say("  process CPU (percent of one core): %.0f%% without the share, %.0f%% with it: the participant adds %.0f%%\n",
      baseCpu, shareCpu, shareCpu < 0 ? 0.0 : shareCpu - baseCpu);
  student.manager()->removeDelegate(watcher);
  share->hangup();
  share.reset();
  ok &= check(call.destroyHost(teacher), "the teacher's facade released");
  ok &= check(call.destroyHost(student), "the student's facade released");
  windows.close(green);
  return ok;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a run ended by the alarm still shows how far it got
  alarm(kAlarmSec);  // a run that still hangs is ended by SIGALRM
  const auto t0 = Clock::now();
  const std::string logDir = hxtest::makeTempDir("demo-log") + "/";
  set_fn_log_path_pre(logDir);
  g_fn_log_stdout_level = 5;  // errors only on the library's console (which goes to console.txt)
  const bool separate = keepConsoleForSummary(logDir + "console.txt");
  say("halvoran end-to-end demonstration on 127.0.0.1 (library log and console in %s, kept after a failure)\n",
      logDir.c_str());
  if (!separate) say("  (the library's console could not be moved: its lines follow)\n");
  bool ok = run();
  ok = showScreens() && ok;
  ok = showLivePush() && ok;
  ok = showScreenShare() && ok;
  say("%s in %.0f ms\n", ok ? "PASSED" : "FAILED", msSince(t0));
  std::fflush(gSummary);
  std::error_code ec;
  if (ok) std::filesystem::remove_all(logDir, ec);
  return ok ? 0 : 1;
}
