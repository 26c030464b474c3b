// The video engine's operations keep their order (the call layer and the
// screen-share engine are built against the table), and the recording fake
// answers through the interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/video_engine_fake.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "support/vtable_slot.h"

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
using hxtest::slotOf;

TEST(VideoEngineInterface, OperationsFollowTheTransportSideInOrder) {
  using E = ZRMVideoEngine;
  const long first = slotOf(&E::requestUIInfoViewPos);
  EXPECT_GT(first, slotOf(&E::notifyNotSeenInUI)) << "the transport session's side comes first";
  const long order[] = {
      slotOf(&E::requestUIInfoViewPos), slotOf(&E::stopAcceptVideoForLowBandwidth),
      slotOf(&E::getTransportSession), slotOf(&E::setTransportSession), slotOf(&E::getActiveParticipants),
      slotOf(&E::setActiveParticipants), slotOf(&E::setNetQuality), slotOf(&E::StartPreview), slotOf(&E::Start),
      slotOf(&E::Stop), slotOf(&E::getCameraPosition), slotOf(&E::setCameraPosition),
      slotOf(&E::getVideoAverageBitrate), slotOf(&E::setVideoAverageBitrate), slotOf(&E::getVideoFramerate),
      slotOf(&E::setVideoFramerate), slotOf(&E::getVideoPreset), slotOf(&E::setVideoPreset),
      slotOf(&E::setVideoPreferredMode), slotOf(&E::getMaxVideoSize), slotOf(&E::SetMaxVideoSize),
      slotOf(&E::getVideoCodecCategory), slotOf(&E::setVideoCodecCategory), slotOf(&E::getVideoMaxAvergeBitrate),
      slotOf(&E::setVideoMaxAvergeBitrate), slotOf(&E::isCameraOn), slotOf(&E::setCameraOn),
      slotOf(&E::setCameraId), slotOf(&E::setAudioEngine), slotOf(&E::getDevice), slotOf(&E::registerGLView),
      slotOf(&E::unRegisterGLView), slotOf(&E::getCurrentDeviceOrientation),
      slotOf(&E::SetVirtualBackgroundAlgorithm), slotOf(&E::GetVirtualBackgroundAlgorithm),
      slotOf(&E::SetVirtualBackgroundBackground), slotOf(&E::GetVirtualBackgroundBackground),
      slotOf(&E::handleEnterBackground), slotOf(&E::handleEnterForeground), slotOf(&E::handleResignActive),
      slotOf(&E::handleBecameActive), slotOf(&E::handleRotation), slotOf(&E::checkGpuLoad),
      slotOf(&E::decideVideoCodecForUser), slotOf(&E::onMemberUIOfMeInfoChanged)};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) EXPECT_EQ(order[i], first + static_cast<long>(i)) << i;
}
#endif

TEST(VideoEngineInterface, RecordingFakeAnswersThroughTheInterface) {
  auto fake = std::make_shared<hxtest::RecordingVideoEngine>();
  std::shared_ptr<ZRMVideoEngine> engine = fake;
  fake->startResult = false;
  EXPECT_FALSE(engine->Start());
  EXPECT_TRUE(engine->setCameraOn(0));
  EXPECT_EQ(engine->isCameraOn(), 0);
  EXPECT_TRUE(engine->SetMaxVideoSize(HXVideoSize{640, 360}));
  EXPECT_EQ(engine->getMaxVideoSize(), (HXVideoSize{640, 360}));
  engine->Stop();
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"Start", "setCameraOn 0", "SetMaxVideoSize 640x360", "Stop"}));
  EXPECT_FALSE(engine->delegate());
}

}  // namespace
