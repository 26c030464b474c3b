// The camera preview of the device tests over the real media library while
// the facade is in a video call on loopback relays (the library hands the
// camera's frames to the call's delegates once a call with video begins):
// FFmpeg's colour bars go through the frame pool to the GUI thread.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/pulse_fixture.h"
// clang-format on

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/utils/DeviceManager.h"
#include "support/qt/qt_wait.h"

namespace previewcall {

// The call fixture sends the sound of its devices to a file of its own
// (SDL's disk driver) and leaves that setting behind; the program's later
// tests play through the private server again.
class RestoreSdlAudio {
 public:
  RestoreSdlAudio() {
    for (int i = 0; i < 2; ++i) {
      const char* v = std::getenv(kNames[i]);
      had_[i] = v != nullptr;
      if (v) old_[i] = v;
    }
  }
  ~RestoreSdlAudio() {
    for (int i = 0; i < 2; ++i) {
      if (had_[i])
        setenv(kNames[i], old_[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }

 private:
  static constexpr const char* kNames[2] = {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"};
  bool had_[2] = {false, false};
  std::string old_[2];
};

TEST(RealKitPreviewInCall, CameraFramesReachThePoolAndTheGuiThread) {
  // The call's sound devices open on a private server, as everywhere in
  // this program: the library's device monitor outlives the test.
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  RestoreSdlAudio restoreSdl;
  hxtest::LavfiCamera camera(320, 240, 30, "smptebars");
  hxtest::FacadeCall call(47);
  std::string error;
  auto& host = call.addHost(1647, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(call.join(5647, error, 30000, 2)) << error;
  QTemporaryDir data;
  const QString savedData = QLCache::appDataPath;
  QLCache::appDataPath = data.path();
  {
    DeviceManager dm(host.facade());
    // The library emits on its video thread; the signals are read where the
    // window reads them, on the GUI thread.
    struct FrameSignal {
      int rotation;
      bool mirrored;
      int token, width, height;
    };
    std::vector<FrameSignal> frames;
    QObject guiSide;
    QObject::connect(
        &dm, &DeviceManager::cameraFrameRefreshed, &guiSide,
        [&frames](int r, bool m, int t, int w, int h) { frames.push_back({r, m, t, w, h}); }, Qt::QueuedConnection);
    dm.updateInfoAndSaveState();
    ASSERT_TRUE(dm.prepareToTestCamera());
    ASSERT_TRUE(qortest::waitFor([&] { return frames.size() >= 10; }, 30000)) << frames.size();
    const FrameSignal last = frames.back();
    EXPECT_EQ(last.rotation, 0);
    EXPECT_TRUE(last.mirrored) << "the preview is mirrored";
    EXPECT_EQ(last.width, 320);
    EXPECT_EQ(last.height, 240);
    // One pool entry for the preview: every frame signal names it.
    for (const auto& f : frames) EXPECT_EQ(f.token, last.token);
    std::shared_ptr<HXVideoImageBuffer> got;
    ASSERT_TRUE(GlobalFramePool::instance().takeFrame(last.token, got));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->getImageSize(), (HXVideoSize{320, 240}));
    // The bars' luma along a row of the top part: six of the seven bars
    // are well above black (the blue one is dark).
    ASSERT_GE(got->getRawBufferSize(), 320u * 240u);
    const uint8_t* y = got->getRawBuffer();
    int bright = 0;
    for (int x = 0; x < 320; x += 8) bright += y[60 * 320 + x] > 50;
    EXPECT_GE(bright, 25);

    // Leaving the tests takes the preview delegate away: no more frames.
    dm.resetDeviceState();
    qortest::drainEvents();
    const int after = static_cast<int>(frames.size());
    const int localBefore = host.delegate->localFrames();
    ASSERT_TRUE(qortest::waitFor([&] { return host.delegate->localFrames() >= localBefore + 10; }, 30000));
    qortest::drainEvents();
    EXPECT_EQ(static_cast<int>(frames.size()), after);
  }
  QLCache::appDataPath = savedData;
  EXPECT_TRUE(call.destroyHost(host));
}

}  // namespace previewcall
