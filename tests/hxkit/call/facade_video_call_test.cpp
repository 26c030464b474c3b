#include <gtest/gtest.h>

#include <string>

#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"

namespace {

constexpr int kWaitMs = 30000;
// Datagram types at the media relay: a key frame of the main stream, and a
// receiver's request for one.
constexpr uint8_t kKeyFrame = 31;
constexpr uint8_t kKeyFrameRequest = 33;

size_t countFrom(hxtest::TurnRelay& relay, uint8_t type, int64_t uid) {
  size_t n = 0;
  for (const auto& m : relay.receivedOfType(type)) n += m->from == static_cast<uint64_t>(uid);
  return n;
}

// Teacher and student in a video call through their facades: each facade's
// own video engine opens the camera (an FFmpeg test source), encodes it and
// sends it through the media relay, which loses 20 % of what it forwards.
// The student's host gets decoded pictures of the camera's size; after an
// outage that loses everything for a while the student asks the teacher for
// a key frame and the picture comes back.
TEST(FacadeVideoCall, CameraReachesThePeerDecodedAndRecoversAfterAnOutage) {
  hxtest::LogCapture logs;
  hxtest::LavfiCamera camera(320, 240, 15);
  hxtest::FacadeCall call(31);
  std::string error;
  auto& teacher = call.addHost(1401, error);
  ASSERT_EQ(error, "");
  auto& student = call.addHost(1402, error);
  ASSERT_EQ(error, "");
  // Statistics come from the video engine's session: none before the call.
  EXPECT_EQ(student.kit->avgRTT(), -1);
  ASSERT_TRUE(call.join(5252, error, kWaitMs, 2)) << error;

  auto& relay = call.mediaRelay();
  hxtest::LoopbackRelay::Faults lossy;
  lossy.drop = 0.2;
  relay.relay().setFaults(lossy);

  ASSERT_TRUE(hxtest::waitUntil([&] { return student.delegate->remoteFrames() >= 30; }, kWaitMs))
      << "remote frames at the student: " << student.delegate->remoteFrames();
  EXPECT_GT(teacher.delegate->localFrames(), 0) << "the teacher's host sees its own camera";
  auto seen = student.delegate->remoteVideo();
  EXPECT_EQ(seen.badFrames, 0);
  // An encoder that falls behind (a busy machine) sends half the size; the
  // teacher's log says when.
  const bool halved = logs.contains("set half size hint to encoder 1401 main");
  EXPECT_TRUE(seen.lastSize == (HXVideoSize{320, 240}) || (halved && seen.lastSize == (HXVideoSize{160, 120})))
      << seen.lastSize.width << "x" << seen.lastSize.height << (halved ? " (halved)" : "");
  EXPECT_GT(countFrom(relay, kKeyFrame, teacher.uid), 0u);

  // Round trip and downlink are measured once video flows (the uplink
  // figure needs reports the stand-in relay does not send).
  EXPECT_TRUE(hxtest::waitUntil(
      [&] { return student.kit->avgRTT() >= 0 && student.kit->bandwidthDown() > 0 && teacher.kit->avgRTT() >= 0; },
      kWaitMs))
      << "rtt " << student.kit->avgRTT() << ", down " << student.kit->bandwidthDown();

  // Outage: everything lost until enough has gone to break the stream.
  const size_t requestsBefore = countFrom(relay, kKeyFrameRequest, student.uid);
  const size_t keysBefore = countFrom(relay, kKeyFrame, teacher.uid);
  const size_t droppedBefore = relay.relay().stats().dropped;
  hxtest::LoopbackRelay::Faults outage;
  outage.drop = 1.0;
  relay.relay().setFaults(outage);
  ASSERT_TRUE(hxtest::waitUntil([&] { return relay.relay().stats().dropped >= droppedBefore + 300; }, kWaitMs));
  relay.relay().setFaults(lossy);
  const int framesAfterOutage = student.delegate->remoteFrames();

  EXPECT_TRUE(hxtest::waitUntil([&] { return countFrom(relay, kKeyFrameRequest, student.uid) > requestsBefore; },
                                kWaitMs))
      << "no key-frame request from the student after the outage";
  EXPECT_TRUE(
      hxtest::waitUntil([&] { return countFrom(relay, kKeyFrame, teacher.uid) > keysBefore; }, kWaitMs))
      << "no key frame from the teacher after the outage";
  EXPECT_TRUE(
      hxtest::waitUntil([&] { return student.delegate->remoteFrames() >= framesAfterOutage + 15; }, kWaitMs))
      << "the picture did not come back: " << student.delegate->remoteFrames() - framesAfterOutage;
  EXPECT_EQ(student.delegate->remoteVideo().badFrames, 0);

  EXPECT_TRUE(call.destroyHost(teacher)) << "teacher's call manager, transport, engines or session survived";
  EXPECT_TRUE(call.destroyHost(student));
  EXPECT_TRUE(hxtest::FacadeCall::devicesReleased(20000)) << "an audio device stayed open";
}

}  // namespace
