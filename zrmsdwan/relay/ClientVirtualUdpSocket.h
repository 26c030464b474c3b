#pragma once
// The library's one UDP socket. A ClientVirtualUdpSocket owns an IPv4 UDP
// socket, an io_context run by threads of its own, a resolver and a set of
// channels; a channel stands for one remote endpoint (a relay, a peer, or an
// unknown sender) and the layers above send and receive through channels.
//
// Usage: create (createForSession / createForSignal / constructor), start
// exactly once, then addRelays / getRelayChannel / addChannel / writes from
// any thread, then close. Received datagrams reach the delegate on the
// socket's own threads, one at a time.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"
#include "zrmsdwan/utils/ZRMTimer.h"

class VirtualChannel;

// Receiver of a socket's datagrams. `message` is empty when the bytes did not
// form a datagram.
class AsyncUdpSocketDelegate {
 public:
  virtual void receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> message) = 0;
  virtual ~AsyncUdpSocketDelegate() = default;
};

class VirtualUdpSocket : public std::enable_shared_from_this<VirtualUdpSocket> {
 public:
  virtual void addRelays(const std::vector<std::shared_ptr<ZRMRelayDetail>>& relays) = 0;
  virtual bool isOpen() = 0;
  virtual void startForUdp(int64_t session, std::shared_ptr<AsyncUdpSocketDelegate> delegate) = 0;
  virtual void startForSignal(int64_t uid, std::shared_ptr<AsyncUdpSocketDelegate> delegate) = 0;
  virtual void close() = 0;
  virtual std::shared_ptr<VirtualChannel> getRelayChannel(const std::shared_ptr<const std::string>& key) = 0;
  virtual std::shared_ptr<const std::string> channelName(const std::shared_ptr<VirtualChannel>& channel) = 0;
  virtual std::shared_ptr<ZRMTimer> createTimer() = 0;
  virtual std::string localAddress() = 0;
  virtual void addChannel(std::shared_ptr<VirtualChannel> channel) = 0;
  virtual void removeChannel(std::shared_ptr<VirtualChannel> channel) = 0;
  virtual ~VirtualUdpSocket() = default;
  virtual void startForTest(int16_t testId, std::shared_ptr<AsyncUdpSocketDelegate> delegate) = 0;
};

class VirtualChannel : public std::enable_shared_from_this<VirtualChannel> {
 public:
  virtual bool isOpen() = 0;
  virtual void write(std::shared_ptr<ZRMUdpMessage> message) = 0;
  virtual void writeByTempSocket(std::shared_ptr<ZRMUdpMessage> message) = 0;
  virtual uint16_t localPort() = 0;
  // Whether both channels lead to one remote endpoint.
  virtual bool sameEndpoint(const VirtualChannel& other) const { return this == &other; }
  virtual ~VirtualChannel() = default;
};

class ClientVirtualUdpSocket;

class ClientVirtualChannel : public VirtualChannel {
 public:
  using udp = boost::asio::ip::udp;

  ClientVirtualChannel(std::shared_ptr<const std::string> name, const udp::endpoint& endpoint,
                       std::shared_ptr<ClientVirtualUdpSocket> socket);

  bool isOpen() override;
  void write(std::shared_ptr<ZRMUdpMessage> message) override;
  void writeByTempSocket(std::shared_ptr<ZRMUdpMessage> message) override;
  uint16_t localPort() override;
  // Same resolved address and port; an unresolved channel matches only itself.
  bool sameEndpoint(const VirtualChannel& other) const override;

  const std::shared_ptr<const std::string>& name() const { return name_; }
  udp::endpoint endpoint() const;
  void setEndpoint(const udp::endpoint& endpoint);
  std::shared_ptr<VirtualUdpSocket> socket() const;

 private:
  const std::shared_ptr<const std::string> name_;
  mutable std::mutex endpointMutex_;  // guards endpoint_: resolutions set it on socket threads
  udp::endpoint endpoint_;
  const std::shared_ptr<ClientVirtualUdpSocket> socket_;  // strong: a held channel keeps its socket
};

class ClientVirtualUdpSocket : public VirtualUdpSocket {
 public:
  using udp = boost::asio::ip::udp;
  using error_code = boost::system::error_code;

  // Receive buffer size; datagrams larger than this are rejected.
  static constexpr size_t kMaxDatagram = 4096;
  // Samples the line logged for a datagram of a length no datagram has.
  static ZRMLogSampler badLengthLog;

  ClientVirtualUdpSocket(std::shared_ptr<boost::asio::io_context> ioContext, int threadCount);
  ~ClientVirtualUdpSocket() override;

  // Thread count from the hardware thread count h: 1 below 3, 2 for 3-5,
  // 3 for 6-15, h / 4 from 16.
  static std::shared_ptr<ClientVirtualUdpSocket> createForSession();
  static std::shared_ptr<ClientVirtualUdpSocket> createForSignal();
  static int sessionThreadCount(unsigned hardwareThreads);

  // --- VirtualUdpSocket ---
  void addRelays(const std::vector<std::shared_ptr<ZRMRelayDetail>>& relays) override;
  bool isOpen() override;
  void startForUdp(int64_t session, std::shared_ptr<AsyncUdpSocketDelegate> delegate) override;
  void startForSignal(int64_t uid, std::shared_ptr<AsyncUdpSocketDelegate> delegate) override;
  void close() override;
  std::shared_ptr<VirtualChannel> getRelayChannel(const std::shared_ptr<const std::string>& key) override;
  std::shared_ptr<const std::string> channelName(const std::shared_ptr<VirtualChannel>& channel) override;
  std::shared_ptr<ZRMTimer> createTimer() override;
  std::string localAddress() override;
  void addChannel(std::shared_ptr<VirtualChannel> channel) override;
  void removeChannel(std::shared_ptr<VirtualChannel> channel) override;
  void startForTest(int16_t testId, std::shared_ptr<AsyncUdpSocketDelegate> delegate) override;

  // Sends one message; asynchronous, the result is only logged. Dropped
  // without a log line once the socket is closed.
  void write(const std::shared_ptr<ZRMUdpMessage>& message, const udp::endpoint& endpoint);
  // Resolves host:port (IPv4) and writes the message to one of the results.
  void writeAndFlush(const std::shared_ptr<ZRMUdpMessage>& message, const std::string& host, int32_t port);
  // Sends from a new temporary socket, so the datagram leaves from another port.
  void createTempSockAndWrite(const std::shared_ptr<ZRMUdpMessage>& message, const udp::endpoint& endpoint);

  // Local port in host order; 0 until the local endpoint is known.
  uint16_t localPort() const { return localPort_.load(std::memory_order_acquire); }
  // The receive buffer asked for: a key frame with its repair arrives as one
  // burst of a few hundred kilobytes (the system may grant less).
  static constexpr int kReceiveBufferBytes = 1 << 20;
  // The receive buffer's size as the system reports it.
  int receiveBufferBytes();
  const std::shared_ptr<boost::asio::io_context>& ioContext() const { return ioContext_; }

  // Socket errors are logged when n is 1 or n mod logInterval(n) is 1, where
  // n counts the errors of every socket of the process.
  static int logInterval(uint32_t n);
  static bool shouldLogError(uint32_t n) { return n == 1 || n % static_cast<uint32_t>(logInterval(n)) == 1; }
  // Thread names: "QorVSNUdp_s<session mod 1000>_<i>" and "QorVSNSignal_<uid mod 100>_<i>".
  static std::string udpThreadName(int64_t session, int index);
  static std::string signalThreadName(int64_t uid, int index);

 private:
  enum class Mode { Udp, Signal, Test };
  using ChannelPtr = std::shared_ptr<VirtualChannel>;
  using RelayMap = std::unordered_map<std::shared_ptr<const std::string>, ChannelPtr>;
  struct EndpointHash {
    size_t operator()(const udp::endpoint& e) const;
  };
  using EndpointMap = std::unordered_map<udp::endpoint, ChannelPtr, EndpointHash>;

  struct ReceiveOpMemory;
  template <class T>
  struct ReceiveOpAllocator;
  struct ReceiveHandler;
  struct SendHandler;

  void start(Mode mode, int64_t id, std::shared_ptr<AsyncUdpSocketDelegate> delegate);
  void startReceive();
  void handleReceive(const error_code& error, size_t bytes);
  void deliver(size_t bytes);
  void handleSend(const error_code& error, size_t bytes);
  void setChannelEndpoint(const udp::endpoint& endpoint, const std::shared_ptr<ClientVirtualChannel>& channel);
  ChannelPtr channelForEndpoint(const udp::endpoint& endpoint);
  void publishEndpointSnapshotLocked();
  std::shared_ptr<ClientVirtualUdpSocket> self();

  // --- passed in ---
  const std::shared_ptr<boost::asio::io_context> ioContext_;
  const int threadCount_;

  // --- owned ---
  // ioMutex_ orders every initiation on udpSocket_ and resolver_ against
  // close, so nothing is started on a socket being closed.
  std::mutex ioMutex_;
  udp::socket udpSocket_;                                 // ioMutex_ for initiations and close
  std::shared_ptr<udp::resolver> resolver_;               // ioMutex_
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;  // ioMutex_
  std::vector<uint8_t> receiveBuffer_;                    // the one outstanding receive
  std::shared_ptr<ReceiveOpMemory> receiveOpMemory_;      // the one outstanding receive
  udp::endpoint senderEndpoint_;                          // the one outstanding receive
  mutable std::mutex localMutex_;
  udp::endpoint localEndpoint_;                           // localMutex_
  std::atomic<uint16_t> localPort_{0};

  // Live maps and their published read-only copies. Readers load a snapshot
  // pointer atomically and never lock.
  std::recursive_mutex channelsMutex_;
  RelayMap relayChannels_;                                // channelsMutex_
  EndpointMap endpointChannels_;                          // channelsMutex_
  std::shared_ptr<const RelayMap> relaySnapshot_;         // atomic load/store
  std::shared_ptr<const EndpointMap> endpointSnapshot_;   // atomic load/store

  std::shared_ptr<AsyncUdpSocketDelegate> delegate_;      // atomic load/store
  std::atomic<bool> closed_{false};
};
