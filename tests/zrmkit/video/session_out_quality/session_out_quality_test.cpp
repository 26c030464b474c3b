// What an outgoing session reports to the call quality: its output sizes
// while running, and its frame-rate, bitrate and encode-cost statistics when
// it goes away. The call quality's queue runs on the dispatch pool.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "../session_out/fake_encoder.h"
#include "../session_out/session_support.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "support/wait.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using namespace outtest;

class SessionOutQuality : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }

  template <typename Fn>
  void onQueue(Fn fn) {
    std::promise<void> done;
    ZRMDispatch::sharedInst.asyncOnQueue(quality->queue, [&] {
      fn(*quality);
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  std::shared_ptr<ZRMCallQuality> quality = std::make_shared<ZRMCallQuality>();
};

TEST_F(SessionOutQuality, SizesWhileRunningAndStatisticsAtTheEnd) {
  FakeEncoders::get().clear();
  auto session = ZRMVideoSessionOut::init(&FakeEncoders::factory);
  auto out = std::make_shared<RecordingSessionDelegate>();
  session->setDelegate(out);
  session->setStreamIndex(1);
  session->setUid(42);
  session->setCallQuality(quality);
  auto adjuster = std::make_shared<ScriptedAdjuster>();
  session->setOutputSizeAdjuster(adjuster);
  for (uint64_t i = 0; i < 300 && session->getMetrix()->codecOut.count() < 2; ++i) {
    session->suggestedBitrate = 300;
    session->processNewVideoCaptureData(blankFrame(i), std::make_shared<ZRMVideoFrameContext>());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  session->handleEnterBackground();
  auto m = session->getMetrix();
  ASSERT_GE(m->codecOut.count(), 1);
  const double fpsMax = m->codecOut.max_double(), bitsMax = m->bitrate.max_double();
  const int samples = m->codecOut.count();
  // The statistics go to the call quality when the last holder lets go of
  // the session, which may be a frame still on its way through the encoder
  // or the session's own second tick; the last holder may still be running
  // the destructor when the session counts as expired. Its encoder is
  // released at the destructor's end.
  ASSERT_GE(FakeEncoders::get().count(), 1u);
  session.reset();
  ASSERT_TRUE(hxtest::waitUntil(
      [] {
        auto& all = FakeEncoders::get();
        for (size_t i = 0; i < all.count(); ++i)
          if (!all.isDestroyed(all.at(i))) return false;
        return true;
      },
      20000))
      << "the session was never let go";

  onQueue([&](ZRMCallQuality& q) {
    const auto& i = q.important;
    EXPECT_EQ(i.videoThumbSizeMax.find("1280"), 0u) << i.videoThumbSizeMax;
    EXPECT_TRUE(i.videoMainSizeMax.empty());
    EXPECT_EQ(i.videoThumbFrameRate.count, samples);
    EXPECT_DOUBLE_EQ(i.videoThumbFrameRate.max, fpsMax);
    EXPECT_DOUBLE_EQ(i.videoThumbBitRate.max, bitsMax / 1024);
    EXPECT_EQ(i.videoMainFrameRate.count, 0);
  });
}

}  // namespace
