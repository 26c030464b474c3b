// The live room manager's operations keep their order (the client is built
// against the table), and the recording fake answers through the interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/live_manager_fake.h"
#include "support/vtable_slot.h"

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
using hxtest::slotOf;

TEST(LiveRoomMgrInterface, OperationsSitInTheirPlaces) {
  using M = QorLiveRoomMgr;
  // Slots 0 and 1: the destructor.
  const long order[] = {slotOf(&M::setLiveCallback),      slotOf(&M::ReqPushURL),
                        slotOf(&M::setCaptureType),       slotOf(&M::SetDesignatedWindowTitle),
                        slotOf(&M::SetDesignatedHwnd),    slotOf(&M::StartPushStream),
                        slotOf(&M::SwitchPushAudioType),  slotOf(&M::StopPushStream),
                        slotOf(&M::DisconnectLiveRoom),   slotOf(&M::isPushing),
                        slotOf(&M::SelectWindow),         slotOf(&M::SelectScreen),
                        slotOf(&M::setPushUrl),           slotOf(&M::createLiveRoom),
                        slotOf(&M::getLiveRoomPushUrl),   slotOf(&M::getLiveRoomPullUrl),
                        slotOf(&M::endLiveRoom),          slotOf(&M::getNotEndLiveRoomList)};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) EXPECT_EQ(order[i], static_cast<long>(i) + 2) << i;
  EXPECT_EQ(slotOf(&LiveCallback::ConnectCallback), 0);
  EXPECT_EQ(slotOf(&LiveCallback::ReservedCallback), 4);
}
#endif

TEST(LiveRoomMgrInterface, RecordingFake) {
  auto fake = std::make_shared<hxtest::RecordingLiveRoomMgr>();
  std::shared_ptr<QorLiveRoomMgr> mgr = fake;
  mgr->ReqPushURL("room-1");
  mgr->StartPushStream(5);
  EXPECT_TRUE(mgr->isPushing());
  int status = 0;
  mgr->endLiveRoom("room-1", [&](std::vector<std::string>, int s) { status = s; });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"ReqPushURL room-1", "StartPushStream 5", "endLiveRoom room-1"}));
}

}  // namespace
