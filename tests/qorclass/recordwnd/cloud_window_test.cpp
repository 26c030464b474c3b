// Cloud recording as the teacher sees it in the class window: the record
// button says the class is recorded in the cloud (it starts with the class),
// and the top bar follows the push: connecting, live with the time, back to
// reconnecting when the server goes and live again when it returns, stopped;
// a push that cannot start says why. With the library's own push to nginx
// on a loopback port, the server's FLV of the class window passes ffprobe.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
// clang-format on

#include "qorclass/recordwnd/recordwnd_case.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "livebroadcast/livebroadcast/livemuexer.h"
#include "support/media_probe.h"
#include "support/rtmp_fixture.h"

namespace {

constexpr int kCloudWaitMs = 120000;

QString cloudState(QQuickWindow* w) { return recwndtest::textOf(w, "recordingStateText"); }

struct PushFailure {
  const char* name;
  bool atConnect;  // the push address was refused; else the push did not start
  const char* reason;  // its text, the error's place open
};

class CloudFails : public recwndtest::WindowCase, public ::testing::WithParamInterface<PushFailure> {};

TEST_P(CloudFails, SaysWhy) {
  const PushFailure c = GetParam();
  rec_->setCloudRecordParm(2);
  joinAs(1);
  QQuickWindow* w = open("QLMainClassWnd.qml");
  ASSERT_NE(w, nullptr);
  QQuickItem* button = recwndtest::shown(w, "recordButton");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->property("available").toBool()) << "the cloud recording starts with the class";
  EXPECT_EQ(button->property("tip").toString(), recwndtest::tr("QLClassBottomBar", "本课堂由云端录制，上课后自动开始"));
  rec_->startCloudRecord("Class");
  ASSERT_TRUE(qortest::waitFor([&] { return cloudState(w) == recwndtest::tr("QLClassTopBar", "云端录制连接中"); }));
  if (c.atConnect) {
    rec_->cloudRecordCallBack()->ConnectCallback(867);
  } else {
    rec_->cloudRecordCallBack()->ConnectCallback(0);
    rec_->cloudRecordCallBack()->StartCallback(867);
  }
  const QString want =
      recwndtest::tr("QLClassTopBar", "云端录制失败：%1").arg(recwndtest::tr("QLRecordController", c.reason).arg(867));
  ASSERT_TRUE(qortest::waitFor([&] { return cloudState(w) == want; })) << cloudState(w).toStdString();
  EXPECT_FALSE(rec_->curRecordStatus());
  recwndtest::keepShot(w, (std::string("cloud_failed_") + c.name + ".png").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudFails,
                         ::testing::Values(PushFailure{"NoAddress", true, "没有取得直播间的推流地址（错误 %1）"},
                                           PushFailure{"NotStarted", false, "推流没有启动（错误 %1）"}),
                         [](const ::testing::TestParamInfo<PushFailure>& info) { return std::string(info.param.name); });

// The library's push, its address from the live-room service of the
// library's API fixture; nginx records what it receives.
class CloudReal : public recwndtest::WindowCase {
 public:
  void SetUp() override {
    if (!hxtest::RtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
    std::string why;
    ASSERT_TRUE(rtmp_.start(&why)) << why;
    call_ = std::make_unique<hxtest::FacadeCall>();
    std::string error;
    host_ = &call_->addHost(1402, error);
    ASSERT_EQ(error, "");
    call_->server().api().reply("/liveservice/live/api/newPushUrl",
                                hxtest::ApiServer::envelope(200, {{"url", rtmp_.url(kStream)}}));
    // Reconnection waits cut short.
    LiveMuexer::setSleeperForTest([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    ASSERT_NO_FATAL_FAILURE(WindowCase::SetUp());
    QLRecordEnv env = QLRecordEnv::get();
    env.mainClassWindowTitle = [this] { return classWindow_ ? classWindow_->title() : QString(); };
    QLRecordEnv::set(env);
  }
  void TearDown() override {
    WindowCase::TearDown();
    call_.reset();
    rtmp_.stop();
    LiveMuexer::setSleeperForTest(nullptr);
  }
  std::shared_ptr<QorLiveRoomMgr> liveMgrFor(HXKit*) override { return LiveMuexer::create(host_->kit.get()); }

  static constexpr const char* kStream = "class-5001";
  hxtest::RtmpServer rtmp_;
  std::unique_ptr<hxtest::FacadeCall> call_;
  hxtest::FacadeHost* host_ = nullptr;
  QQuickWindow* classWindow_ = nullptr;
};

TEST_F(CloudReal, TopBarFollowsThePushAndTheServerKeepsAPlayableFile) {
  rec_->setCloudRecordParm(2);
  joinAs(1);
  classWindow_ = open("QLMainClassWnd.qml");
  QQuickWindow* w = classWindow_;
  ASSERT_NE(w, nullptr);
  // What the class view model does when the class starts for this teacher.
  rec_->startCloudRecord(w->title());
  emit rec_->recordingTimerHappened(true);
  ASSERT_TRUE(qortest::waitFor([&] { return cloudState(w) == recwndtest::tr("QLClassTopBar", "云端录制中"); }, kCloudWaitMs))
      << cloudState(w).toStdString() << " " << rec_->pushError().toStdString();
  rec_->openCloudRecordVoice(false);  // the system sound: the server's file has both streams
  ASSERT_TRUE(qortest::waitFor([&] { return !recwndtest::textOf(w, "recordingElapsed").isEmpty(); }));
  // The server's file once it holds two dozen pictures and pieces of sound.
  std::string flv;
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        const auto files = rtmp_.recordings(kStream);
        if (files.empty()) return false;
        const auto info = hxtest::probeMedia(files.back());
        const auto* v = info.find(true);
        const auto* a = info.find(false);
        flv = files.back();
        return v && v->packets >= 24 && a && a->packets >= 24;
      },
      kCloudWaitMs));
  recwndtest::keepShot(w, "cloud_recording_live.png");

  // The server goes: reconnecting; it comes back: live again.
  rtmp_.stop();
  ASSERT_TRUE(qortest::waitFor([&] { return cloudState(w) == recwndtest::tr("QLClassTopBar", "云端录制重新连接中"); }, kCloudWaitMs))
      << cloudState(w).toStdString();
  recwndtest::keepShot(w, "cloud_recording_reconnecting.png");
  std::string why;
  ASSERT_TRUE(rtmp_.start(&why)) << why;
  ASSERT_TRUE(qortest::waitFor([&] { return cloudState(w) == recwndtest::tr("QLClassTopBar", "云端录制中"); }, kCloudWaitMs))
      << cloudState(w).toStdString();

  rec_->stopCloudRecord();
  ASSERT_TRUE(qortest::waitFor([&] { return cloudState(w) == recwndtest::tr("QLClassTopBar", "云端录制已停止"); }, kCloudWaitMs))
      << cloudState(w).toStdString();
  EXPECT_FALSE(rec_->curRecordStatus());

  const auto p = hxtest::MediaProbe::run(flv);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_NE(p.format.find("flv"), std::string::npos) << p.format;
  const auto* v = p.stream("video");
  const auto* a = p.stream("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(a->codec, "aac");
  EXPECT_GE(p.packets(v->index).size(), 24u);
}

}  // namespace
