#pragma once
// Measures the UDP relays: one probe to every relay through a socket of its
// own, round trips collected for 5 s, then a ranking (fastest two first, the
// rest spread over delay classes). suggestedRelays hands the ranking to the
// transport, which keeps the first 8 for the next call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"

class ZRMUdpTester;

// One test: created, resolving, probing, collecting, stopped.
class UdpTesterImpl : public AsyncUdpSocketDelegate, public std::enable_shared_from_this<UdpTesterImpl> {
 public:
  static constexpr size_t kMaxRelays = 64;
  static constexpr int64_t kResolveWaitMs = 2000;
  static constexpr int64_t kCollectMs = 5000;

  UdpTesterImpl(std::vector<std::string> addresses, uint16_t testId, std::weak_ptr<ZRMUdpTester> owner,
                std::shared_ptr<ClientVirtualUdpSocket> socket);
  ~UdpTesterImpl() override;

  void receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> msg) override;

  void startTest();
  void checkAndStart(int64_t startTimeMs);
  void testStop();

  uint16_t testId() const { return testId_; }
  // The relays of the test, in test order (at most 64).
  std::vector<std::string> addresses() const;
  bool finished() const { return finished_.load(); }
  // Ranked addresses; empty until the test has stopped.
  std::vector<std::string> rankedResult() const;
  // Round trip per relay in test order (-1 = no answer); complete once stopped.
  std::vector<int32_t> rtts() const;
  // Echoes taken so far (for tests that pace the echoes).
  int answered() const { return answered_.load(std::memory_order_acquire); }
  // The channel relay tid answers through; empty before startTest or while
  // the socket has none for it.
  std::shared_ptr<VirtualChannel> relayChannel(size_t tid) const;

 private:
  void afterDelay(int64_t ms, std::function<void()> fn);

  const std::shared_ptr<ClientVirtualUdpSocket> socket_;
  std::vector<std::string> addresses_;  // fixed once startTest has run
  int32_t rtt_[kMaxRelays];             // socket thread (one thread)
  const uint16_t testId_;
  std::vector<std::shared_ptr<ZRMRelayDetail>> entries_;
  const std::weak_ptr<ZRMUdpTester> owner_;

  mutable std::mutex resultMutex_;
  std::vector<std::string> ranked_;    // resultMutex_
  std::vector<int32_t> finalRtts_;     // resultMutex_
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<int> answered_{0};
};

class ZRMUdpTester : public std::enable_shared_from_this<ZRMUdpTester> {
 public:
  static constexpr int64_t kMinStartGapMs = 1000;

  static std::shared_ptr<ZRMUdpTester> create();

  // Starts a test unless one of the same relays was started less than
  // 1000 ms ago (a new list is always tested). Returns at once; the result
  // comes later.
  void testRelays(const std::vector<std::string>& relays);
  // Ranked addresses of the last finished test (at most 16), or, while the
  // first test runs, its addresses in random order.
  std::vector<std::string> suggestedRelays();

  // Called by a test when it has stopped.
  void testFinished(const std::shared_ptr<UdpTesterImpl>& test);
  std::shared_ptr<UdpTesterImpl> currentTest() const { return std::atomic_load(&current_); }

 private:
  ZRMUdpTester() = default;

  std::shared_ptr<UdpTesterImpl> current_;  // atomic load/store
  std::mutex startMutex_;
  int64_t lastStartMs_ = 0;    // startMutex_
  uint16_t lastTestId_ = 0;    // startMutex_
  std::vector<std::string> lastStarted_;  // startMutex_: the relays of the last test started
};
