// The loopback relay fixture between two real sockets: routing and the
// fault stage.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/loopback_relay.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRelayWaitMs = 3000;
constexpr int64_t kRelaySession = 4242;

class CountingDelegate : public AsyncUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<VirtualChannel>, std::shared_ptr<ZRMUdpMessage> m) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!m) return;
    if (count_ == 0) first_ = Clock::now();
    ++count_;
    payloads_.push_back(m->payload.toString());
    cv_.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool waitFor(size_t n, int ms = kRelayWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ >= n; });
  }
  Clock::time_point first() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = 0;
    payloads_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t count_ = 0;
  Clock::time_point first_;
  std::vector<std::string> payloads_;
};

struct Client {
  std::shared_ptr<ClientVirtualUdpSocket> socket =
      std::make_shared<ClientVirtualUdpSocket>(std::make_shared<boost::asio::io_context>(1), 1);
  std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
  std::shared_ptr<ZRMRelayDetail> entry;

  Client(hxtest::LoopbackRelay& relay, uint64_t uid) : entry(relay.makeRelayDetail()) {
    socket->startForUdp(kRelaySession, delegate);
    socket->addRelays({entry});
    const auto end = Clock::now() + std::chrono::milliseconds(kRelayWaitMs);
    while (entry->resolvedAddress().empty() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    send(0, uid, "");
  }
  ~Client() { socket->close(); }
  void send(uint8_t type, uint64_t uid, const std::string& body, uint64_t dest = 0) {
    entry->channel()->write(std::make_shared<ZRMUdpMessage>(type, uid, kRelaySession, dest, shared_const_buffer(body)));
  }
};

TEST(LoopbackRelay, ForwardsWithinTheSessionAndToTheDestination) {
  hxtest::LoopbackRelay relay;
  Client a(relay, 1);
  ASSERT_TRUE(relay.waitForReceived(1, kRelayWaitMs));
  Client b(relay, 2);
  ASSERT_TRUE(relay.waitForReceived(2, kRelayWaitMs));
  Client c(relay, 3);
  ASSERT_TRUE(relay.waitForReceived(3, kRelayWaitMs));
  ASSERT_TRUE(a.delegate->waitFor(2) && b.delegate->waitFor(1));
  // Wait for the last announcements to settle, then count afresh.
  ASSERT_TRUE(relay.waitForSent(3, kRelayWaitMs));  // 0 + 1 + 2 forwards of the announcements
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a.delegate->reset();
  b.delegate->reset();
  c.delegate->reset();

  EXPECT_EQ(relay.members(kRelaySession).size(), 3u);
  a.send(60, 1, "to all");
  ASSERT_TRUE(b.delegate->waitFor(1) && c.delegate->waitFor(1));
  a.send(62, 1, "to c", 3);
  ASSERT_TRUE(c.delegate->waitFor(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(a.delegate->count(), 0u);
  EXPECT_EQ(b.delegate->count(), 1u);
  EXPECT_EQ(c.delegate->count(), 2u);
}

TEST(LoopbackRelay, HandlerConsumesItsTypeAndAnswers) {
  hxtest::LoopbackRelay relay;
  relay.onType(1, [](hxtest::LoopbackRelay& r, const hxtest::LoopbackRelay::Received& d) {
    ZRMUdpMessage ack(2, 0, d.message->session, 0);
    ack.tid = d.message->tid;
    r.reply(d, ack);
    return true;
  });
  Client a(relay, 1);
  a.send(1, 1, "{}");
  ASSERT_TRUE(a.delegate->waitFor(1));
  EXPECT_EQ(relay.stats().unroutable, 1u);  // the announcement had nobody to go to
}

struct FaultCase {
  const char* name;
  hxtest::LoopbackRelay::Faults faults;
  size_t delivered;  // of kSent datagrams a sends to b
};
constexpr size_t kSent = 40;

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, ShapeWhatReachesThePeer) {
  const FaultCase& fc = GetParam();
  hxtest::LoopbackRelay relay{99};
  Client a(relay, 1);
  ASSERT_TRUE(relay.waitForReceived(1, kRelayWaitMs));
  Client b(relay, 2);
  ASSERT_TRUE(a.delegate->waitFor(1) && relay.waitForSent(1, kRelayWaitMs));
  b.delegate->reset();
  const auto before = relay.stats();

  relay.setFaults(fc.faults);
  const auto start = Clock::now();
  for (size_t i = 0; i < kSent; ++i) a.send(60, 1, std::to_string(i));
  ASSERT_TRUE(relay.waitForReceived(before.received + kSent, kRelayWaitMs));

  const int settleMs = fc.faults.delayMs + 100;
  if (fc.delivered > 0) {
    ASSERT_TRUE(b.delegate->waitFor(fc.delivered, kRelayWaitMs + settleMs));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
  const auto after = relay.stats();
  EXPECT_EQ(b.delegate->count(), fc.delivered);
  EXPECT_EQ(after.sent - before.sent, fc.delivered);
  if (fc.faults.delayRatio >= 1 && fc.delivered > 0) {
    EXPECT_GE(b.delegate->first() - start, std::chrono::milliseconds(fc.faults.delayMs));
    EXPECT_EQ(after.delayed - before.delayed, kSent);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(FaultCase{"none", {}, kSent},                                 //
                      FaultCase{"drop_all", {1.0, 0, 0, 0, false}, 0},              //
                      FaultCase{"duplicate_all", {0, 1.0, 0, 0, false}, 2 * kSent}, //
                      FaultCase{"delay_all", {0, 0, 1.0, 150, false}, kSent},       //
                      FaultCase{"silent", {0, 0, 0, 0, true}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackRelay, SeededFaultsRepeat) {
  // Same seed, same datagrams: the same ones are dropped.
  auto run = [](uint32_t seed) {
    hxtest::LoopbackRelay sink{1};
    hxtest::LoopbackRelay relay{seed};
    relay.setFaults({0.5, 0.25, 0, 0, false});
    for (int i = 0; i < 200; ++i) relay.sendRaw(shared_const_buffer(std::string(30, 'x')), sink.endpoint());
    const auto s = relay.stats();
    return std::make_pair(s.dropped, s.duplicated);
  };
  const auto first = run(5);
  EXPECT_EQ(first, run(5));
  EXPECT_GT(first.first, 50u);
  EXPECT_LT(first.first, 150u);
  EXPECT_NE(first, run(6));
}

}  // namespace
