#pragma once
// One user's signal channel on a set of signal relays, with a delegate that
// records what arrives.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/signal_relay.h"
#include "support/wait.h"
#include "zrmsdwan/signal/ZRMUdpSignal.h"

namespace hxtest {

class RecordingSignalDelegate : public ZRMUdpSignalDelegate {
 public:
  void receivedSignalPacket(const ZRMSignalPacket& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(packet);
  }
  void onKicked() override { ++kicked; }

  std::vector<ZRMSignalPacket> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
  }
  bool waitFor(size_t n, int timeoutMs = 5000) const {
    return waitUntil([&] { return count() >= n; }, timeoutMs);
  }

  std::atomic<int> kicked{0};

 private:
  mutable std::mutex mutex_;
  std::vector<ZRMSignalPacket> packets_;
};

inline std::vector<std::string> addressesOf(const std::vector<SignalRelay*>& relays) {
  std::vector<std::string> out;
  for (auto* r : relays) out.push_back(r->address());
  return out;
}

struct SignalPeer {
  SignalPeer(int64_t uid, int64_t rid, const std::vector<std::string>& relays,
             std::shared_ptr<ZRMNetworkState> networkState = nullptr) {
    ZRMAccount account(uid);
    account.rid = rid;
    channel = std::make_shared<ZRMUdpSignal>(relays, account, std::move(networkState));
    channel->setDelegate(recorder);
    channel->setupSocket();
  }
  // Closes the channel's socket and waits for its UDP threads: they must not
  // run into the next test or process exit.
  ~SignalPeer() {
    channel->setDelegate(nullptr);
    auto s = channel->socket();
    channel.reset();
    if (!s) return;
    if (s->isOpen()) s->close();
    waitUntil([&] { return s->ioContext()->stopped(); }, 20000);
  }

  size_t registeredCount() const {
    size_t n = 0;
    for (auto& e : channel->relayDetails()) n += e->registered ? 1 : 0;
    return n;
  }
  bool waitRegistered(size_t n, int timeoutMs = 5000) const {
    return waitUntil([&] { return registeredCount() >= n; }, timeoutMs);
  }

  std::shared_ptr<RecordingSignalDelegate> recorder = std::make_shared<RecordingSignalDelegate>();
  std::shared_ptr<ZRMUdpSignal> channel;
};

}  // namespace hxtest
