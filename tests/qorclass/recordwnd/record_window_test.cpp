// Local recording from the class window: who gets a usable record button,
// the top bar's recording indicator with the time recorded, and, with the
// library's own recorder filming the class window and a tone in a private
// PulseAudio server, five seconds recorded by clicks into an MP4 that
// ffprobe reads with both streams and the length recorded; the class
// window then says where the file went, and the settings page's uploads
// list shows it uploaded, the server's merged file equal to it. The settings
// page shows the recordings' folder and the class's video output.
#include "qorclass/recordwnd/recordwnd_case.h"

#include <QFileInfo>
#include <chrono>
#include <string>

#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "support/appserver_fixture/upload_server.h"
#include "support/media_probe.h"
#include "support/pulse_fixture.h"

namespace {

struct Who {
  const char* name;
  int role;
  int localRecord;  // the join's "localRecord"; 0 leaves the class unrecorded
  bool visible;
  bool available;
};

class RecordWho : public recwndtest::WindowCase, public ::testing::WithParamInterface<Who> {};

// Only the teacher of a locally recorded class records; the assistant sees
// the button greyed, the student none.
TEST_P(RecordWho, RecordButton) {
  const Who c = GetParam();
  if (c.localRecord) rec_->setLocalRecordParm(c.localRecord);
  joinAs(c.role);
  QQuickWindow* w = open("QLMainClassWnd.qml");
  ASSERT_NE(w, nullptr);
  QQuickItem* button = recwndtest::itemNamed(w->contentItem(), "recordButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->isVisible(), c.visible);
  if (!c.visible) return;
  EXPECT_EQ(button->property("available").toBool(), c.available);
  EXPECT_FALSE(button->property("tip").toString().isEmpty());
  // A greyed button starts nothing.
  if (!c.available) {
    ASSERT_TRUE(recwndtest::click(w, "recordButton"));
    qortest::runEventsFor(100);
    EXPECT_FALSE(rec_->curRecordStatus());
    EXPECT_TRUE(recorders_.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordWho,
                         ::testing::Values(Who{"TeacherLocal", 1, 1, true, true}, Who{"TeacherNotRecorded", 1, 0, true, false},
                                           Who{"Assistant", 3, 1, true, false}, Who{"Student", 2, 1, false, false}),
                         [](const ::testing::TestParamInfo<Who>& info) { return std::string(info.param.name); });

class RecordWindow : public recwndtest::WindowCase {};

TEST_F(RecordWindow, IndicatorCountsWhileRecordingAndStopsWithIt) {
  rec_->setLocalRecordParm(1);
  joinAs(1);
  QQuickWindow* w = open("QLMainClassWnd.qml");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(recwndtest::shown(w, "recordingIndicator"), nullptr);
  ASSERT_TRUE(recwndtest::click(w, "recordButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return rec_->curRecordStatus(); }));
  ASSERT_EQ(recorders_.size(), 1u);
  ASSERT_TRUE(qortest::waitFor([&] { return recwndtest::shown(w, "recordingIndicator") != nullptr; }));
  ASSERT_TRUE(qortest::waitFor([&] { return recwndtest::textOf(w, "recordingElapsed") == "0:01"; }, 5000));
  recwndtest::keepShot(w, "recording_indicator.png");
  ASSERT_TRUE(recwndtest::click(w, "recordButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return !rec_->curRecordStatus(); }));
  EXPECT_TRUE(recorders_[0]->log.has("stop"));
  EXPECT_TRUE(qortest::waitFor([&] { return recwndtest::shown(w, "recordingIndicator") == nullptr; }));
  EXPECT_EQ(rec_->recordingSince(), 0);
}

TEST_F(RecordWindow, SettingsPageShowsFolderAndTheClassVideoOutput) {
  joinAs(1);
  cc_->setVideoOutputConfig("RESOLUTION_720P", 1500, " AUTO ");
  QQuickWindow* w = openPage("QLRecordOutputPage.qml", QSize(640, 480));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(recwndtest::textOf(w, "recordFolderText"), QDir::cleanPath(storage_ + "/record"));
  EXPECT_EQ(recwndtest::textOf(w, "videoOutputResolution"), QString::fromUtf8("1280 × 720"));
  EXPECT_EQ(recwndtest::textOf(w, "videoOutputBitrate"), "1500 kbps");
  EXPECT_EQ(recwndtest::textOf(w, "videoOutputCodec"), recwndtest::tr("QLRecordOutputPage", "自动"));
  recwndtest::keepShot(w, "record_output_settings.png");
}

// The library's recorder films the class window (a real one here).
class RecordReal : public recwndtest::WindowCase {
 public:
  void SetUp() override {
    if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
    DesktopConfigurationMonitor::Instance();
    std::string why;
    ASSERT_TRUE(pulse_.start(&why)) << why;
    tone_ = std::make_unique<hxtest::SinkTone>(pulse_, 1000);
    ASSERT_NO_FATAL_FAILURE(WindowCase::SetUp());
    upload_ = std::make_unique<qortest::UploadServer>(apitest::server());
    QLRecordEnv env = QLRecordEnv::get();
    env.makeRecorder = nullptr;
    env.mainClassWinId = [this] { return classWindow_ ? static_cast<int>(classWindow_->winId()) : -1; };
    QLRecordEnv::set(env);
  }
  void TearDown() override {
    WindowCase::TearDown();
    upload_.reset();
    tone_.reset();
    pulse_.stop();
  }
  hxtest::PrivatePulseServer pulse_;
  std::unique_ptr<hxtest::SinkTone> tone_;
  QQuickWindow* classWindow_ = nullptr;
  std::unique_ptr<qortest::UploadServer> upload_;
};

TEST_F(RecordReal, FiveSecondsByClicksMakeAPlayableFile) {
  rec_->setLocalRecordParm(1);
  joinAs(1);
  classWindow_ = open("QLMainClassWnd.qml");
  ASSERT_NE(classWindow_, nullptr);
  QQuickWindow* w = classWindow_;
  ASSERT_TRUE(recwndtest::click(w, "recordButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return rec_->isReccording(); }, 120000)) << toasts_.join("|").toStdString();
  const auto started = std::chrono::steady_clock::now();
  rec_->openCloudRecordVoice(false);  // the system sound: the tone
  const QString path = rec_->lastRecordPath();
  // The file opens at the first key frame; from then on, five seconds.
  ASSERT_TRUE(qortest::waitFor([&] { return QFileInfo(path).size() > 0; }, 120000));
  const auto t0 = std::chrono::steady_clock::now();
  qortest::runEventsFor(5000);
  ASSERT_TRUE(recwndtest::click(w, "recordButton"));
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(qortest::waitFor([&] { return rec_->lastSavedPath() == path; }, 120000));
  // The file's first bytes show once the muxer flushes its first buffer,
  // after its first frame, and the recorder films until it takes the stop:
  // on a loaded machine the file may run from the start up to its save.
  const double saved = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Where it went, in the class window.
  ASSERT_TRUE(qortest::waitFor([&] { return recwndtest::shown(w, "recordSavedNotice") != nullptr; }));
  EXPECT_TRUE(recwndtest::textOf(w, "recordSavedText").contains(QFileInfo(path).fileName()));
  recwndtest::keepShot(w, "record_saved.png");

  const auto p = hxtest::MediaProbe::run(path.toStdString());
  ASSERT_TRUE(p.ok) << p.error;
  const auto* v = p.stream("video");
  const auto* a = p.stream("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(a->codec, "aac");
  std::printf("recorded %.2f s of video, %.2f s of sound, clicked %.2f s apart, saved %.2f s after the start\n", v->durationSec,
              a->durationSec, ran, saved);
  for (double d : {v->durationSec, a->durationSec}) {
    EXPECT_GE(d, ran * 0.9);
    EXPECT_LE(d, saved * 1.1);
  }

  // The recording goes up on its own; the uploads list shows it done, and
  // the bytes the server merged are the file's.
  QQuickWindow* page = openPage("QLRecordOutputPage.qml", QSize(640, 480));
  ASSERT_NE(page, nullptr);
  const QString state = "recordUpload_" + QFileInfo(path).fileName() + "State";
  ASSERT_TRUE(qortest::waitFor([&] { return recwndtest::textOf(page, state) == recwndtest::tr("QLRecordUploadList", "已上传"); }, 60000))
      << recwndtest::textOf(page, state).toStdString();
  const auto tasks = upload_->tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_TRUE(tasks[0].merged);
  EXPECT_EQ(tasks[0].mergedSha256, qortest::UploadServer::fileSha256Hex(path.toStdString()));
  recwndtest::keepShot(page, "uploads_recording_done.png");
}

}  // namespace
