#pragma once
// Shared fixtures of the outgoing-session tests.
#include <gtest/gtest.h>

#include <memory>

#include "fake_encoder.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "support/clock_seam.h"
#include "support/video_engine_fake.h"
#include "support/wait.h"
#include "zrmkit/video/HXCodecMetrix.h"
#include "zrmkit/video/ZRMVideoEncodeOutputSizeAdjuster.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"

namespace outtest {

// A frame whose pixels nobody reads: the fake encoder only looks at its
// timestamp.
inline std::shared_ptr<HXVideoImageBuffer> blankFrame(uint64_t ts, int w = 1280, int h = 720) {
  auto img = std::make_shared<FFMpegVideoImageBuffer>();
  const uint8_t byte = 0;
  img->setRawBuffer(shared_const_buffer(&byte, 1));
  img->setImageSize(w, h);
  img->setPixelFormat(HXPixelFormat_YUV420P);
  img->setTs(ts);
  return img;
}

// Returns the sizes it is told to, and remembers what it was asked.
class ScriptedAdjuster : public ZRMVideoEncodeOutputSizeAdjuster {
 public:
  HXVideoSize calculateCurrSize(int, int, int bitrate, int, int) override {
    lastBitrate = bitrate;
    lastSize = next;
    return next;
  }
  void setHalveLargeInput(bool on) override { halve = on; }
  void setBitrateLadderEnabled(bool) override {}
  HXVideoSize next{1280, 720};
  bool halve = false;
  int lastBitrate = 0;
};

class GpuEngine : public hxtest::RecordingVideoEngine {
 public:
  void setGpuHigh(bool high) { gpuLoadHigh_ = high; }
};

// A session on the fake encoder, on a frozen clock; measurements of its
// metrics happen only when a test calls tick().
class SessionOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeEncoders::get().clear();
    session = ZRMVideoSessionOut::init(&FakeEncoders::factory);
    delegate = std::make_shared<RecordingSessionDelegate>();
    session->setDelegate(delegate);
    session->setUid(42);
  }
  void TearDown() override {
    session->handleEnterBackground();
    EXPECT_TRUE(hxtest::waitUntil([] { return ZRMVideoSessionOut::runningSwitchTasks() == 0; }, 20000));
    session.reset();
  }
  FakeEncoderImpl* fake() { return fakeOf(session->getEncoder()); }
  // n frames at the given suggestion; timestamps continue from the last.
  void push(int n, int suggestKbps, int w = 1280, int h = 720) {
    for (int i = 0; i < n; ++i) {
      session->suggestedBitrate = suggestKbps;
      session->processNewVideoCaptureData(blankFrame(ts_++, w, h), std::make_shared<ZRMVideoFrameContext>());
    }
  }
  // One measurement after a second on the clock.
  void tick() {
    clock.advance(1000);
    session->getMetrix()->measureTask();
  }

  hxtest::ScopedTestClock clock{hxtest::ScopedTestClock::Frozen};
  std::shared_ptr<ZRMVideoSessionOut> session;
  std::shared_ptr<RecordingSessionDelegate> delegate;
  uint64_t ts_ = 0;
};

}  // namespace outtest
