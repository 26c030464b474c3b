#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/relay/ZRMTurnRegister.h"

namespace {

// Counts how often the interface list is read.
struct FakeInterfaces {
  std::unordered_map<std::string, std::string> map;
  int reads = 0;
  FakeInterfaces() {
    hxrelay::setInterfaceListerForTest([this] {
      ++reads;
      return map;
    });
  }
  ~FakeInterfaces() { hxrelay::setInterfaceListerForTest(nullptr); }
};

}  // namespace

TEST(TurnRegister, PayloadIsCompactWithSortedKeys) {
  EXPECT_EQ(turnRegisterPayload("192.168.1.20", 50123, 2), R"({"innerIp":"192.168.1.20:50123","seq":2})");
  EXPECT_EQ(turnRegisterPayload("0.0.0.0", 0, 0), R"({"innerIp":"0.0.0.0:0","seq":0})");
  auto j = nlohmann::json::parse(turnRegisterPayload("10.0.0.1", 1, -3));
  EXPECT_EQ(j["seq"].get<int>(), -3);
}

TEST(TurnRegister, InterfacePreferenceByName) {
  using Map = std::unordered_map<std::string, std::string>;
  const struct {
    Map interfaces;
    const char* expected;
  } cases[] = {
      {{{"wlan0", "10.0.0.9"}, {"eth0", "10.0.0.1"}, {"en0", "10.0.0.2"}}, "10.0.0.2"},
      {{{"en0", "10.0.0.2"}, {"en0/ipv4", "10.0.0.3"}}, "10.0.0.3"},
      {{{"wlan0", "10.0.0.9"}, {"pdp_ip0", "10.0.0.4"}, {"eth0", "10.0.0.1"}}, "10.0.0.4"},
      {{{"wlan0", "10.0.0.9"}, {"Ethernet 2", "10.0.0.5"}}, "10.0.0.5"},
      {{{"wlan0", "10.0.0.9"}, {"e", "10.0.0.6"}}, "10.0.0.6"},  // a beginning of "eth"
      {{{"wlan0", "10.0.0.9"}, {"tun0", "10.8.0.1"}}, "10.8.0.1"},
      {{{"wlan0", "10.0.0.9"}}, "10.0.0.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(hxrelay::chooseInterfaceAddress(c.interfaces), c.expected);
}

TEST(TurnRegister, LocalIpKeepsUsableCandidate) {
  FakeInterfaces fake;
  fake.map = {{"eth0", "10.0.0.1"}};
  EXPECT_EQ(getLocalIp("192.168.7.7"), "192.168.7.7");
  EXPECT_EQ(fake.reads, 0);
}

TEST(TurnRegister, LocalIpChoiceIsCachedFor120Seconds) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture logs;
  FakeInterfaces fake;
  fake.map = {{"wlan0", "10.0.0.9"}, {"Eth1", "10.0.0.5"}};
  EXPECT_EQ(getLocalIp("0.0.0.0"), "10.0.0.5");
  EXPECT_EQ(fake.reads, 1);

  fake.map = {{"eth0", "10.0.0.1"}};
  clock.advance(119000);
  EXPECT_EQ(getLocalIp("127.0.0.1"), "10.0.0.5");
  EXPECT_EQ(fake.reads, 1);

  clock.advance(1000);
  EXPECT_EQ(getLocalIp("0.0.0.0"), "10.0.0.1");
  EXPECT_EQ(fake.reads, 2);
}

TEST(TurnRegister, LocalIpWithoutInterfaces) {
  FakeInterfaces fake;
  EXPECT_EQ(getLocalIp("0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(getLocalIp("127.0.0.1"), "0.0.0.0");
}

TEST(TurnRegister, CheckSchedule) {
  // 10 ms to the first check, 100 ms to the second and third, then 500 ms:
  // 21 checks span 10 + 2 x 100 + 18 x 500 ms.
  const struct {
    int check;
    int64_t delayMs;
  } cases[] = {{1, 10}, {2, 100}, {3, 100}, {4, 500}, {21, 500}, {22, 500}};
  for (const auto& c : cases) EXPECT_EQ(hxrelay::turnRegisterCheckDelayMs(c.check), c.delayMs) << c.check;
  int64_t span = 0;
  for (int k = 1; k <= 21; ++k) span += hxrelay::turnRegisterCheckDelayMs(k);
  EXPECT_EQ(span, 9210);
}
