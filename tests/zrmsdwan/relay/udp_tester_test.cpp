#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <chrono>
#include <set>
#include <thread>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/loopback_relay.h"
#include "zrmsdwan/relay/UdpTestRanking.h"
#include "zrmsdwan/relay/ZRMUdpTester.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "support/wait.h"

namespace {

using hxtest::waitUntil;

// An echo relay whose answers leave `delayMs` late (or never).
std::unique_ptr<hxtest::LoopbackRelay> echoRelay(uint32_t seed, int delayMs, bool silent = false) {
  auto r = std::make_unique<hxtest::LoopbackRelay>(seed, hxtest::LoopbackRelay::Routing::Echo);
  hxtest::LoopbackRelay::Faults f;
  f.delayRatio = delayMs > 0 ? 1.0 : 0.0;
  f.delayMs = delayMs;
  f.silent = silent;
  r->setFaults(f);
  return r;
}

size_t probesReceived(const hxtest::LoopbackRelay& r) {
  size_t n = 0;
  for (auto& d : r.received()) n += (d.message && d.message->type == 0) ? 1 : 0;
  return n;
}

class UdpTesterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }

  // Lets the echoes arrive in real time, then moves the clock past the
  // collecting window so that the test stops and ranks.
  void finish(const std::shared_ptr<ZRMUdpTester>& tester, int echoWaitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(echoWaitMs));
    clock.advance(UdpTesterImpl::kCollectMs);
    ASSERT_TRUE(waitUntil([&] { return tester->currentTest() && tester->currentTest()->finished(); }, 3000));
  }

  hxtest::ScopedTestClock clock;
};

}  // namespace

TEST_F(UdpTesterTest, RanksRelaysByRoundTrip) {
  // Each relay keeps the probe; the test moves the clock on to the relay's
  // delay and then lets it answer, one delay after the other. Once every
  // probe is out the clock is frozen, so each round trip is its delay plus
  // the same send-to-freeze time, however long the echoes take on a busy
  // machine.
  const int delays[] = {20, 45, 45, 130};
  std::vector<std::unique_ptr<hxtest::LoopbackRelay>> relays;
  std::mutex mu;
  std::map<size_t, hxtest::LoopbackRelay::Received> probes;
  for (size_t i = 0; i < 4; ++i) {
    relays.push_back(std::make_unique<hxtest::LoopbackRelay>(static_cast<uint32_t>(10 + i),
                                                             hxtest::LoopbackRelay::Routing::Echo));
    relays.back()->onType(0, [&mu, &probes, i](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received& d) {
      std::lock_guard<std::mutex> g(mu);
      probes.emplace(i, d);
      return true;
    });
  }
  relays.push_back(echoRelay(20, 0, /*silent=*/true));
  std::vector<std::string> list;
  for (auto& r : relays) list.push_back(r->address());
  // Offer them in another order than their speed.
  std::swap(list[0], list[3]);

  auto tester = ZRMUdpTester::create();
  tester->testRelays(list);
  // Before the first test finishes: its addresses in some order.
  auto early = tester->suggestedRelays();
  EXPECT_EQ(std::set<std::string>(early.begin(), early.end()), std::set<std::string>(list.begin(), list.end()));

  ASSERT_TRUE(waitUntil(
      [&] {
        std::lock_guard<std::mutex> g(mu);
        return probes.size() == 4;
      },
      3000));
  ZRMClock::freeze(true);
  auto test = tester->currentTest();
  int advanced = 0;
  int released = 0;
  for (int delay : {20, 45, 130}) {
    clock.advance(delay - advanced);
    advanced = delay;
    for (size_t i = 0; i < 4; ++i) {
      if (delays[i] != delay) continue;
      std::lock_guard<std::mutex> g(mu);
      relays[i]->reply(probes.at(i), *probes.at(i).message);
      ++released;
    }
    ASSERT_TRUE(waitUntil([&] { return test->answered() == released; }, 3000)) << delay;
  }
  finish(tester, 0);

  const auto rtts = test->rtts();
  ASSERT_EQ(rtts.size(), 5u);
  const std::vector<std::string> order = test->addresses();
  auto rttOf = [&](size_t i) {
    return rtts[std::find(order.begin(), order.end(), relays[i]->address()) - order.begin()];
  };
  for (size_t i = 0; i < 4; ++i) EXPECT_GE(rttOf(i), delays[i]) << i;
  // Answered later, so longer: the measured order follows the delays.
  EXPECT_LT(rttOf(0), rttOf(1));
  EXPECT_LT(rttOf(0), rttOf(2));
  EXPECT_LT(std::max(rttOf(1), rttOf(2)), rttOf(3));
  EXPECT_EQ(rttOf(4), -1);
  EXPECT_EQ(hxrelay::relayTestScore(rttOf(4)), 999);

  const auto ranked = tester->suggestedRelays();
  ASSERT_EQ(ranked.size(), 5u);
  EXPECT_EQ(ranked.front(), relays[0]->address());
  EXPECT_EQ(ranked.back(), relays[4]->address()) << "the silent relay ranks last";
}

TEST_F(UdpTesterTest, StaleOrForeignEchoesAreDropped) {
  hxtest::LogCapture logs;
  auto stale = echoRelay(30, 0);
  auto foreign = echoRelay(31, 0);
  hxtest::LoopbackRelay stranger(32);
  // One relay answers with the previous test's seq, the other has a third
  // party answer in its place.
  stale->onType(0, [](hxtest::LoopbackRelay& r, const hxtest::LoopbackRelay::Received& d) {
    ZRMUdpMessage echo = *d.message;
    echo.seq = static_cast<uint16_t>(d.message->seq - 1);
    r.reply(d, echo);
    return true;
  });
  foreign->onType(0, [&stranger](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received& d) {
    stranger.send(*d.message, d.from);
    return true;
  });
  auto good = echoRelay(33, 0);

  auto tester = ZRMUdpTester::create();
  tester->testRelays({stale->address(), foreign->address(), good->address()});
  finish(tester, 300);
  const auto rtts = tester->currentTest()->rtts();
  ASSERT_EQ(rtts.size(), 3u);
  EXPECT_EQ(rtts[0], -1);
  EXPECT_EQ(rtts[1], -1);
  EXPECT_GE(rtts[2], 0);
  EXPECT_TRUE(logs.contains("belong to last test, current: 1"));
  EXPECT_TRUE(logs.contains("should not happen: test relay channel"));
}

TEST_F(UdpTesterTest, AtMost64RelaysAreProbed) {
  auto relay = echoRelay(40, 0);
  const std::vector<std::string> list(70, relay->address());
  auto tester = ZRMUdpTester::create();
  tester->testRelays(list);
  ASSERT_TRUE(waitUntil([&] { return probesReceived(*relay) >= 64; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(probesReceived(*relay), 64u);
  std::set<int> tids;
  for (auto& d : relay->received()) tids.insert(d.message->tid);
  EXPECT_EQ(tids.size(), 64u);
  EXPECT_EQ(*tids.rbegin(), 63);
  finish(tester, 0);
  EXPECT_EQ(tester->suggestedRelays().size(), 16u);
}

TEST_F(UdpTesterTest, TestsCloserThanOneSecondStartOnce) {
  auto relay = echoRelay(50, 0);
  auto tester = ZRMUdpTester::create();
  tester->testRelays({relay->address()});
  clock.advance(500);
  tester->testRelays({relay->address()});
  ASSERT_TRUE(waitUntil([&] { return probesReceived(*relay) >= 1; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(probesReceived(*relay), 1u);
  EXPECT_EQ(tester->currentTest()->testId(), 1);

  // A second later a new test runs and, once finished, replaces the first.
  finish(tester, 50);
  clock.advance(1000);
  tester->testRelays({relay->address()});
  ASSERT_TRUE(waitUntil([&] { return probesReceived(*relay) >= 2; }, 3000));
  EXPECT_EQ(tester->currentTest()->testId(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  clock.advance(UdpTesterImpl::kCollectMs);
  ASSERT_TRUE(waitUntil([&] { return tester->currentTest()->testId() == 2; }, 3000));
}

// A list that replaced the one under test (archived list at start, fetched
// list a moment later) is measured at once: the gap holds for repeats only.
TEST_F(UdpTesterTest, ANewListWithinTheGapIsTestedAtOnce) {
  auto archived = echoRelay(50, 0);
  auto fetched = echoRelay(50, 0);
  auto tester = ZRMUdpTester::create();
  tester->testRelays({archived->address()});
  clock.advance(500);
  tester->testRelays({fetched->address()});
  ASSERT_TRUE(waitUntil([&] { return probesReceived(*fetched) >= 1; }, 3000)) << "the new list was not tested";
  finish(tester, 50);
  ASSERT_TRUE(waitUntil([&] { return tester->currentTest()->testId() == 2; }, 3000));
  EXPECT_EQ(tester->suggestedRelays(), std::vector<std::string>{fetched->address()});
}

TEST_F(UdpTesterTest, OneRelayUnderTwoNamesAnswersForBoth) {
  // Both entries lead to one endpoint; each echo is taken for the entry its
  // tid names.
  auto relay = echoRelay(60, 0);
  const std::string alias = "localhost:" + std::to_string(relay->port());
  auto tester = ZRMUdpTester::create();
  tester->testRelays({relay->address(), alias});
  finish(tester, 200);
  const auto rtts = tester->currentTest()->rtts();
  ASSERT_EQ(rtts.size(), 2u);
  EXPECT_GE(rtts[0], 0);
  EXPECT_GE(rtts[1], 0);
}

TEST_F(UdpTesterTest, EchoAfterTheTestStoppedIsNotCounted) {
  // The relay keeps the probe and answers only once the test is over (6 s
  // after the probe on the library clock).
  hxtest::LoopbackRelay relay(70, hxtest::LoopbackRelay::Routing::Echo);
  std::mutex mu;
  std::vector<hxtest::LoopbackRelay::Received> probes;
  relay.onType(0, [&](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received& d) {
    std::lock_guard<std::mutex> g(mu);
    probes.push_back(d);
    return true;
  });
  auto tester = ZRMUdpTester::create();
  tester->testRelays({relay.address()});
  ASSERT_TRUE(waitUntil(
      [&] {
        std::lock_guard<std::mutex> g(mu);
        return !probes.empty();
      },
      3000));
  // Move the clock on until the test has stopped (its collecting timer may
  // be armed only after the probe left).
  ASSERT_TRUE(waitUntil(
      [&] {
        clock.advance(500);
        return tester->currentTest()->finished();
      },
      5000));
  {
    std::lock_guard<std::mutex> g(mu);
    relay.reply(probes[0], *probes[0].message);
  }
  ASSERT_TRUE(relay.waitForSent(1, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(tester->currentTest()->rtts(), std::vector<int32_t>{-1});
  EXPECT_EQ(tester->suggestedRelays(), std::vector<std::string>{relay.address()});
}
