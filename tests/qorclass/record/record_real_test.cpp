// Recording with the media library's own recorder and live push, driven
// through the client's recording controller: the class window on the
// private X server and a tone in a private PulseAudio server's null sink
// (the system sound) go into the local MP4 file and into a push to nginx on
// a loopback port; ffprobe reads the file and the stream pulled back from
// the server. The push address comes from the library's API fixture.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
// clang-format on

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "livebroadcast/livebroadcast/livemuexer.h"
#include "qorclass/record/QLRecordUploadController.h"
#include "qorclass/record/record_case.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "support/appserver_fixture/upload_server.h"
#include "support/media_probe.h"
#include "support/pulse_fixture.h"
#include "support/rtmp_fixture.h"
#include "support/test_paths.h"
// Xlib's macros (None, Bool, Status) after every Qt header.
#include "support/x_fixture/x_fixture.h"

namespace {

using rectest::kRecordState;

constexpr int kRealRecordSeconds = 10;
// Bounds of the waits for the recorder, the push and the server: generous,
// the encoders run several times slower under the sanitizers beside other
// tests.
constexpr int kRealWaitMs = 120000;
constexpr unsigned long kRealClassGreen = 0x00FF00;

// The class window is a green X window titled "Class"; the recorder and the
// push are the library's; the system sound is a 1 kHz tone.
class RecordRealRun : public rectest::RecordCase {
 public:
  void SetUp() override {
    if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_TRUE(hxtest::XServer::Shared().running());
    DesktopConfigurationMonitor::Instance();
    std::string why;
    ASSERT_TRUE(pulse_.start(&why)) << why;
    tone_ = std::make_unique<hxtest::SinkTone>(pulse_, 1000);
    windows_ = std::make_unique<hxtest::XWindows>();
    windows_->setRootBackground(0x306090);
    classWindow_ = windows_->open("Class", {760, 390, 400, 300}, kRealClassGreen);
    ASSERT_NO_FATAL_FAILURE(RecordCase::SetUp());
    QLRecordEnv env = QLRecordEnv::get();
    env.makeRecorder = nullptr;  // the library's recorder
    const int win = static_cast<int>(classWindow_);
    env.mainClassWinId = [win] { return win; };
    QLRecordEnv::set(env);
  }
  void TearDown() override {
    RecordCase::TearDown();
    tone_.reset();
    windows_.reset();
    pulse_.stop();
  }

  // Where a stream's packets begin and end (seconds of the file's clock).
  struct Span {
    double from = 0, to = 0;
  };
  static Span spanOf(const std::vector<hxtest::MediaProbe::Packet>& packets) {
    Span s;
    if (packets.empty()) return s;
    s.from = packets.front().ptsSec;
    for (const auto& p : packets) s.to = std::max(s.to, p.ptsSec + p.durationSec);
    return s;
  }
  static bool isGreen(const std::string& media, double at) {
    int r = 0, g = 0, b = 0;
    if (!hxtest::MediaProbe::pixelAt(media, at, 640, 360, r, g, b)) return false;
    return g > 180 && r < 80 && b < 80;
  }
  static std::string keep(const std::string& media, double at, const char* png) {
    const std::string dir = qortest::artifactsDir().toStdString();
    QDir().mkpath(QString::fromStdString(dir));
    const std::string out = dir + "/" + png;
    hxtest::MediaProbe::grabFrame(media, at, out);
    return out;
  }

  hxtest::PrivatePulseServer pulse_;
  std::unique_ptr<hxtest::SinkTone> tone_;
  std::unique_ptr<hxtest::XWindows> windows_;
  Window classWindow_ = 0;
};

TEST_F(RecordRealRun, LocalRecordingOfTheClassWindowWithSystemSound) {
  joinAs(1);
  rec_->setLocalRecordParm(1);
  app_->getClassroomSession()->setCourseName("Math");
  QLClock::freeze(static_cast<quint64>(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)).toMSecsSinceEpoch()));
  QSignalSpy finished(rec_, &QLRecordController::localRecordFinished);
  const QString path = storage_ + "/record/Math_20210304050607_1.mp4";

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(rec_->requestStartRecording());
  ASSERT_TRUE(qortest::waitFor([&] { return rec_->isReccording(); }, kRealWaitMs)) << toasts_.join("|").toStdString();
  rec_->openCloudRecordVoice(false);  // the system sound instead of the call's
  // The file opens at the first key frame; from then on, ten seconds.
  ASSERT_TRUE(qortest::waitFor([&] { return QFileInfo(path).size() > 0; }, kRealWaitMs));
  qortest::runEventsFor(kRealRecordSeconds * 1000);
  rec_->requestStopRecording();
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, kRealWaitMs));
  EXPECT_FALSE(rec_->isReccording());
  EXPECT_EQ(finished.at(0).at(0).toString(), path);
  EXPECT_EQ(finished.at(0).at(1).toLongLong(), QFileInfo(path).size());
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 2));

  const auto p = hxtest::MediaProbe::run(path.toStdString());
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_NE(p.format.find("mp4"), std::string::npos) << p.format;
  const auto* v = p.stream("video");
  const auto* a = p.stream("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(v->width, 1920);
  EXPECT_EQ(v->height, 1080);
  EXPECT_EQ(a->codec, "aac");
  EXPECT_EQ(a->channels, 1);
  // Both streams on the file's one clock: the pictures in order from the
  // first key frame, the sound from the file's opening after it; neither
  // runs past the time the recording ran. (How many pictures a busy machine
  // lets the encoder keep is not the recorder's to promise.)
  const auto vp = p.packets(v->index);
  const auto ap = p.packets(a->index);
  ASSERT_FALSE(vp.empty());
  ASSERT_FALSE(ap.empty());
  EXPECT_TRUE(vp.front().key);
  for (size_t i = 1; i < vp.size(); ++i) ASSERT_GT(vp[i].ptsSec, vp[i - 1].ptsSec) << "picture " << i;
  const Span pictures = spanOf(vp), sound = spanOf(ap);
  EXPECT_GE(sound.from, pictures.from) << "no sound before the first picture";
  EXPECT_LT(sound.from, pictures.to) << "the sound starts while there are pictures";
  EXPECT_LE(pictures.to, ran + 1.0);
  EXPECT_LE(sound.to, ran + 1.0);
  std::printf("local recording: pictures %.2f-%.2f s (%zu), sound %.2f-%.2f s, ran %.2f s\n", pictures.from,
              pictures.to, vp.size(), sound.from, sound.to, ran);
  // The tone is in the sound: the samples of its middle are not silence.
  const auto pcm = hxtest::MediaProbe::decodeAudio(path.toStdString(), 16000);
  ASSERT_GT(pcm.size(), 8000u);
  const size_t from = pcm.size() / 2 - 4000;
  int loud = 0;
  for (size_t i = from; i < from + 8000; ++i) loud += std::abs(pcm[i]) > 1000 ? 1 : 0;
  EXPECT_GT(loud, 500) << "no tone in the recording's sound";
  // The class window fills the picture.
  const double at = (pictures.from + pictures.to) / 2;
  const std::string png = keep(path.toStdString(), at, "record_local_class_window.png");
  EXPECT_TRUE(isGreen(path.toStdString(), at)) << "frame kept at " << png;

  // A second recording in the same second gets the next number.
  ASSERT_TRUE(rec_->requestStartRecording());
  rec_->requestStopRecording();
  EXPECT_EQ(rec_->lastRecordPath(), storage_ + "/record/Math_20210304050607_2.mp4");
}

// The push to nginx: its address from the live-room service on the
// library's API fixture, asked through a facade signed in there.
class RecordRealPush : public RecordRealRun {
 public:
  void SetUp() override {
    if (!hxtest::RtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
    std::string why;
    ASSERT_TRUE(rtmp_.start(&why)) << why;
    call_ = std::make_unique<hxtest::FacadeCall>();
    std::string error;
    host_ = &call_->addHost(1401, error);
    ASSERT_EQ(error, "");
    call_->server().api().reply("/liveservice/live/api/newPushUrl",
                                hxtest::ApiServer::envelope(200, {{"url", rtmp_.url(kPushStream)}}));
    ASSERT_NO_FATAL_FAILURE(RecordRealRun::SetUp());
  }
  void TearDown() override {
    RecordRealRun::TearDown();
    call_.reset();
    rtmp_.stop();
    LiveMuexer::setSleeperForTest(nullptr);
  }
  std::shared_ptr<QorLiveRoomMgr> liveMgrFor(HXKit*) override {
    auto m = LiveMuexer::create(host_->kit.get());
    muxer_ = m;
    return m;
  }

  // The server's newest recording of the push once it holds n pictures and
  // n pieces of sound (so the server has both streams' headers for a viewer
  // that comes now).
  bool recorded(int n) {
    return qortest::waitFor(
        [&] {
          const auto files = rtmp_.recordings(kPushStream);
          if (files.empty()) return false;
          const auto info = hxtest::probeMedia(files.back());
          const auto* v = info.find(true);
          const auto* a = info.find(false);
          return v && v->packets >= n && a && a->packets >= n;
        },
        kRealWaitMs);
  }
  // The teacher's cloud recording pushes until the server holds a second of
  // pictures; then the server goes and the push reconnects, asking a fresh
  // address before each attempt (the waits between them cut short).
  void startReconnectingPush() {
    LiveMuexer::setSleeperForTest([this](int) {
      reconnectWaits_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    joinAs(1);
    rec_->setCloudRecordParm(2);
    rec_->startCloudRecord("Class");
    ASSERT_TRUE(qortest::waitFor([&] { return rec_->isReccording(); }, kRealWaitMs));
    ASSERT_TRUE(apitest::waitArrived(kRecordState, 1));
    rec_->openCloudRecordVoice(false);  // the system sound: the server's file has both streams
    ASSERT_TRUE(recorded(24));
    rtmp_.stop();
    ASSERT_TRUE(qortest::waitFor([&] { return reconnectWaits_.load() >= 2 && pushAddressesAsked() >= 2; },
                                 kRealWaitMs));
    ASSERT_FALSE(muxer_.expired());
  }
  size_t pushAddressesAsked() {
    size_t n = 0;
    for (const auto& r : call_->server().api().requests()) n += r.raw.path == "/liveservice/live/api/newPushUrl";
    return n;
  }

  static constexpr const char* kPushStream = "class-5001";
  hxtest::RtmpServer rtmp_;
  std::unique_ptr<hxtest::FacadeCall> call_;
  hxtest::FacadeHost* host_ = nullptr;
  std::weak_ptr<LiveMuexer> muxer_;
  std::atomic<int> reconnectWaits_{0};
};

TEST_F(RecordRealPush, CloudRecordingPushesTheClassWindowAndAKickStopsIt) {
  joinAs(1);
  rec_->setCloudRecordParm(2);
  QSignalSpy state(rec_, &QLRecordController::recordingStateChanged);
  rec_->startCloudRecord("Class");
  ASSERT_TRUE(qortest::waitFor([&] { return rec_->isReccording(); }, kRealWaitMs));
  EXPECT_TRUE(rec_->curRecordStatus());
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 1));
  EXPECT_EQ(bodies(kRecordState).at(0).value("control", -1), 1);
  rec_->openCloudRecordVoice(false);  // the system sound
  ASSERT_TRUE(recorded(48));

  // What a viewer pulls from the server while the class is pushed: each
  // stream read until it has delivered its first two dozen packets.
  const std::string url = rtmp_.url(kPushStream);
  const auto lv = hxtest::MediaProbe::runLiveUntil(url, "video", 24, kRealWaitMs / 1000);
  ASSERT_TRUE(lv.ok) << "video: " << lv.error;
  const auto* lvs = lv.stream("video");
  ASSERT_TRUE(lvs);
  EXPECT_EQ(lvs->codec, "h264");
  EXPECT_EQ(lvs->width, 1280);
  EXPECT_EQ(lvs->height, 720);
  EXPECT_GE(lv.packets(lvs->index).size(), 24u);
  const auto la = hxtest::MediaProbe::runLiveUntil(url, "audio", 24, kRealWaitMs / 1000);
  ASSERT_TRUE(la.ok) << "audio: " << la.error;
  const auto* las = la.stream("audio");
  ASSERT_TRUE(las);
  EXPECT_EQ(las->codec, "aac");
  EXPECT_GE(la.packets(las->index).size(), 24u);

  // A kick stops the push; the state goes off and the server hears 0.
  emit app_->getLoginManager()->kicked("1.2.3.4", "pc", "now");
  ASSERT_TRUE(qortest::waitFor([&] { return !rec_->isReccording(); }, kRealWaitMs));
  EXPECT_FALSE(rec_->curRecordStatus());
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 2));
  EXPECT_EQ(bodies(kRecordState).at(1).value("control", -1), 0);
  // The stop reached the server: the pushing connection ended there.
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        const auto pub = rtmp_.publishers(kPushStream);
        return pub.started >= 1 && pub.ended == pub.started;
      },
      kRealWaitMs))
      << rtmp_.publishers(kPushStream).started << " publishing, " << rtmp_.publishers(kPushStream).ended << " ended";

  // The server's recording of the push: both streams on the push's one
  // clock (the sound starts with the first picture encoded, silence before
  // its first chunk, so within a frame or two of the first picture sent),
  // the class window.
  const auto files = rtmp_.recordings(kPushStream);
  ASSERT_FALSE(files.empty());
  const auto p = hxtest::MediaProbe::run(files.back());
  ASSERT_TRUE(p.ok) << p.error;
  const auto* v = p.stream("video");
  const auto* a = p.stream("audio");
  ASSERT_TRUE(v && a);
  const auto vp = p.packets(v->index);
  const auto ap = p.packets(a->index);
  ASSERT_GE(vp.size(), 48u);
  ASSERT_FALSE(ap.empty());
  const Span pictures = spanOf(vp), sound = spanOf(ap);
  EXPECT_NEAR(sound.from, pictures.from, 0.5) << "the sound starts with the pictures";
  EXPECT_LT(pictures.from, sound.to);
  std::printf("pushed recording: pictures %.2f-%.2f s (%zu), sound %.2f-%.2f s\n", pictures.from, pictures.to,
              vp.size(), sound.from, sound.to);
  const double at = (pictures.from + pictures.to) / 2;
  const std::string png = keep(files.back(), at, "record_cloud_class_window.png");
  EXPECT_TRUE(isGreen(files.back(), at)) << "frame kept at " << png;
  EXPECT_GE(state.count(), 2);
}

// The controller goes while its push reconnects to a server that went: the
// push ends with it (its sources held it beyond the controller, reading the
// kit while it reconnected), before the kit goes too.
TEST_F(RecordRealPush, ControllerGoingEndsAReconnectingPush) {
  ASSERT_NO_FATAL_FAILURE(startReconnectingPush());
  app_.reset();
  rec_ = nullptr;
  EXPECT_TRUE(qortest::waitFor([&] { return muxer_.expired(); }, kRealWaitMs)) << "the push outlived its controller";
  const int waits = reconnectWaits_.load();
  EXPECT_TRUE(call_->destroyHost(*host_));
  EXPECT_EQ(reconnectWaits_.load(), waits) << "the push went on reconnecting";
}

// The teacher's local recording goes to the application server's upload
// server once it stops: registered, sent piece by piece and merged. The
// server hashes the bytes as they arrive; its merged hash must be the
// file's. The case leaves a summary of the upload with the kept files.
class RecordRealUpload : public RecordRealRun {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecordRealRun::SetUp());
    if (IsSkipped()) return;
    upload_ = std::make_unique<qortest::UploadServer>(apitest::server());
  }
  // Kept next to the screenshots; printed too.
  static void writeSummary(const std::string& text) {
    const QString dir = qortest::artifactsDir();
    QDir().mkpath(dir);
    std::ofstream((dir + "/record_upload_summary.txt").toStdString()) << text;
    fputs(text.c_str(), stdout);
  }

  std::unique_ptr<qortest::UploadServer> upload_;
};

TEST_F(RecordRealUpload, LocalRecordingIsUploadedAfterStop) {
  using qortest::UploadServer;
  joinAs(1);
  rec_->setLocalRecordParm(1);
  app_->getClassroomSession()->setCourseName("Math");
  QLRecordUploadController* up = app_->recordUploadController();
  QSignalSpy finished(rec_, &QLRecordController::localRecordFinished);
  QSignalSpy complete(up, &QLRecordUploadController::uploadComplete);
  QSignalSpy failed(up, &QLRecordUploadController::uploadFailed);
  // The progress the views see (it goes back to 0 once the run is over).
  QObject progress;
  int shownSent = 0, shownTotal = 0;
  QObject::connect(up, &QLRecordUploadController::uploadedPiecesNumChanged, &progress,
                   [&] { shownSent = std::max(shownSent, up->uploadedPiecesNum()); });
  QObject::connect(up, &QLRecordUploadController::totalPiecesNumChanged, &progress,
                   [&] { shownTotal = std::max(shownTotal, up->totalPiecesNum()); });

  ASSERT_TRUE(rec_->requestStartRecording());
  ASSERT_TRUE(qortest::waitFor([&] { return rec_->isReccording(); }, 30000)) << toasts_.join("|").toStdString();
  rec_->openCloudRecordVoice(false);
  const QString path = rec_->lastRecordPath();
  ASSERT_TRUE(qortest::waitFor([&] { return QFileInfo(path).size() > 0; }, 30000));
  qortest::runEventsFor(kRealRecordSeconds * 1000 / 2);
  rec_->requestStopRecording();
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
  // The size reported is the finished file's.
  const qint64 size = QFileInfo(path).size();
  EXPECT_EQ(finished.at(0).at(1).toLongLong(), size);

  ASSERT_TRUE(qortest::waitFor([&] { return complete.count() + failed.count() > 0 && !up->isUploading(); }, 60000));
  ASSERT_EQ(failed.count(), 0);
  const auto tasks = upload_->tasks();
  ASSERT_EQ(tasks.size(), 1u);
  const UploadServer::Task& t = tasks.front();
  const int64_t pieces = QLRecordUploadController::piecesOf(size);
  const std::string fileSha = UploadServer::fileSha256Hex(path.toStdString());
  EXPECT_EQ(t.path, path.toStdString());
  EXPECT_EQ(t.totalSize, size);
  EXPECT_EQ(t.piecesReceived, pieces);
  EXPECT_TRUE(t.merged);
  EXPECT_EQ(t.mergedSha256, fileSha);
  EXPECT_EQ(shownSent, pieces);
  EXPECT_EQ(shownTotal, pieces);
  EXPECT_FALSE(up->isPreparing());
  // The finished task is gone from the task file.
  QFile taskFile(up->taskFilePath());
  if (taskFile.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(taskFile.readAll().contains(QFileInfo(path).fileName().toUtf8()));
  }

  const auto probe = hxtest::MediaProbe::run(path.toStdString());
  const auto* v = probe.ok ? probe.stream("video") : nullptr;
  const auto* a = probe.ok ? probe.stream("audio") : nullptr;
  std::string ranges;
  for (const auto& r : t.ranges) ranges += " " + std::to_string(r.first) + "-" + std::to_string(r.second);
  const bool same = t.merged && t.mergedSha256 == fileSha && t.piecesReceived == pieces && shownSent == pieces;
  using ll = long long;
  char buf[2048];
  snprintf(buf, sizeof buf,
           "Recording upload after stop\n"
           "  recording   %s\n"
           "  size        %lld bytes, %s %.1f s + %s\n"
           "  registered  %s (session %lld)\n"
           "  pieces      %d of %lld sent (%lld-byte pieces):%s; progress shown %d/%d\n"
           "  merged      %s\n"
           "  SHA-256     recording %s\n"
           "              merged    %s\n"
           "  result      %s\n",
           QFileInfo(path).fileName().toUtf8().constData(), static_cast<ll>(size), v ? v->codec.c_str() : "?",
           v ? v->durationSec : 0.0, a ? a->codec.c_str() : "?", t.id.c_str(), static_cast<ll>(rectest::kRecSession),
           t.piecesReceived, static_cast<ll>(pieces), static_cast<ll>(QLRecordUploadController::kPieceLength),
           ranges.c_str(), shownSent, shownTotal, t.merged ? "yes" : "no", fileSha.c_str(), t.mergedSha256.c_str(),
           same ? "OK (the merged file equals the recording)" : "FAILED");
  writeSummary(buf);
}

}  // namespace
