// The screen-share participant: what it answers before it is ready, how
// ready ends (signalling up, budget spent, login refused, no data folder),
// which invitations it accepts, what it does when the call ends, and a class
// call in which a teacher invites it and a student decodes the shared screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/screenrecorder.h"
#include "screenrecorder/video/screenrecordervideoengine.h"
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/log_capture.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"
#include "support/tone_devices.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "support/yuv_color.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmkit/call/ZRMCallInfo.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/call/ZRMCallSignal.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using nlohmann::json;

constexpr const char* kLogoutPath = "/AccountMgr/app/loginout";
constexpr int64_t kOwner = 1301;

// A signal the relay saw from a user with a call code.
bool sawSignal(hxtest::SignalRelay& relay, int64_t from, int code, int64_t session = 0) {
  for (const auto& s : relay.signals()) {
    if (s.from != static_cast<uint64_t>(from) || !s.packet.is_object()) continue;
    if (s.packet.value("c", 0) != 1 || s.packet.value("g", 0) != code) continue;
    if (session != 0 && s.packet.value("s", int64_t{0}) != session) continue;
    return true;
  }
  return false;
}

class ScreenShare : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(hxtest::XServer::Shared().running());
    DesktopConfigurationMonitor::Instance();
  }
  void SetUp() override { root = hxtest::makeTempDir("screenshare") + "/"; }
  void TearDown() override {
    for (auto& s : shares) s->hangup();
    shares.clear();
    std::filesystem::remove_all(root);
  }

  std::shared_ptr<ScreenRecorder> make() {
    auto s = std::static_pointer_cast<ScreenRecorder>(ScreenRecorderProtocol::init());
    shares.push_back(s);
    return s;
  }
  // ready against the call's loopback servers, in a folder of its own.
  void readyAt(hxtest::FacadeCall& call, ScreenRecorder& share, const std::string& folder,
               const std::string& extra = "") {
    const ZRMRegisterOption o = call.server().options();
    share.ready("", o.appId, o.appKey, kOwner, extra, o.env, root + folder);
  }
  // The teacher invites the ready participant; once the teacher's member
  // operation reached the relay, the stand-in server forwards the invitation
  // as the server does. Returns when the participant is in the call.
  static void inviteIntoCall(hxtest::FacadeCall& call, hxtest::FacadeHost& teacher, ScreenRecorder& share,
                             int64_t session) {
    const int64_t uid = share.getUid();
    ASSERT_TRUE(hxtest::waitUntil(
        [&] { return call.signalRelay().endpointOf(static_cast<uint64_t>(uid)).has_value(); }, 20000));
    teacher.manager()->inviteMultiparty({uid}, session, nullptr);
    ASSERT_TRUE(hxtest::waitUntil(
        [&] {
          for (const auto& s : call.signalRelay().signals()) {
            if (s.from == static_cast<uint64_t>(kOwner) && s.packet.is_object() &&
                s.packet.value("g", 0) == ZRMCallSignal::kMemberOperation) {
              return true;
            }
          }
          return false;
        },
        20000));
    forwardInvite(call, uid, session, json(kOwner), 1);
    auto cm = share.getCallManager();
    ASSERT_TRUE(hxtest::waitUntil([&] { return cm->getCallState() == "InCall"; }, 20000));
  }
  // A server's invitation of the participant into a session, as the server
  // forwards a member's invite (opsrc: the member that asked; none: left out).
  static void forwardInvite(hxtest::FacadeCall& call, int64_t to, int64_t session, const json& opsrc,
                            int askedMedia = 1) {
    json info = {{"relays", json::array({call.mediaRelay().address()})}, {"members", json::array({to})}};
    if (!opsrc.is_null()) info["opsrc"] = opsrc;
    call.signalRelay().sendServerSignal(static_cast<uint64_t>(to), ZRMCallSignal::kInvite, session,
                                        json{{"media", askedMedia}, {"net", 100}}, info);
  }

  std::string root;
  std::vector<std::shared_ptr<ScreenRecorder>> shares;
};

TEST_F(ScreenShare, BeforeReadyNothingAnswers) {
  auto share = make();
  hxtest::LogCapture log;
  std::vector<WindowHandle> none;
  EXPECT_FALSE(share->SelectScreen(0));
  EXPECT_FALSE(share->SelectWindow(1));
  EXPECT_FALSE(share->SetExcludeWindows(none));
  EXPECT_EQ(log.count("cannot get call manager, invalid state"), 3u);
  try {
    share->setVideoMaxAvergeBitrate(1500);
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "call setVideoMaxAvergeBitrate after ready!");
  }
  EXPECT_EQ(share->getUid(), 0);
  EXPECT_FALSE(share->getCallManager());
  EXPECT_TRUE(share->getAudioEngine().expired());
  share->setMute(false);
  share->setExternalAudioFilter({});
  share->hangup();
  share->reserved1(1);
  share->reserved2(1);
  share->reserved3();
  share->reserved4();
}

TEST_F(ScreenShare, LayoutQueriesGetEmptyLists) {
  ZRMDispatch::sharedInst.init(2);
  ScreenRecorderUIApplication ui;
  std::promise<std::pair<size_t, size_t>> got;
  ui.getDisplayedUserVideoInfo({1, 2, 3}, [&](std::shared_ptr<std::vector<ZRMMemberUIStruct>> shown,
                                              std::vector<int64_t> notShown) {
    got.set_value({shown ? shown->size() : 99u, notShown.size()});
  });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), (std::pair<size_t, size_t>{0, 0}));
}

// How ready ends, with a 300 ms budget where it is expected to give up.
TEST_F(ScreenShare, ReadinessTable) {
  struct Case {
    const char* label;
    bool withholdSignal;
    bool refuseLogin;
    std::string folder;  // under root; "<file>/x": below a plain file
    std::string extra;
    int budgetMs;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"signalling up", false, false, "sr_a", "", 30000, true},
      {"fifth argument ignored", false, false, "sr_b", "anything at all", 30000, true},
      {"signal relay withheld", true, false, "sr_c", "", 300, false},
      {"login refused", false, true, "sr_d", "", 300, false},
      {"no data folder", false, false, "plainfile/sr_e", "", 300, false},
  };
  std::ofstream(root + "plainfile") << "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hxtest::FacadeCall call;
    // Signalling comes up once the session relay list arrives: withheld,
    // the list is answered (with an error) only after ready gave up.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    if (c.withholdSignal) {
      call.server().api().handle("/relay/list/sessionrelay", [released](const hxtest::ApiRequest&) {
        released.wait_for(std::chrono::seconds(20));
        return hxtest::ApiServer::envelope(500, json::object());
      });
    }
    if (c.refuseLogin) call.server().override("/AccountMgr/app/specialAccountLogin", hxtest::ApiServer::envelope(401, json::object()));
    auto share = make();
    share->setReadyBudgetForTest(c.budgetMs, 100);
    hxtest::LogCapture log;
    readyAt(call, *share, c.folder, c.extra);
    if (c.withholdSignal) release.set_value();
    if (c.ready) {
      EXPECT_EQ(share->getUid(), call.server().directUid.load());
      EXPECT_TRUE(log.contains("ready success, wait_time: "));
      EXPECT_TRUE(log.contains("screen login success, account: 1301."));
      ASSERT_TRUE(share->getCallManager());
      EXPECT_FALSE(share->getAudioEngine().expired());
      EXPECT_TRUE(share->SelectScreen(0));
      EXPECT_TRUE(share->setVideoMaxAvergeBitrate(1500));
      auto sdwan = share->getCallManager()->getSdwan();
      ASSERT_TRUE(sdwan);
      EXPECT_EQ(sdwan->dataDir.rfind(root + c.folder, 0), 0u) << sdwan->dataDir;
      EXPECT_TRUE(std::dynamic_pointer_cast<ScreenRecorderUIApplication>(std::atomic_load(&sdwan->uiApplication)));
      EXPECT_TRUE(std::dynamic_pointer_cast<ScreenRecorderVideoEngine>(share->getCallManager()->getVideoEngine()));
    } else {
      EXPECT_EQ(share->getUid(), 0);
      if (c.folder.find('/') != std::string::npos) {
        EXPECT_FALSE(share->getCallManager()) << "nothing is built without a folder";
      } else {
        EXPECT_TRUE(log.contains("ready fail, wait_time: 300"));
        EXPECT_EQ(log.count("wait ready,wait_time: "), 3u);
      }
      if (c.refuseLogin) {
        EXPECT_TRUE(log.waitFor("screen login failed, account: 1301 ", 20000));
      }
      if (c.withholdSignal) {
        // The login went through, the participant is useless: logged out.
        EXPECT_TRUE(hxtest::waitUntil([&] { return call.server().count(kLogoutPath) >= 1; }, 20000));
      }
    }
    for (auto& s : shares) s->hangup();
    shares.clear();
  }
}

// Invitations reaching a ready participant: only the owner's is accepted.
TEST_F(ScreenShare, InvitationsAndTheCallsEnd) {
  hxtest::FacadeCall call;
  auto share = make();
  readyAt(call, *share, "sr_inv");
  const int64_t uid = share->getUid();
  ASSERT_NE(uid, 0);
  // Ready means the signal channel exists; the relay knows the participant
  // once its first register arrived.
  ASSERT_TRUE(hxtest::waitUntil([&] { return call.signalRelay().endpointOf(static_cast<uint64_t>(uid)).has_value(); },
                                20000));
  auto cm = share->getCallManager();
  hxtest::LogCapture log;

  struct Case {
    const char* label;
    int64_t session;
    json opsrc;
  };
  const std::vector<Case> refused = {
      {"another member", 7001, json(4242)},
      {"forwarded without its asker", 7002, json()},
      {"asker of the wrong type", 7003, json("1301")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    forwardInvite(call, uid, c.session, c.opsrc);
    ASSERT_TRUE(hxtest::waitUntil([&] { return sawSignal(call.signalRelay(), uid, ZRMCallSignal::kReject, c.session); },
                                  20000));
    EXPECT_TRUE(hxtest::waitUntil([&] { return cm->getCallState() == "Idle"; }, 20000));
    EXPECT_FALSE(sawSignal(call.signalRelay(), uid, ZRMCallSignal::kAccept, c.session));
    EXPECT_FALSE(cm->getVideoEngine()->getTransportSession()) << "nothing is sent";
  }
  EXPECT_EQ(log.count("refuse invitation "), refused.size());

  // The owner's invitation asked for audio only: accepted as audio and video.
  forwardInvite(call, uid, 7010, json(kOwner), 1);
  ASSERT_TRUE(hxtest::waitUntil([&] { return cm->getCallState() == "InCall"; }, 20000));
  EXPECT_TRUE(sawSignal(call.signalRelay(), uid, ZRMCallSignal::kAccept, 7010));
  EXPECT_TRUE(log.contains("recv ring 7010 from -1."));
  EXPECT_EQ(cm->getCallInfo()->media, 2);
  EXPECT_EQ(cm->getCallInfo()->inviterUid, kOwner);
  EXPECT_TRUE(cm->isCameraOn());
  EXPECT_TRUE(hxtest::waitUntil([&] { return cm->getVideoEngine()->getTransportSession() != nullptr; }, 20000));
  EXPECT_TRUE(hxtest::waitUntil([&] { return cm->isMuted() != 0; }, 20000))
      << "the computer's sound stays off until unmuted";

  // The server ends the call: delegate removed, manager closed, logged out.
  call.signalRelay().sendServerSignal(static_cast<uint64_t>(uid), ZRMCallSignal::kEnd, 7010, json::object(),
                                      json::object());
  ASSERT_TRUE(hxtest::waitUntil([&] { return call.server().count(kLogoutPath) == 1; }, 20000));
  EXPECT_TRUE(log.waitFor("Screen Recorder uid " + std::to_string(uid) + " logout. 0", 20000));
  EXPECT_EQ(share->getCallManager(), cm) << "the closed manager stays";
  EXPECT_FALSE(cm->getVideoEngine()->getTransportSession());

  // Callbacks after the end find no self delegate.
  log.clear();
  share->onReceiveInvite(7020, -1, 2, "late");
  share->onCallEnd(7020, 0);
  EXPECT_FALSE(log.contains("recv ring"));
  EXPECT_EQ(call.server().count(kLogoutPath), 1u);
}

// Keeps the last remote picture a member decoded.
class PictureKeeper : public hxtest::HostDelegate {
 public:
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                          std::shared_ptr<ZRMVideoFrameContext> context) override {
    HostDelegate::onRemoteVideoFrame(image, context);
    // The members' cameras send small pictures; the shared screen is 1920x1088.
    if (!image || image->getImageSize() != HXVideoSize{1920, 1088}) return;
    std::lock_guard<std::mutex> g(mu);
    ++screenFrames;
    last = std::move(image);
  }
  std::shared_ptr<HXVideoImageBuffer> picture() {
    std::lock_guard<std::mutex> g(mu);
    return last;
  }
  int frames() {
    std::lock_guard<std::mutex> g(mu);
    return screenFrames;
  }
  std::mutex mu;
  int screenFrames = 0;
  std::shared_ptr<HXVideoImageBuffer> last;
};

// The class call: teacher and student in a session, the teacher invites the
// participant, the student decodes the shared screen with its green window.
TEST_F(ScreenShare, StudentSeesTheSharedScreen) {
  hxtest::XWindows windows;
  windows.setRootBackground(0x306090);
  windows.open("share-green", {760, 390, 400, 300}, 0x00FF00);

  // The members open a camera (an FFmpeg test source) as in any video call.
  hxtest::LavfiCamera camera(320, 240, 15);
  hxtest::FacadeCall call;
  std::string error;
  auto& teacher = call.addHost(kOwner, error);
  ASSERT_EQ(error, "");
  auto& student = call.addHost(1302, error);
  ASSERT_EQ(error, "");
  constexpr int64_t kSession = 8080;
  ASSERT_TRUE(call.join(kSession, error, 30000, 2)) << error;
  auto keeper = std::make_shared<PictureKeeper>();
  student.manager()->addDelegate(keeper);

  auto share = make();
  readyAt(call, *share, "sr_class");
  const int64_t uid = share->getUid();
  ASSERT_NE(uid, 0);
  ASSERT_NO_FATAL_FAILURE(inviteIntoCall(call, teacher, *share, kSession));
  auto cm = share->getCallManager();
  ASSERT_TRUE(hxtest::waitUntil(
      [&] {
        for (const auto& r : call.mediaRelay().registrations()) {
          if (r.from == static_cast<uint64_t>(uid)) return true;
        }
        return false;
      },
      20000));
  // The server's member list now has three members.
  const json members = {{"lastChangeTime", ZRMClock::serverNowMs()},
                        {"states", {{std::to_string(kOwner), {{"state", 4}, {"i", 0}}},
                                    {"1302", {{"state", 4}, {"i", 1}}},
                                    {std::to_string(uid), {{"state", 4}, {"i", 2}}}}}};
  for (int64_t to : {kOwner, int64_t{1302}, uid}) {
    call.signalRelay().sendServerSignal(static_cast<uint64_t>(to), ZRMCallSignal::kMemberState, kSession,
                                        json::object(), members);
  }

  // The student decodes 1920x1088 pictures, green at the window's centre.
  ASSERT_TRUE(hxtest::waitUntil(
      [&] {
        return keeper->frames() >= 5;
      },
      120000))
      << "frames " << keeper->frames();
  auto picture = keeper->picture();
  int r = 0, g = 0, b = 0;
  ASSERT_TRUE(hxtest::rgbAt(*picture, 960, 540, r, g, b));
  EXPECT_GT(g, 180) << r << "," << g << "," << b;
  EXPECT_LT(r, 80);
  EXPECT_LT(b, 80);
  ASSERT_TRUE(hxtest::rgbAt(*picture, 200, 900, r, g, b));
  EXPECT_NEAR(b, 0x90, 30) << "the background beside the window";

  // The share's frame rate, set through the participant's call manager while
  // it shares: the screen is captured at 12 fps, the main stream's adjuster
  // counts against 12, and the student goes on decoding the share.
  auto engine = std::dynamic_pointer_cast<ScreenRecorderVideoEngine>(cm->getVideoEngine());
  ASSERT_NE(engine, nullptr);
  cm->setVideoFramerate(12);
  EXPECT_EQ(cm->getVideoFramerate(), 12);
  ASSERT_NE(engine->mainAdjuster(), nullptr);
  EXPECT_EQ(engine->mainAdjuster()->captureFrameRate(), 12);
  const int decoded = keeper->frames();
  EXPECT_TRUE(hxtest::waitUntil([&] { return keeper->frames() >= decoded + 3; }, 60000))
      << "frames " << keeper->frames();

  // The call ends for the participant: it logs out.
  call.signalRelay().sendServerSignal(static_cast<uint64_t>(uid), ZRMCallSignal::kEnd, kSession, json::object(),
                                      json::object());
  EXPECT_TRUE(hxtest::waitUntil([&] { return call.server().count(kLogoutPath) >= 1; }, 20000));
  student.manager()->removeDelegate(keeper);
  share->hangup();
  shares.clear();
  EXPECT_TRUE(call.destroyHost(teacher));
  EXPECT_TRUE(call.destroyHost(student));
  EXPECT_TRUE(hxtest::FacadeCall::devicesReleased(20000)) << "an audio device stayed open";
}

// The computer's sound: a 1 kHz tone played into the private sound server's
// sink, which the participant records and sends once unmuted; the members
// (tone devices at 300 Hz) play it, and stop playing it once it is muted.
TEST_F(ScreenShare, MembersHearTheComputersSoundUntilMuted) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "PulseAudio is not installed";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  hxtest::SinkTone tone(pulse, 1000);

  hxtest::FacadeCall call(22, hxtest::toneDeviceTable({300}));
  std::string error;
  auto& teacher = call.addHost(kOwner, error);
  ASSERT_EQ(error, "");
  auto& student = call.addHost(1303, error);
  ASSERT_EQ(error, "");
  for (auto* h : {&teacher, &student}) h->manager()->setDenoiseLevel(-1);  // a steady tone is not noise here
  constexpr int64_t kSession = 8081;
  ASSERT_TRUE(call.join(kSession, error, 30000, 1)) << error;

  auto share = make();
  readyAt(call, *share, "sr_sound");
  const int64_t uid = share->getUid();
  ASSERT_NE(uid, 0);
  ASSERT_NO_FATAL_FAILURE(inviteIntoCall(call, teacher, *share, kSession));
  auto cm = share->getCallManager();
  const json members = {{"lastChangeTime", ZRMClock::serverNowMs()},
                        {"states", {{std::to_string(kOwner), {{"state", 4}, {"i", 0}}},
                                    {"1303", {{"state", 4}, {"i", 1}}},
                                    {std::to_string(uid), {{"state", 4}, {"i", 2}}}}}};
  for (int64_t to : {kOwner, int64_t{1303}, uid}) {
    call.signalRelay().sendServerSignal(static_cast<uint64_t>(to), ZRMCallSignal::kMemberState, kSession,
                                        json::object(), members);
  }

  // Whether a member played the tone loudly over its last half second.
  auto heard = [] {
    for (const auto& pcm : hxtest::toneDevicesPlayed(24000)) {
      if (pcm.size() == 24000 && audiotest::goertzel(pcm.data(), pcm.size(), 48000, 1000) > 1e5) return true;
    }
    return false;
  };
  share->setMute(false);
  ASSERT_TRUE(hxtest::waitUntil(heard, 30000)) << "the members hear the computer's sound";
  share->setMute(true);
  EXPECT_TRUE(hxtest::waitUntil([&] { return !heard(); }, 20000)) << "muted: the sound stops";

  call.signalRelay().sendServerSignal(static_cast<uint64_t>(uid), ZRMCallSignal::kEnd, kSession, json::object(),
                                      json::object());
  EXPECT_TRUE(hxtest::waitUntil([&] { return call.server().count(kLogoutPath) >= 1; }, 20000));
  share->hangup();
  shares.clear();
  EXPECT_TRUE(call.destroyHost(teacher));
  EXPECT_TRUE(call.destroyHost(student));
  EXPECT_TRUE(hxtest::FacadeCall::devicesReleased(20000)) << "an audio device stayed open";
}

}  // namespace
