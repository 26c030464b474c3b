#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "zrmkit/call/ZRMCallSignal.h"

using json = nlohmann::json;

TEST(CallSignal, InitDefaults) {
  auto s = ZRMCallSignal::init();
  EXPECT_EQ(s->type, 9);
  EXPECT_EQ(s->lifeTime, 40);
  EXPECT_EQ(s->signalId.size(), 36u);
  EXPECT_EQ(s->signalString(), "end");
  EXPECT_FALSE(s->option);
  EXPECT_FALSE(s->info);
  EXPECT_NE(ZRMCallSignal::init()->signalId, s->signalId);
}

TEST(CallSignal, NamesOfCodes) {
  const std::pair<int, const char*> table[] = {
      {1, "invite"},       {2, "sid_request"},   {3, "sid_created"},         {4, "ring"},
      {5, "server_ring"},  {6, "accept"},        {7, "reject"},              {8, "cancel"},
      {9, "end"},          {10, "busy"},         {20, "member_operation"},   {21, "member_state"},
      {22, "member_state_request"},              {24, "extension_op"},       {30, "state_sync"},
      {31, "state_info"},  {32, "new_relays"},   {0, "null"},                {11, "null"},
      {19, "null"},        {23, "null"},         {25, "null"},               {29, "null"},
      {33, "null"},        {-1, "null"}};
  for (const auto& [code, name] : table) EXPECT_STREQ(ZRMCallSignal::nameOf(code), name) << code;
}

// Every code survives signal -> packet -> wire text -> packet -> signal.
TEST(CallSignal, RoundTripThroughTheWireForEveryCode) {
  for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 22, 24, 30, 31, 32}) {
    auto s = ZRMCallSignal::init();
    s->type = code;
    s->fromUid = 1001;
    s->toUid = -1;
    s->sessionId = 1234567890123LL;
    s->lifeTime = 60;
    s->timestamp = 1700000000555;
    s->option = std::make_shared<json>(json::parse(R"({"relays":["127.0.0.1:1"],"n":2})"));
    s->info = std::make_shared<json>(json::parse(R"(["x",1])"));
    s->sourceMark = 1;

    auto packet = s->packetOfSignal();
    EXPECT_EQ(packet->category, 1);
    EXPECT_EQ(packet->sourceMark, 1);
    const std::string text = packet->toJsonString();
    auto read = ZRMSignalPacket::packetWithString(text.data(), text.size());
    read->sourceMark = packet->sourceMark;
    auto back = ZRMCallSignal::signalFromPacket(*read);
    ASSERT_TRUE(back) << code;
    EXPECT_EQ(back->type, code);
    EXPECT_EQ(back->fromUid, 1001);
    EXPECT_EQ(back->toUid, -1);
    EXPECT_EQ(back->sessionId, 1234567890123LL);
    EXPECT_EQ(back->lifeTime, 60);
    EXPECT_EQ(back->timestamp, 1700000000555);
    EXPECT_EQ(back->signalId, s->signalId);
    EXPECT_EQ(*back->option, *s->option);
    EXPECT_EQ(*back->info, *s->info);
    EXPECT_EQ(back->sourceMark, 1);
    EXPECT_EQ(back->signalString(), ZRMCallSignal::nameOf(code));
  }
}

TEST(CallSignal, PacketsOfOneSignalShareIdAndTimeButNotPayload) {
  auto s = ZRMCallSignal::init();
  s->option = std::make_shared<json>(json{{"a", 1}});
  auto p1 = s->packetOfSignal();
  auto p2 = s->packetOfSignal();
  EXPECT_EQ(p1->signalId, p2->signalId);
  EXPECT_EQ(p1->timestamp, p2->timestamp);
  (*s->option)["a"] = 2;
  EXPECT_EQ(p1->option["a"], 1);
}

TEST(CallSignal, MissingPayloadsBecomeNullValues) {
  auto s = ZRMCallSignal::init();
  const std::string text = s->packetOfSignal()->toJsonString();
  EXPECT_EQ(text.find("\"o\""), std::string::npos);
  EXPECT_EQ(text.find("\"i\""), std::string::npos);
  auto back = ZRMCallSignal::signalFromPacket(*ZRMSignalPacket::packetWithString(text.data(), text.size()));
  ASSERT_TRUE(back->option);
  ASSERT_TRUE(back->info);
  EXPECT_TRUE(back->option->is_null());
  EXPECT_TRUE(back->info->is_null());
}

TEST(CallSignal, OtherCategoriesGiveNoSignal) {
  hxtest::LogCapture log;
  ZRMSignalPacket p;
  p.category = 100;
  EXPECT_FALSE(ZRMCallSignal::signalFromPacket(p));
  EXPECT_TRUE(log.contains("signal category is not call:100"));
}
