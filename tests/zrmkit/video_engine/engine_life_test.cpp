// The engine over a fake camera and a transport session that is never
// opened: preview, start and stop, camera switching, received frames and
// their delivery, the local preview and frame thinning.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec_fakes.h"
#include "support/log_capture.h"
#include "support/video_capture_fake.h"
#include "support/wait.h"
#include "zrmkit/platform/linux/deviceutil/PowerRequests.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"

namespace {

using E = ZRMVideoEngine;

// The engine with its outgoing sessions in view.
class ProbeEngine : public ZRMVideoEngine {
 public:
  std::shared_ptr<ZRMVideoSessionOut> main() { return std::atomic_load(&mainSessionOut_); }
  std::shared_ptr<ZRMVideoSessionOut> thumb() { return std::atomic_load(&thumbSessionOut_); }
  int pendingRemote() const { return pendingRemoteFrames_.load(); }
};

class FakeBus : public PowerBus {
 public:
  bool inhibit(const std::string&, const std::string&, uint32_t& cookie) override {
    add("inhibit");
    cookie = 5;
    return true;
  }
  bool unInhibit(uint32_t) override {
    add("uninhibit");
    return true;
  }
  bool getActiveProfile(std::string& profile) override {
    profile = "balanced";
    return true;
  }
  bool setActiveProfile(const std::string& profile) override {
    add("profile " + profile);
    return true;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls_;
  }

 private:
  void add(std::string c) {
    std::lock_guard<std::mutex> g(mu);
    calls_.push_back(std::move(c));
  }
  std::mutex mu;
  std::vector<std::string> calls_;
};

class RecordingDelegate : public ZRMVideoEngineDelegate {
 public:
  void onRemoteVideoFrameReady(int64_t uid, std::shared_ptr<HXVideoImageBuffer>,
                               std::shared_ptr<ZRMVideoFrameContext>) override {
    std::lock_guard<std::mutex> g(mu);
    remote.push_back(uid);
  }
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                              std::shared_ptr<ZRMVideoFrameContext> context) override {
    std::lock_guard<std::mutex> g(mu);
    local.push_back(context ? *context : ZRMVideoFrameContext());
    localFrames.push_back(frame);
  }
  void onStopAcceptVideoForLowBandwidth(bool stop) override {
    std::lock_guard<std::mutex> g(mu);
    lowBandwidth.push_back(stop);
  }
  size_t remoteCount() {
    std::lock_guard<std::mutex> g(mu);
    return remote.size();
  }
  size_t localCount() {
    std::lock_guard<std::mutex> g(mu);
    return local.size();
  }

  std::mutex mu;
  std::vector<int64_t> remote;
  std::vector<ZRMVideoFrameContext> local;
  std::vector<std::shared_ptr<HXVideoImageBuffer>> localFrames;
  std::vector<bool> lowBandwidth;
};

// Fakes made by the capture factories below; the last one is the engine's.
std::atomic<hxtest::FakeCaptureImpl*> g_lastFake{nullptr};
std::atomic<bool> g_createResult{true};
HXVideoSize g_chosenSize{0, 0};

void* configuredFactory(ZRMVideoCapture* capture) {
  auto* fake = new hxtest::FakeCaptureImpl(capture);
  fake->createResult = g_createResult.load();
  fake->chosenSize = g_chosenSize;
  fake->lastFormat = HXPixelFormat_YUV420P;
  g_lastFake = fake;
  return fake;
}

class EngineLife : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    E::resetProcessStateForTest();
    hxpower::setPowerBusForTest(bus);
    g_createResult = true;
    g_chosenSize = {0, 0};
    g_lastFake = nullptr;
    engine = std::make_shared<ProbeEngine>();
    engine->setCaptureImplFac(configuredFactory);
  }
  void TearDown() override {
    engine->Stop();
    EXPECT_TRUE(hxtest::waitUntil([] { return E::runningCaptureDestroys() == 0; }, 5000));
    // The last posted tasks hold the engine; let them run before the next test.
    drainMainQueue();
    hxpower::setPowerBusForTest(nullptr);
    E::resetProcessStateForTest();
  }
  static void drainMainQueue() {
    std::promise<void> done;
    ZRMDispatch::sharedInst.asyncOnMainQueue([&] { done.set_value(); });
    done.get_future().wait();
  }
  hxtest::FakeCaptureImpl* fake() { return g_lastFake.load(); }
  // A transport session that is never opened, with the given participants.
  std::shared_ptr<ZRMTransportSession> session(std::vector<int64_t> users = {1, 2}) {
    auto s = std::make_shared<ZRMTransportSession>(0, 77, 1, std::vector<std::string>{}, 100, io, nullptr, nullptr);
    auto map = std::make_shared<std::unordered_map<int64_t, int32_t>>();
    for (auto u : users) (*map)[u] = 1;
    s->setActiveParticipants(map);
    return s;
  }
  static ZRMVideoEngine::Participants participants(std::vector<int64_t> users) {
    auto map = std::make_shared<std::unordered_map<int64_t, int32_t>>();
    for (auto u : users) (*map)[u] = 1;
    return map;
  }
  static shared_const_buffer bytes(size_t n) { return shared_const_buffer(std::string(n, '\x01')); }

  std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
  std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
  std::shared_ptr<ProbeEngine> engine;
};

TEST_F(EngineLife, PreviewMakesTheCaptureWithTheStoredSettings) {
  hxtest::LogCapture log;
  engine->setVideoFramerate(15);
  engine->setVideoPreset(ZRMCallVideoPreset{5});
  ASSERT_FALSE(engine->getDevice()) << "settings before the preview are only stored";
  EXPECT_EQ(engine->getVideoFramerate(), 15);

  ASSERT_TRUE(engine->StartPreview());
  ASSERT_TRUE(engine->getDevice());
  ASSERT_NE(fake(), nullptr);
  const auto calls = fake()->calls();
  const std::vector<std::string> want = {"selectDevice position 2", "setCaptureFrameRate 15",
                                         "setCaptureVideoSize 1280x720", "createCaptureSession",
                                         "startCaptureSession"};
  EXPECT_EQ(calls, want);
  EXPECT_EQ(engine->isCameraOn(), 1);
  EXPECT_EQ(engine->getVideoPreset(), 5) << "read back from the capture size";
  EXPECT_TRUE(log.contains("video device init:"));

  auto* first = fake();
  EXPECT_TRUE(engine->StartPreview());
  EXPECT_EQ(fake(), first) << "a second preview keeps the capture";
}

TEST_F(EngineLife, CameraThatCannotOpenFailsPreviewAndStart) {
  g_createResult = false;
  engine->setTransportSession(session());
  EXPECT_FALSE(engine->StartPreview());
  EXPECT_EQ(engine->isCameraOn(), 0);
  EXPECT_EQ(fake()->count("startCaptureSession"), 0u);
  ASSERT_TRUE(engine->getDevice()) << "the capture stays for camera selection";
  // Start opens the camera again and fails with it.
  EXPECT_FALSE(engine->Start());
  EXPECT_EQ(fake()->count("createCaptureSession"), 2u);
  // Once the camera can open, the next preview opens it.
  fake()->createResult = true;
  EXPECT_TRUE(engine->StartPreview());
  EXPECT_EQ(engine->isCameraOn(), 1);
  EXPECT_EQ(fake()->count("startCaptureSession"), 1u);
}

TEST_F(EngineLife, BadAspectAt480pIsRetriedOnceWith640x480) {
  struct Case {
    HXVideoSize chosen;
    bool retried;
  };
  const Case cases[] = {{{640, 480}, false}, {{848, 480}, false}, {{1280, 480}, true}};
  for (const auto& c : cases) {
    hxtest::LogCapture log;
    g_chosenSize = c.chosen;
    engine = std::make_shared<ProbeEngine>();
    engine->setCaptureImplFac(configuredFactory);
    engine->setVideoPreset(ZRMCallVideoPreset{4});
    ASSERT_TRUE(engine->StartPreview());
    EXPECT_EQ(log.count("try set video capture size to 640*480"), c.retried ? 1u : 0u) << c.chosen.width;
    EXPECT_EQ(log.contains("480p selected camera radio is bad :1280*480"), c.retried);
    // The fake keeps answering 1280x480: accepted with an error line.
    EXPECT_EQ(log.contains("480p selected again camera radio is bad too"), c.retried);
    engine->Stop();
  }
}

TEST_F(EngineLife, StartAndStopTheVideoOfACall) {
  hxtest::LogCapture log;
  auto s = session();
  engine->setTransportSession(s);
  EXPECT_TRUE(hxtest::waitUntil([&] { return s->videoActive.load(); }, 2000)) << "set on the engine's queue";
  EXPECT_EQ(s->videoDelegate(), engine);

  ASSERT_TRUE(engine->Start());
  EXPECT_TRUE(s->cameraOn.load());
  ASSERT_TRUE(s->decoderCapacity());
  EXPECT_EQ(s->decoderCapacity()->entries[0].codec, 1);
  ASSERT_TRUE(engine->main());
  ASSERT_TRUE(engine->thumb());
  EXPECT_EQ(engine->main()->getStreamIndex(), 0);
  EXPECT_EQ(engine->thumb()->getStreamIndex(), 1);
  EXPECT_EQ(engine->main()->getUid(), 1);
  EXPECT_EQ(engine->getActiveParticipants()->size(), 2u) << "copied from the transport";
  EXPECT_TRUE(log.contains("set main video stream codec category to 0 return"));
  engine->setVideoAverageBitrate(800000);
  EXPECT_EQ(engine->main()->getEncoder()->getAverageBitRate(), 800000u);
  EXPECT_EQ(engine->thumb()->getEncoder()->getAverageBitRate() == 800000u, false) << "the thumbnail keeps its own";
  EXPECT_EQ(bus->calls().front(), "inhibit");

  const int destroyedBefore = hxtest::FakeCaptureImpl::destroyed().load();
  engine->Stop();
  EXPECT_TRUE(hxtest::waitUntil([&] { return hxtest::FakeCaptureImpl::destroyed().load() == destroyedBefore + 1; },
                                5000))
      << "the capture goes on its own thread";
  EXPECT_TRUE(log.waitFor("video capture device released", 5000));
  EXPECT_FALSE(s->cameraOn.load());
  EXPECT_FALSE(engine->getTransportSession());
  EXPECT_FALSE(engine->getDevice());
  EXPECT_FALSE(engine->main());
  EXPECT_EQ(engine->isCameraOn(), 1);
  EXPECT_TRUE(log.contains("Video engine stopped."));
  const auto calls = bus->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "uninhibit"), calls.end());

  // Stop again: nothing to do.
  log.clear();
  engine->Stop();
  EXPECT_FALSE(log.contains("Stop video engine"));
}

TEST_F(EngineLife, StopWithoutStartDoesNothing) {
  hxtest::LogCapture log;
  engine->Stop();
  EXPECT_FALSE(log.contains("Stop video engine"));
  EXPECT_TRUE(bus->calls().empty());
}

TEST_F(EngineLife, CameraOnAndOff) {
  auto s = session();
  engine->setTransportSession(s);
  ASSERT_TRUE(engine->Start());
  fake()->clearCalls();

  EXPECT_TRUE(engine->setCameraOn(1));
  EXPECT_TRUE(fake()->calls().empty()) << "already on";

  EXPECT_TRUE(engine->setCameraOn(0));
  EXPECT_EQ(engine->isCameraOn(), 0);
  EXPECT_FALSE(s->cameraOn.load());
  EXPECT_EQ(fake()->calls(), (std::vector<std::string>{"stopCaptureSession", "destroyCaptureSession"}));

  fake()->clearCalls();
  EXPECT_TRUE(engine->setCameraOn(1));
  EXPECT_EQ(engine->isCameraOn(), 1);
  EXPECT_TRUE(s->cameraOn.load());
  EXPECT_EQ(fake()->calls(), (std::vector<std::string>{"createCaptureSession", "startCaptureSession"}));
}

TEST_F(EngineLife, CameraIdNeedsACapture) {
  hxtest::LogCapture log;
  ZRMDeviceId id;
  id.id = "/dev/video9";
  EXPECT_FALSE(engine->setCameraId(id));
  EXPECT_TRUE(log.contains("set_camera_id::no_capture"));

  ASSERT_TRUE(engine->StartPreview());
  EXPECT_TRUE(engine->setCameraId(id));
  EXPECT_EQ(engine->isCameraOn(), 1);
  fake()->selectResult = false;
  id.id = "/dev/video8";
  EXPECT_FALSE(engine->setCameraId(id));
  EXPECT_EQ(engine->isCameraOn(), 0);
  EXPECT_TRUE(log.contains("set_camera_id::capture_return_false"));
}

TEST_F(EngineLife, ReceivedFramesMakeOneSessionPerActiveSender) {
  hxtest::LogCapture log;
  auto s = session({1, 2});
  engine->setTransportSession(s);
  // Before Start nothing is taken.
  engine->didReceiveVideoData(s, bytes(100), ZRMVideoFrameContext().toData(), 1, 2);
  ASSERT_TRUE(engine->Start());
  EXPECT_EQ(engine->incomingSessionCount(), 0u);

  // A context that is not 6 bytes: logged, dropped.
  engine->didReceiveVideoData(s, bytes(100), bytes(5), 3, 2);
  EXPECT_EQ(log.count("received first frame context from 2 incorrect. seqid:3, data size:100"), 1u);
  EXPECT_EQ(engine->incomingSessionCount(), 0u);

  // Not an active participant: no session.
  engine->didReceiveVideoData(s, bytes(100), ZRMVideoFrameContext().toData(), 4, 3);
  EXPECT_EQ(engine->incomingSessionCount(), 0u);

  engine->didReceiveVideoData(s, bytes(100), ZRMVideoFrameContext().toData(), 5, 2);
  engine->didReceiveVideoData(s, bytes(100), ZRMVideoFrameContext().toData(), 6, 2);
  EXPECT_EQ(engine->incomingSessionCount(), 1u);

  engine->setActiveParticipants(participants({1, 2, 3}));
  engine->didReceiveVideoData(s, bytes(100), ZRMVideoFrameContext().toData(), 7, 3);
  EXPECT_EQ(engine->incomingSessionCount(), 2u);

  // A user who left loses the session.
  engine->setActiveParticipants(participants({1, 3}));
  EXPECT_EQ(engine->incomingSessionCount(), 1u);
}

TEST_F(EngineLife, AtMostTenRemoteFramesWaitForTheHost) {
  hxtest::LogCapture log;
  auto delegate = std::make_shared<RecordingDelegate>();
  engine->setDelegate(delegate);
  engine->setTransportSession(session());
  ASSERT_TRUE(engine->Start());
  drainMainQueue();

  // Hold the main queue so nothing is delivered meanwhile.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  ZRMDispatch::sharedInst.asyncOnMainQueue([&holding, released] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  auto frame = hxtest::makeTestFrame(16, 16);
  for (int i = 0; i < 12; ++i) engine->receiveVideoFrame(frame, std::make_shared<ZRMVideoFrameContext>(), 2);
  EXPECT_EQ(engine->pendingRemote(), 10);
  EXPECT_EQ(log.count("number of retained received sampleBuffer: 9 == 9"), 1u);
  release.set_value();
  EXPECT_TRUE(hxtest::waitUntil([&] { return engine->pendingRemote() == 0; }, 5000));
  EXPECT_EQ(delegate->remoteCount(), 10u);

  // Room again afterwards.
  engine->receiveVideoFrame(frame, std::make_shared<ZRMVideoFrameContext>(), 2);
  EXPECT_TRUE(hxtest::waitUntil([&] { return delegate->remoteCount() == 11u; }, 5000));
}

TEST_F(EngineLife, LocalPreviewFramesCarryTheirStamps) {
  auto delegate = std::make_shared<RecordingDelegate>();
  engine->setDelegate(delegate);
  ASSERT_TRUE(engine->StartPreview());
  fake()->emit(hxtest::makeTestFrame(64, 48));
  ASSERT_TRUE(hxtest::waitUntil([&] { return delegate->localCount() == 1u; }, 5000)) << "preview without a call";
  std::lock_guard<std::mutex> g(delegate->mu);
  const auto& ctx = delegate->local[0];
  EXPECT_EQ(ctx.localSource, 1);
  EXPECT_GT(ctx.captureTimeMs, 0);
  EXPECT_EQ(ctx.msStamp, static_cast<uint16_t>(ctx.captureTimeMs % 65536));
}

TEST_F(EngineLife, EmptyFramesAreDropped) {
  hxtest::LogCapture log;
  auto delegate = std::make_shared<RecordingDelegate>();
  engine->setDelegate(delegate);
  engine->OnVirtualBackgroundVideoData(nullptr, std::make_shared<ZRMVideoFrameContext>());
  auto empty = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>());
  engine->OnVirtualBackgroundVideoData(empty, std::make_shared<ZRMVideoFrameContext>());
  EXPECT_EQ(log.count("capture buffer is nullptr. Ignore"), 2u);
  drainMainQueue();
  EXPECT_EQ(delegate->localCount(), 0u);
}

TEST_F(EngineLife, HighCpuLoadThinsCapturedFrames) {
  struct Case {
    int level;
    std::vector<int> kept;  // 1-based frame numbers that reach the preview
    int rate;               // frame rate given to the outgoing sessions
  };
  const Case cases[] = {{7, {1, 2, 3, 4, 5, 6}, 30}, {8, {1, 2, 4, 5}, 20}, {10, {1, 3, 5}, 15}};
  for (const auto& c : cases) {
    auto delegate = std::make_shared<RecordingDelegate>();
    engine = std::make_shared<ProbeEngine>();
    engine->setCaptureImplFac(configuredFactory);
    engine->setDelegate(delegate);
    engine->setTransportSession(session());
    ASSERT_TRUE(engine->Start());
    E::setHighLoadLevelForTest(c.level);
    for (int i = 1; i <= 6; ++i) fake()->emit(hxtest::makeTestFrame(64, 48, static_cast<uint64_t>(i)));
    drainMainQueue();
    EXPECT_EQ(delegate->localCount(), c.kept.size()) << "level " << c.level;
    EXPECT_EQ(engine->main()->getCameraFrameRate(), c.rate) << "level " << c.level;
    EXPECT_EQ(engine->thumb()->getCameraFrameRate(), c.rate) << "level " << c.level;
    E::setHighLoadLevelForTest(0);
    engine->Stop();
  }
}

TEST_F(EngineLife, KeyFrameRequestsAndLowBandwidthReachTheirTargets) {
  hxtest::LogCapture log;
  auto delegate = std::make_shared<RecordingDelegate>();
  engine->setDelegate(delegate);
  auto s = session();
  engine->setTransportSession(s);
  engine->askForIFrameFrom(s, 2, true, nullptr);
  EXPECT_FALSE(log.contains("received askIFrame")) << "ignored before Start";
  ASSERT_TRUE(engine->Start());
  engine->askForIFrameFrom(s, 2, true, nullptr);
  EXPECT_TRUE(log.contains("received askIFrame from 2 to 1. decoder cap:(null)"));

  // With a capacity, the sender's session keeps the capacity and the codec
  // decision is logged.
  engine->didReceiveVideoData(s, bytes(10), ZRMVideoFrameContext().toData(), 1, 2);
  auto cap = std::make_shared<HXVideoDecoderCapacity>();
  cap->entries[0] = {1, 2};
  cap->flags = 1;
  engine->askForIFrameFrom(s, 2, false, cap);
  EXPECT_TRUE(log.contains("received askIFrame from 2 to 1. decoder cap:1:2 -1; -1; -1; -1; -1; -1; -1; f:1. vcc:264"));

  engine->stopAcceptVideoForLowBandwidth(s, true);
  drainMainQueue();
  std::lock_guard<std::mutex> g(delegate->mu);
  EXPECT_EQ(delegate->lowBandwidth, std::vector<bool>{true});
}

TEST_F(EngineLife, BackgroundStopsTheCameraAndForegroundResumesIt) {
  hxtest::LogCapture log;
  auto s = session();
  engine->setTransportSession(s);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(hxtest::waitUntil([&] { return s->videoActive.load(); }, 2000));
  fake()->clearCalls();
  engine->handleEnterBackground(nullptr);
  EXPECT_TRUE(log.contains("didEnterBackground"));
  EXPECT_FALSE(s->videoActive.load());
  EXPECT_EQ(fake()->calls(), std::vector<std::string>{"stopCaptureSession"});
  fake()->clearCalls();
  engine->handleEnterForeground(nullptr);
  EXPECT_TRUE(s->videoActive.load());
  EXPECT_EQ(fake()->calls(), std::vector<std::string>{"startCaptureSession"});

  // An interrupted call resumes on activation.
  s->videoInterrupted = true;
  engine->handleEnterBackground(nullptr);
  E::m_hasSystemCallInterrupted = 1;
  engine->handleBecameActive(nullptr);
  EXPECT_EQ(E::m_hasSystemCallInterrupted.load(), 0);
  EXPECT_FALSE(s->videoInterrupted.load());
  EXPECT_TRUE(s->videoActive.load());
}

TEST(EngineOwnership, OperationsThatHandOutTheEngineNeedASharedOwner) {
  ZRMDispatch::sharedInst.init(2);
  ProbeEngine onStack;
  EXPECT_THROW(onStack.StartPreview(), std::bad_weak_ptr);
}

}  // namespace
