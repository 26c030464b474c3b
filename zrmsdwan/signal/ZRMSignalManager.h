#pragma once
// The signalling service: owns the UDP signal channel while a user is logged
// in, keeps one handler per signal category, sends packets for the call
// layer and routes received packets by category.
//
//   manager->registerSignalHandler(self, 1);    // call signals
//   manager->init(relays, account, networkState, onKicked);
//   manager->registerUdpSignalChannel();
//   manager->sendSignal(*packet);
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/signal/ZRMSignalPacket.h"
#include "zrmsdwan/signal/ZRMUdpSignal.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMUtils.h"

// Receiver of the packets of one category. Held weakly by the manager; runs
// on the signal channel's socket thread.
class ZRMSignalHandlerProtocol {
 public:
  virtual void onReceivedSignalPacket(const ZRMSignalPacket& packet) = 0;
  virtual ~ZRMSignalHandlerProtocol() = default;
};

class ZRMSignalManager {
 public:
  virtual bool isReady() = 0;
  virtual void init(const std::vector<std::string>& relays, const ZRMAccount& account,
                    std::shared_ptr<ZRMNetworkState> networkState, std::function<void()> kickedCallback) = 0;
  virtual bool registerSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol> handler, int category) = 0;
  // False when the packet was not sent: no channel, or no receiver could
  // take it (too large).
  virtual bool sendSignal(ZRMSignalPacket& packet) = 0;
  virtual bool sendCustomSignal(ZRMSignalPacket& packet, int64_t value) = 0;
  virtual void registerUdpSignalChannel() = 0;
  virtual void start() = 0;
  virtual void resetSignalChannel() = 0;
  virtual void printStatistics() = 0;
  virtual void onLogout() = 0;
  virtual void setLossRateUp(int lossRateUp) = 0;
  virtual bool unregisterSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol> handler, int category) = 0;
  // Waits up to timeoutMs until the delayed copies of what was sent have
  // gone out; false when some are still pending.
  virtual bool waitForPendingSends(int timeoutMs) {
    (void)timeoutMs;
    return true;
  }
  virtual ~ZRMSignalManager() = default;
};

class ZRMSignalManagerImpl : public ZRMSignalManager,
                             public ZRMUdpSignalDelegate,
                             public std::enable_shared_from_this<ZRMSignalManagerImpl> {
 public:
  // Rebuilds closer together than this are skipped.
  static constexpr int64_t kMinResetIntervalMs = 1000;
  // Any sender can make the lines of received signals and of signals
  // without a handler: one in 50 is logged.
  static ZRMLogSampler receivedLog;
  static ZRMLogSampler noHandlerLog;

  ZRMSignalManagerImpl() = default;
  ~ZRMSignalManagerImpl() override;

  // --- ZRMSignalManager ---
  bool isReady() override;
  void init(const std::vector<std::string>& relays, const ZRMAccount& account,
            std::shared_ptr<ZRMNetworkState> networkState, std::function<void()> kickedCallback) override;
  bool registerSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol> handler, int category) override;
  // Sent once; again above 50 % uplink loss, a third time above 85 %.
  bool sendSignal(ZRMSignalPacket& packet) override;
  bool sendCustomSignal(ZRMSignalPacket& packet, int64_t value) override;
  void registerUdpSignalChannel() override;
  void start() override {}
  // Rebuilds socket and registration on the dispatch main queue.
  void resetSignalChannel() override;
  void printStatistics() override;
  void onLogout() override;
  void setLossRateUp(int lossRateUp) override { lossRateUp_.store(lossRateUp); }
  bool unregisterSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol> handler, int category) override;
  bool waitForPendingSends(int timeoutMs) override;

  // --- ZRMUdpSignalDelegate ---
  void receivedSignalPacket(const ZRMSignalPacket& packet) override;
  void onKicked() override;

  // The current channel (empty when not ready).
  std::shared_ptr<ZRMUdpSignal> udpSignal() const { return std::atomic_load(&udpSignal_); }
  int lossRateUp() const { return lossRateUp_.load(); }

 private:
  struct HandlerEntry {
    ZRMSignalHandlerProtocol* raw = nullptr;
    std::weak_ptr<ZRMSignalHandlerProtocol> weak;
  };

  std::mutex handlerLock_;
  std::unordered_map<int32_t, HandlerEntry> handlers_;  // handlerLock_
  std::shared_ptr<ZRMUdpSignal> udpSignal_;             // atomic load/store
  std::atomic<int> lossRateUp_{-1};
  std::mutex kickedLock_;
  std::function<void()> kickedCallback_;                // kickedLock_
  std::atomic<int64_t> lastResetTime_{0};               // main queue
};
