#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "call_fakes.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/video_engine_fake.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"

using hxtest::CallRig;
using hxtest::RecordingCallDelegate;
using hxtest::RecordingVideoEngine;
using hxtest::waitUntil;
using json = nlohmann::json;

namespace {

using hxtest::kMe;
using hxtest::kPeer;
using hxtest::kSid;

// Keeps the call-quality recorder the manager hands over.
class QualityKeepingVideoEngine : public RecordingVideoEngine {
 public:
  void setNetQuality(std::shared_ptr<ZRMCallQuality> q) override {
    RecordingVideoEngine::setNetQuality(q);
    std::lock_guard<std::mutex> g(mu);
    quality = std::move(q);
  }
  std::shared_ptr<ZRMCallQuality> recorder() {
    std::lock_guard<std::mutex> g(mu);
    return quality;
  }

 private:
  std::mutex mu;
  std::shared_ptr<ZRMCallQuality> quality;  // mu
};

// The engine's calls after construction, without the preview, which runs on
// a thread of its own and so has no fixed place among the others.
std::vector<std::string> callCalls(const RecordingVideoEngine& v) {
  auto all = v.calls();
  std::vector<std::string> out;
  for (size_t i = 2; i < all.size(); ++i) {
    if (all[i] != "StartPreview") out.push_back(all[i]);
  }
  return out;
}

void waitCleanUp(CallRig& rig) {
  rig.drain();
  ASSERT_TRUE(waitUntil([&] { return !rig.cm->cleaningUp(); }, 5000));
}

// Runs fn on the recorder's queue and waits for it.
template <typename Fn>
void onRecorder(const std::shared_ptr<ZRMCallQuality>& q, Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  ZRMDispatch::sharedInst.asyncOnQueue(q->queue, [q, fn, done] {
    fn(*q);
    done->set_value();
  });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

class FrameCountingDelegate : public RecordingCallDelegate {
 public:
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext> c) override {
    ++remote;
    lastContext = c;
  }
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {
    ++local;
  }
  std::atomic<int> remote{0};
  std::atomic<int> local{0};
  std::shared_ptr<ZRMVideoFrameContext> lastContext;
};

// Takes the form with the sender's uid.
class SenderKeepingDelegate : public RecordingCallDelegate {
 public:
  using RecordingCallDelegate::onRemoteVideoFrame;
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>,
                          int64_t uid) override {
    senders.push_back(uid);
  }
  std::vector<int64_t> senders;
};

}  // namespace

// The engine gets the audio engine before the machine exists and the
// recorder after it.
TEST(CallVideo, ConstructionWiresTheEngine) {
  auto video = std::make_shared<RecordingVideoEngine>();
  CallRig rig(kMe, nullptr, nullptr, video);
  EXPECT_EQ(video->calls(), (std::vector<std::string>{"setAudioEngine", "setNetQuality"}));
  EXPECT_EQ(rig.cm->getVideoEngine(), video);
  EXPECT_FALSE(video->delegate());
}

// What the engine is asked to do from the first signal to the clean-up,
// per way into and out of a call.
TEST(CallVideo, EngineFollowsTheCall) {
  struct Case {
    const char* name;
    std::function<void(CallRig&)> run;
    std::vector<std::string> calls;  // after construction, without StartPreview
    size_t previews;
    int32_t callType;
  };
  const json videoInvite = {{"from", kPeer}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}, {"option", {{"media", 2}}}};
  const json audioInvite = {{"from", kPeer}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}, {"option", {{"media", 1}}}};
  const std::vector<Case> cases = {
      {"video join accepted, hung up",
       [](CallRig& r) {
         r.cm->joinMultiparty(kSid, 2, nullptr, nullptr);
         r.drain();
         r.fire("recv_accept");
         ASSERT_EQ(r.cm->getCallState(), "InCall");
         r.cm->hangup();
       },
       {"setTransportSession", "Start", "setActiveParticipants", "Stop"}, 1, 2},
      {"video join cancelled",
       [](CallRig& r) {
         r.cm->joinMultiparty(kSid, 2, nullptr, nullptr);
         r.drain();
         r.fire("cancel");
       },
       {"Stop"}, 1, 2},
      {"audio join accepted, hung up",
       [](CallRig& r) {
         r.cm->joinMultiparty(kSid, 1, nullptr, nullptr);
         r.drain();
         r.fire("recv_accept");
         ASSERT_EQ(r.cm->getCallState(), "InCall");
         r.cm->hangup();
       },
       {"Stop"}, 0, 2},
      {"video invite accepted, ended by the peer",
       [videoInvite](CallRig& r) {
         r.fire("recv_invite", videoInvite);
         r.fire("accept");
         ASSERT_EQ(r.cm->getCallState(), "InCall");
         r.fire("recv_end", {{"from", kPeer}, {"sid", kSid}});
       },
       {"setTransportSession", "Start", "setActiveParticipants", "Stop"}, 1, 1},
      {"video invite rejected",
       [videoInvite](CallRig& r) {
         r.fire("recv_invite", videoInvite);
         r.fire("reject");
       },
       {"Stop"}, 1, 1},
      {"audio invite rejected",
       [audioInvite](CallRig& r) {
         r.fire("recv_invite", audioInvite);
         r.fire("reject");
       },
       {"Stop"}, 0, 1},  // leaving Called stops the engine whatever the media
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto video = std::make_shared<RecordingVideoEngine>();
    CallRig rig(kMe, nullptr, nullptr, video);
    rig.cm->registerSignalHandler();
    c.run(rig);
    waitCleanUp(rig);
    ASSERT_EQ(rig.cm->getCallState(), "Idle");
    EXPECT_TRUE(waitUntil([&] { return video->count("StartPreview") == c.previews; }, 5000));
    EXPECT_EQ(callCalls(*video), c.calls);
    EXPECT_EQ(video->callType.load(), c.callType);
    EXPECT_FALSE(video->delegate());  // never left pointing at the manager
  }
}

// In a video call the manager is the engine's delegate from Calling on and
// the session the engine gets is the call's.
TEST(CallVideo, EngineHoldsTheCallSessionAndDelegate) {
  auto video = std::make_shared<RecordingVideoEngine>();
  CallRig rig(kMe, nullptr, nullptr, video);
  rig.cm->registerSignalHandler();
  rig.cm->joinMultiparty(kSid, 2, nullptr, nullptr);
  rig.drain();
  EXPECT_EQ(video->delegate(), std::dynamic_pointer_cast<ZRMVideoEngineDelegate>(rig.cm));
  rig.fire("recv_accept");
  ASSERT_TRUE(rig.cm->transportSession());
  EXPECT_EQ(video->getTransportSession(), rig.cm->transportSession());
  EXPECT_EQ(video->delegate(), std::dynamic_pointer_cast<ZRMVideoEngineDelegate>(rig.cm));
  EXPECT_TRUE(waitUntil([&] { return video->count("StartPreview") == 1; }, 5000));
  rig.cm->hangup();
  waitCleanUp(rig);
  EXPECT_FALSE(video->delegate());
}

TEST(CallVideo, PrepareAndReleaseDevices) {
  hxtest::LogCapture log;
  auto video = std::make_shared<RecordingVideoEngine>();
  video->previewResult = false;
  CallRig rig(kMe, nullptr, nullptr, video);
  rig.cm->registerSignalHandler();
  bool mic = false, speaker = false, camera = true;
  rig.cm->prepareDevices(mic, speaker, camera, false);
  EXPECT_FALSE(camera);
  EXPECT_TRUE(log.contains("open video return 0"));
  video->previewResult = true;
  rig.cm->prepareDevices(mic, speaker, camera, false);
  EXPECT_TRUE(camera);
  rig.cm->releaseDevices();
  EXPECT_EQ(video->count("Stop"), 1u);

  // Not during a call.
  rig.fire("recv_invite", {{"from", kPeer}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}});
  rig.fire("accept");
  ASSERT_EQ(rig.cm->getCallState(), "InCall");
  rig.cm->releaseDevices();
  EXPECT_EQ(video->count("Stop"), 1u);
  rig.cm->hangup();
  waitCleanUp(rig);
}

// Settings reach the engine unchanged; without an engine (after destory)
// they answer harmlessly and call nothing.
TEST(CallVideo, SettingsForwardToTheEngine) {
  hxtest::LogCapture log;
  auto video = std::make_shared<RecordingVideoEngine>();
  CallRig rig(kMe, nullptr, nullptr, video);
  auto& cm = *rig.cm;
  cm.setCameraPosition(ZRMVideoCameraPosition{1});
  cm.setVideoAverageBitrate(800000);
  cm.setVideoFramerate(15);
  cm.setVideoPreset(ZRMCallVideoPreset{5});
  EXPECT_TRUE(cm.SetMaxVideoSize(HXVideoSize{640, 360}));
  EXPECT_TRUE(cm.setVideoCodecCategory(VideoCodecCategory_Auto));
  EXPECT_TRUE(cm.setVideoMaxAvergeBitrate(1200000));
  EXPECT_TRUE(cm.setCameraOn(0));
  cm.setVideoOrientationHint(3);
  EXPECT_TRUE(cm.SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm{2}));
  EXPECT_TRUE(cm.SetVirtualBackgroundBackground("/tmp/bg.png"));
  auto calls = video->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()),
            (std::vector<std::string>{"setCameraPosition 1", "setVideoAverageBitrate 800000", "setVideoFramerate 15",
                                      "setVideoPreset 5", "SetMaxVideoSize 640x360",
                                      "setVideoCodecCategory " + std::to_string(VideoCodecCategory_Auto),
                                      "setVideoMaxAvergeBitrate 1200000", "setCameraOn 0", "setVideoPreferredMode 3",
                                      "SetVirtualBackgroundAlgorithm 2", "SetVirtualBackgroundBackground /tmp/bg.png"}));
  EXPECT_TRUE(log.contains("set_camera_on::NO"));
  EXPECT_EQ(cm.getCameraPosition(), 1);
  EXPECT_EQ(cm.getVideoAverageBitrate(), 800000u);
  EXPECT_EQ(cm.getVideoFramerate(), 15);
  EXPECT_EQ(cm.getVideoPreset(), 5);
  EXPECT_EQ(cm.getMaxVideoSize().width, 640);
  EXPECT_EQ(cm.getMaxVideoSize().height, 360);
  EXPECT_EQ(cm.getVideoMaxAvergeBitrate(), 1200000u);
  EXPECT_EQ(cm.isCameraOn(), 0);
  EXPECT_EQ(cm.GetVirtualBackgroundAlgorithm(), 2);
  EXPECT_EQ(cm.GetVirtualBackgroundBackground(), "/tmp/bg.png");

  cm.destory();
  const size_t before = video->calls().size();
  EXPECT_FALSE(cm.getVideoEngine());
  EXPECT_FALSE(cm.setCameraOn(1));
  EXPECT_FALSE(cm.SetMaxVideoSize(HXVideoSize{1, 1}));
  EXPECT_FALSE(cm.SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm{1}));
  EXPECT_FALSE(cm.SetVirtualBackgroundBackground("x"));
  EXPECT_EQ(cm.GetVirtualBackgroundAlgorithm(), 0);
  EXPECT_EQ(cm.GetVirtualBackgroundBackground(), "");
  EXPECT_EQ(cm.getVideoFramerate(), 0);
  EXPECT_EQ(cm.getMaxVideoSize().width, 0);
  EXPECT_EQ(video->calls().size(), before);
}

// Frames and the low-bandwidth event reach every live delegate directly.
TEST(CallVideo, EngineCallbacksReachTheDelegates) {
  CallRig rig;
  auto a = std::make_shared<FrameCountingDelegate>();
  auto b = std::make_shared<FrameCountingDelegate>();
  auto gone = std::make_shared<FrameCountingDelegate>();
  rig.cm->addDelegate(a);
  rig.cm->addDelegate(b);
  rig.cm->addDelegate(gone);
  gone.reset();
  auto keeper = std::make_shared<SenderKeepingDelegate>();
  rig.cm->addDelegate(keeper);
  auto context = std::make_shared<ZRMVideoFrameContext>();
  rig.cm->onRemoteVideoFrameReady(42, nullptr, context);
  rig.cm->onRemoteVideoFrameReady(43, nullptr, context);
  rig.cm->onLocalVideoFrameReady(nullptr, nullptr);
  rig.cm->onStopAcceptVideoForLowBandwidth(false);
  rig.cm->onStopAcceptVideoForLowBandwidth(true);
  for (auto* d : {a.get(), b.get()}) {
    EXPECT_EQ(d->remote.load(), 2);
    EXPECT_EQ(d->local.load(), 1);
    EXPECT_EQ(d->lastContext, context);
    EXPECT_EQ(d->calls(), (std::vector<std::string>{"onCallEvent(10,0)"}));
  }
  EXPECT_EQ(keeper->senders, (std::vector<int64_t>{42, 43}));
}

// The recorder sees the call's milestones: join start, session id and
// codec on entry, the end figures and stop on exit, reports once Idle.
TEST(CallVideo, CallQualityMilestones) {
  auto video = std::make_shared<QualityKeepingVideoEngine>();
  CallRig rig(kMe, nullptr, nullptr, video);
  auto q = video->recorder();
  ASSERT_TRUE(q);
  rig.cm->registerSignalHandler();
  rig.cm->joinMultiparty(kSid, 2, nullptr, nullptr);
  rig.drain();
  int64_t joinStart = 0;
  onRecorder(q, [&](ZRMCallQuality& r) { joinStart = r.core.joinStartTime; });
  EXPECT_GT(joinStart, 0);
  rig.fire("recv_accept");
  ASSERT_EQ(rig.cm->getCallState(), "InCall");
  onRecorder(q, [&](ZRMCallQuality& r) {
    EXPECT_EQ(r.condition.sessionId, kSid);
    EXPECT_EQ(r.condition.uid, std::to_string(kMe));
    EXPECT_FALSE(r.condition.videoCoding.empty());
    EXPECT_FALSE(r.core.joinSuccess);
  });
  EXPECT_FALSE(q->stopped.load());
  rig.cm->hangup();
  waitCleanUp(rig);
  onRecorder(q, [&](ZRMCallQuality& r) {
    EXPECT_TRUE(r.core.joinSuccess);
    EXPECT_GT(r.condition.sessionEndTime, 0);
  });
  EXPECT_TRUE(q->stopped.load());
  EXPECT_TRUE(waitUntil([&] { return video->count("StartPreview") == 1; }, 5000));
}

// The watchdog looks 3 s after the call began whether the first keep-alive
// ran; it did, so it only logs.
TEST(CallVideo, KeepAliveWatchdogChecksOnTheCallQueue) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  CallRig rig;
  rig.cm->registerSignalHandler();
  rig.fire("recv_invite", {{"from", kPeer}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}});
  rig.fire("accept");
  ASSERT_EQ(rig.cm->getCallState(), "InCall");
  EXPECT_TRUE(log.contains("Adding temp keepalive check."));
  clock.advance(1100);
  ASSERT_TRUE(log.waitFor("keep alive state. mode:1", 5000));
  rig.drain();
  clock.advance(2000);
  ASSERT_TRUE(waitUntil([&] {
    return log.contains("temp keepalive check: already fired. PASS.") ||
           log.contains("temp keepalive check: Already fired (but origin tmr valid). PASS.");
  }, 5000));
  EXPECT_FALSE(log.contains("NOT fired"));
  EXPECT_EQ(log.count("keep alive state. mode:1"), 1u);  // not run a second time by the check
  rig.cm->hangup();
  waitCleanUp(rig);
}

// A call that ended before the check: the check passes and never runs a
// keep-alive for the finished call.
TEST(CallVideo, KeepAliveWatchdogAfterTheCallEnded) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  CallRig rig;
  rig.cm->registerSignalHandler();
  rig.fire("recv_invite", {{"from", kPeer}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}});
  rig.fire("accept");
  ASSERT_EQ(rig.cm->getCallState(), "InCall");
  rig.cm->hangup();
  waitCleanUp(rig);
  ASSERT_EQ(rig.cm->getCallState(), "Idle");
  clock.advance(3100);
  ASSERT_TRUE(log.waitFor("temp keepalive check:", 5000));
  rig.drain();
  EXPECT_TRUE(log.contains("PASS."));
  EXPECT_FALSE(log.contains("NOT fired and cannot find this timer."));
  EXPECT_FALSE(log.contains("keep alive state."));
  EXPECT_FALSE(log.contains("stop schedule `keepAlivedState` task."));
}
