#pragma once
// The signalling socket of a logged-in user. It registers the user on every
// signal relay (umsg 200, answered by 201), sends each signal packet to all
// relays with staggered copies (umsg 202: relay i after (2^i - 1) * 10 ms),
// and hands received packets addressed to us to its delegate once, however
// many relays delivered them.
//
// Threads: receive handling, the register timer and the delayed copies run
// on the socket's own thread; sends run on the caller's thread;
// setupSocket/registerUdpSignalChannel on whichever thread rebuilds the
// channel. Always owned through std::shared_ptr.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/signal/ZRMSignalPacket.h"
#include "zrmsdwan/utils/ZRMUtils.h"

class ZRMUdpSignalDelegate {
 public:
  virtual void receivedSignalPacket(const ZRMSignalPacket& packet) = 0;
  virtual void onKicked() = 0;
  virtual ~ZRMUdpSignalDelegate() = default;
};

class ZRMUdpSignal : public AsyncUdpSocketDelegate, public std::enable_shared_from_this<ZRMUdpSignal> {
 public:
  enum UmsgType : uint8_t { kUserRegister = 200, kRegisterReply = 201, kSignal = 202 };
  // Registration attempts per cycle before giving up.
  static constexpr int kMaxRegisterAttempts = 6;
  // Payloads remembered for dropping repeats.
  static constexpr size_t kRecentPayloads = 200;
  // Largest inflated size of a compressed signal payload.
  static constexpr size_t kMaxInflated = 64 * 1024;

  // The account is copied: the channel needs the uid and the rid of the
  // login it was made for.
  ZRMUdpSignal(std::vector<std::string> relayAddresses, const ZRMAccount& account,
               std::shared_ptr<ZRMNetworkState> networkState);
  ~ZRMUdpSignal() override;
  ZRMUdpSignal(const ZRMUdpSignal&) = delete;
  ZRMUdpSignal& operator=(const ZRMUdpSignal&) = delete;

  void setDelegate(std::shared_ptr<ZRMUdpSignalDelegate> delegate);
  std::shared_ptr<ZRMUdpSignalDelegate> delegate() const;

  // Replaces the socket; the old one is closed 2 ms later on its own thread.
  // A running registration cycle stops.
  void setupSocket();
  // New relay entries on the current socket, then a new registration cycle.
  void registerUdpSignalChannel();
  // Stamps the packet's sender with our uid and sends it to every relay.
  // False (with an error line) when the packet cannot be written or its
  // datagram is larger than receivers take (ClientVirtualUdpSocket::kMaxDatagram):
  // nothing is sent then.
  bool sendSignal(ZRMSignalPacket& packet);
  // Sends at once to every relay, with value in the umsg session field; false
  // as sendSignal.
  bool sendCustomSignal(ZRMSignalPacket& packet, int64_t value);
  // Waits up to timeoutMs until no delayed copy is pending (sent, or dropped
  // with its socket); false on timeout.
  bool waitForPendingCopies(int timeoutMs);

  // --- AsyncUdpSocketDelegate ---
  void receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> message) override;

  // Network state change: rebuilds socket and registration when reachable.
  void reachabilityChanged();
  // Replaces the reachability test (isNetworkReachable by default).
  void setReachabilityProbe(std::function<bool()> probe);

  void printStatistics();
  void printRegisterInfo();

  // --- inspection ---
  int registerTriggerCount() const { return registerTriggerCount_.load(); }
  std::vector<std::shared_ptr<ZRMRelayDetail>> relayDetails() const;
  std::shared_ptr<ClientVirtualUdpSocket> socket() const { return std::atomic_load(&socket_); }
  int64_t uid() const { return uid_; }

  // The register JSON (umsg 200 payload) with the given registration uuid.
  std::string registerJson(const std::string& registrationUuid) const;

 private:
  class SocketReceiver;
  // Counts the drops of one kind and thins their log lines.
  struct Sampler {
    std::atomic<uint32_t> count{0};
    bool next(int& ratio);
  };
  enum DropKind { kNotRelay, kBadMessage, kInflate, kUnreadable, kSenderMismatch, kNotToMe, kOtherType, kDropKinds };

  void startRegisterCycle();
  void timerCheckUserRegister(const std::shared_ptr<ZRMTimer>& timer, const boost::system::error_code& error);
  void sendRegister(const ZRMRelayDetail& entry, const std::string& uuid);
  void sendUmsg(const std::shared_ptr<ZRMUdpMessage>& umsg, const std::shared_ptr<VirtualChannel>& channel);
  std::shared_ptr<ZRMUdpMessage> makeSignalUmsg(ZRMSignalPacket& packet, uint64_t session, std::string& text);
  void handleSignal(const std::shared_ptr<VirtualChannel>& channel, const ZRMUdpMessage& umsg);
  void handleRegisterReply(const std::shared_ptr<VirtualChannel>& channel, const ZRMUdpMessage& umsg);
  // True when the payload was seen recently; remembers it otherwise.
  bool isRepeat(const shared_const_buffer& payload);
  void copyDone();

  // --- passed in ---
  const std::vector<std::string> relayAddresses_;
  const int64_t uid_;
  const int64_t rid_;
  const std::shared_ptr<ZRMNetworkState> networkState_;

  // --- owned ---
  // setupLock_ serialises socket replacement and guards what it sets up.
  std::mutex setupLock_;
  boost::signals2::connection networkConnection_;         // setupLock_ (disconnect is thread-safe)
  std::function<bool()> reachable_;                       // setupLock_
  std::shared_ptr<ZRMUdpSignalDelegate> delegate_;        // atomic load/store
  std::shared_ptr<ClientVirtualUdpSocket> socket_;        // atomic load/store
  std::shared_ptr<SocketReceiver> receiver_;              // setupLock_; made by the first setupSocket

  mutable std::mutex relayLock_;
  std::vector<std::shared_ptr<ZRMRelayDetail>> relayDetails_;  // relayLock_

  // registerLock_ orders every operation on the register timer.
  std::mutex registerLock_;
  std::shared_ptr<ZRMTimer> registerTimer_;               // registerLock_
  std::string registrationUuid_;                          // registerLock_
  std::atomic<int> registerTriggerCount_{0};

  // Receive handling is serialised by this lock: an old socket may still
  // deliver beside its replacement.
  std::mutex copiesLock_;
  std::condition_variable copiesDone_;
  int pendingCopies_ = 0;                                 // copiesLock_

  std::mutex receiveLock_;
  std::deque<shared_const_buffer> recentFifo_;            // receiveLock_
  std::unordered_set<std::string> recentSet_;              // receiveLock_
  Sampler samplers_[kDropKinds];
};
