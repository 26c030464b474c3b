#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "zrmkit/call/ZRMCallStatus.h"

namespace {

struct ScopedConnectivity {
  explicit ScopedConnectivity(bool on) {
    ZRMCallStatus::setConnectivityProbe([on] { return on; });
  }
  ~ScopedConnectivity() { ZRMCallStatus::setConnectivityProbe(nullptr); }
};

ZRMCallStatus status(std::initializer_list<std::pair<int32_t ZRMCallStatus::*, int32_t>> fields) {
  ZRMCallStatus s;
  for (const auto& [field, value] : fields) s.*field = value;
  return s;
}

}  // namespace

TEST(CallStatusScore, Table) {
  ScopedConnectivity net(true);
  using S = ZRMCallStatus;
  struct Case {
    const char* name;
    ZRMCallStatus s;
    int want;
  } cases[] = {
      {"clean", status({}), 100},
      {"heavy down loss", status({{&S::lossRateDown, 60}}), 1},
      {"heavy down loss and everything else", status({{&S::lossRateDown, 60}, {&S::rtt, 2000}, {&S::bandwidthUp, 10}}),
       1},
      {"mixed", status({{&S::lossRateDown, 5}, {&S::jitterCount, 2}, {&S::rtt, 300}, {&S::bandwidthDown, 700},
                        {&S::bandwidthUp, 300}, {&S::jitterBufferLossRate, 10}}),
       37},
      {"up loss", status({{&S::lossRateUp, 30}}), 70},
      {"jitter capped", status({{&S::jitterCount, 20}}), 50},
      {"rtt 1500", status({{&S::rtt, 1500}}), 50},
      {"rtt 999", status({{&S::rtt, 999}}), 51},
      {"rtt 100", status({{&S::rtt, 100}}), 100},
      {"down 150", status({{&S::bandwidthDown, 150}}), 25},
      {"down 900", status({{&S::bandwidthDown, 900}}), 80},
      {"down 500", status({{&S::bandwidthDown, 500}}), 66},
      {"down 100 up 50", status({{&S::bandwidthDown, 100}, {&S::bandwidthUp, 50}}), 2},
      {"up 300", status({{&S::bandwidthUp, 300}}), 80},
      {"down 1000", status({{&S::bandwidthDown, 1000}}), 100},
      {"up 500", status({{&S::bandwidthUp, 500}}), 100},
      {"negative bandwidth", status({{&S::bandwidthDown, -5}, {&S::bandwidthUp, -5}}), 100},
      {"jitter buffer 10", status({{&S::jitterBufferLossRate, 10}}), 80},
      {"jitter buffer 5", status({{&S::jitterBufferLossRate, 5}}), 100},
      {"stalled", status({{&S::networkReachable, -1}}), 40},
      {"stalled, loss 10", status({{&S::networkReachable, -1}, {&S::lossRateDown, 10}}), 30},
      {"stalled, loss 60", status({{&S::networkReachable, -1}, {&S::lossRateDown, 60}}), 1},
      {"lost", status({{&S::networkReachable, -2}}), 0},
      {"not reachable", status({{&S::networkReachable, 0}}), 0},
  };
  for (auto& c : cases) EXPECT_EQ(c.s.getNetworkQuality(), c.want) << c.name;
}

TEST(CallStatusScore, LoggingAndConnectivity) {
  hxtest::LogCapture log;
  {
    ScopedConnectivity net(true);
    auto lost = status({{&ZRMCallStatus::networkReachable, -2}});
    EXPECT_EQ(lost.getNetworkQuality(), 0);
    EXPECT_TRUE(log.contains("net quality: 0. loss:0,0, jitter:0, RTT:0, bandwidth:0,0. jitterBufferLoss:0. net reachable:-2"));
    log.clear();
    auto none = status({{&ZRMCallStatus::networkReachable, 0}});
    EXPECT_EQ(none.getNetworkQuality(), 0);
    EXPECT_FALSE(log.contains("net quality"));
  }
  ScopedConnectivity offline(false);
  ZRMCallStatus clean;
  EXPECT_EQ(clean.getNetworkQuality(), 0);
  EXPECT_FALSE(log.contains("net quality"));
}
