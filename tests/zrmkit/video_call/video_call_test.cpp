// Two video engines joined through two real transport sessions over the
// loopback turn relay: camera frames of one side are encoded, sent, decoded
// and handed to the other side's host; a loss the transport cannot repair
// makes the receiver ask the sender for a key frame.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "ffmpeg_native/FFmpegVideoDecoderImpl.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "support/turn_relay.h"
#include "support/video_capture_fake.h"
#include "support/video_fixture.h"
#include "support/wait.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmsdwan/transport/session_support.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr int64_t kA = 301;
constexpr int64_t kB = 402;

class Host : public ZRMVideoEngineDelegate {
 public:
  void onRemoteVideoFrameReady(int64_t uid, std::shared_ptr<HXVideoImageBuffer> frame,
                               std::shared_ptr<ZRMVideoFrameContext>) override {
    std::lock_guard<std::mutex> g(mu_);
    if (uid == kA && frame) {
      ++remote_;
      size_ = frame->getImageSize();
    }
  }
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {
    local_.fetch_add(1);
  }
  void onStopAcceptVideoForLowBandwidth(bool) override {}
  int remote() {
    std::lock_guard<std::mutex> g(mu_);
    return remote_;
  }
  HXVideoSize size() {
    std::lock_guard<std::mutex> g(mu_);
    return size_;
  }
  std::atomic<int> local_{0};

 private:
  std::mutex mu_;
  int remote_ = 0;
  HXVideoSize size_;
};

// The engine as it is, counting the key-frame requests that reach it.
class CountingEngine : public ZRMVideoEngine {
 public:
  void askForIFrameFrom(std::shared_ptr<ZRMTransportSession> session, int64_t from, bool thumb,
                        std::shared_ptr<HXVideoDecoderCapacity> capacity) override {
    if (from == kB && !thumb) keyFrameAsks.fetch_add(1);
    ZRMVideoEngine::askForIFrameFrom(std::move(session), from, thumb, std::move(capacity));
  }
  std::atomic<int> keyFrameAsks{0};
};

std::atomic<hxtest::FakeCaptureImpl*> g_camera{nullptr};

void* cameraFactory(ZRMVideoCapture* capture) {
  auto* fake = new hxtest::FakeCaptureImpl(capture);
  fake->lastFormat = HXPixelFormat_YUV420P;
  g_camera = fake;
  return fake;
}

std::shared_ptr<CountingEngine> engineOn(stest::Peer& peer, std::shared_ptr<Host> host, bool camera) {
  auto e = std::make_shared<CountingEngine>();
  e->setEncoderImplFac(FFmpegVideoEncoderImplFactory);
  e->setDecoderImplFac(FFmpegVideoDecoderImplFactory);
  if (camera) e->setCaptureImplFac(cameraFactory);
  e->setVideoPreset(ZRMCallVideoPreset{1});
  e->setVideoFramerate(15);
  peer.session->setActiveParticipants(stest::participants({kA, kB}));
  // As the call manager does it.
  e->setTransportSession(peer.session);
  EXPECT_TRUE(e->Start());
  e->setDelegate(std::move(host));
  return e;
}

std::shared_ptr<HXVideoImageBuffer> cameraFrame(int index) {
  auto f = std::make_shared<FFMpegVideoImageBuffer>(hxtest::makePatternBytes(320, 240, AV_PIX_FMT_YUV420P, index));
  f->setImageSize(320, 240);
  f->setPixelFormat(HXPixelFormat_YUV420P);
  f->setTs(static_cast<uint64_t>(index) * 66);
  return f;
}

TEST(VideoCall, CameraReachesTheOtherHostAndLossAsksForAKeyFrame) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::TurnRelay relay(2031);
  stest::IoThreads io;
  stest::Peer a(kA, {relay.address()}, io.io);
  stest::Peer b(kB, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered());
  ASSERT_TRUE(b.registered());

  auto hostA = std::make_shared<Host>();
  auto hostB = std::make_shared<Host>();
  auto ea = engineOn(a, hostA, true);
  auto eb = engineOn(b, hostB, false);
  ASSERT_NE(g_camera.load(), nullptr);

  // The camera runs on its own thread at about 15 frames a second.
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 900 && !stop.load(); ++i) {
      g_camera.load()->emit(cameraFrame(i));
      next += std::chrono::milliseconds(66);
      std::this_thread::sleep_until(next);
    }
  });
  const bool shown = hxtest::waitUntil([&] { return hostB->remote() >= 10; }, 30000);
  EXPECT_TRUE(shown) << "frames shown on B: " << hostB->remote();
  EXPECT_EQ(hostB->size(), (HXVideoSize{320, 240}));
  EXPECT_GT(hostA->local_.load(), 0) << "A's own preview";

  // A blackout of three seconds of camera frames: more than the sender keeps
  // for repairs, so B cannot fill the gap and asks A for a key frame.
  hxtest::LoopbackRelay::Faults blackout;
  blackout.drop = 1.0;
  relay.relay().setFaults(blackout);
  const int sentBefore = hostA->local_.load();
  EXPECT_TRUE(hxtest::waitUntil([&] { return hostA->local_.load() >= sentBefore + 45; }, 30000));
  relay.relay().setFaults(hxtest::LoopbackRelay::Faults());
  EXPECT_TRUE(hxtest::waitUntil([&] { return ea->keyFrameAsks.load() > 0; }, 30000)) << "B asks A for a key frame";
  // B shows frames again.
  const int before = hostB->remote();
  EXPECT_TRUE(hxtest::waitUntil([&] { return hostB->remote() >= before + 10; }, 30000))
      << "frames after the repair: " << hostB->remote() - before;
  stop = true;
  camera.join();

  ea->Stop();
  eb->Stop();
  EXPECT_TRUE(hxtest::waitUntil([] { return ZRMVideoEngine::runningCaptureDestroys() == 0; }, 5000));
  // Tasks posted by the engines still hold them: let them run.
  std::promise<void> drained;
  ZRMDispatch::sharedInst.asyncOnMainQueue([&] { drained.set_value(); });
  drained.get_future().wait();
}

}  // namespace
