#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMScramble.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/datagram_pool.h"
#include "zrmsdwan/utils/fn_log.h"

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// Shared by every socket of the process, receive and send paths alike; it only
// steers log sampling.
std::atomic<uint32_t> socketErrorCount{0};

// Time between close and the stop of the io_context, for the aborted
// operations to complete on the socket threads.
constexpr int kStopDelayMs = 10;

std::string endpointText(const udp::endpoint& e) {
  boost::system::error_code ec;
  std::string a = e.address().to_string(ec);
  return a + ":" + std::to_string(e.port());
}

}  // namespace

// ===========================================================================
// Receive operation memory
// ===========================================================================

// Only one receive is outstanding at a time, so its operation always fits in
// one block kept with the socket: the steady receive path allocates nothing
// for the operation itself. The block is owned by the handler (shared), so it
// outlives the operation even when the socket goes first.
struct ClientVirtualUdpSocket::ReceiveOpMemory {
  alignas(std::max_align_t) unsigned char storage[512];
  std::atomic<bool> inUse{false};
};

template <class T>
struct ClientVirtualUdpSocket::ReceiveOpAllocator {
  using value_type = T;

  explicit ReceiveOpAllocator(ReceiveOpMemory* memory) noexcept : memory_(memory) {}
  template <class U>
  ReceiveOpAllocator(const ReceiveOpAllocator<U>& o) noexcept : memory_(o.memory_) {}

  T* allocate(size_t n) {
    if (sizeof(T) * n <= sizeof(memory_->storage) && !memory_->inUse.exchange(true)) {
      return reinterpret_cast<T*>(memory_->storage);
    }
    return static_cast<T*>(::operator new(sizeof(T) * n));
  }
  void deallocate(T* p, size_t) noexcept {
    if (reinterpret_cast<unsigned char*>(p) == memory_->storage) {
      memory_->inUse.store(false);
      return;
    }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const ReceiveOpAllocator<U>& o) const noexcept { return memory_ == o.memory_; }
  template <class U>
  bool operator!=(const ReceiveOpAllocator<U>& o) const noexcept { return memory_ != o.memory_; }

  ReceiveOpMemory* memory_;
};

// Completion of a receive: holds the socket weakly (a pending receive must not
// keep a dropped socket alive) and the operation memory strongly.
struct ClientVirtualUdpSocket::ReceiveHandler {
  std::weak_ptr<ClientVirtualUdpSocket> socket;
  std::shared_ptr<ReceiveOpMemory> memory;

  using allocator_type = ReceiveOpAllocator<char>;
  allocator_type get_allocator() const noexcept { return allocator_type(memory.get()); }

  void operator()(const error_code& error, size_t bytes) const {
    if (auto s = socket.lock()) s->handleReceive(error, bytes);
  }
};

// ===========================================================================
// ClientVirtualChannel
// ===========================================================================

ClientVirtualChannel::ClientVirtualChannel(std::shared_ptr<const std::string> name, const udp::endpoint& endpoint,
                                           std::shared_ptr<ClientVirtualUdpSocket> socket)
    : name_(std::move(name)), endpoint_(endpoint), socket_(std::move(socket)) {}

bool ClientVirtualChannel::isOpen() { return socket_->isOpen(); }

void ClientVirtualChannel::write(std::shared_ptr<ZRMUdpMessage> message) { socket_->write(message, endpoint()); }

void ClientVirtualChannel::writeByTempSocket(std::shared_ptr<ZRMUdpMessage> message) {
  socket_->createTempSockAndWrite(message, endpoint());
}

uint16_t ClientVirtualChannel::localPort() { return socket_->localPort(); }

bool ClientVirtualChannel::sameEndpoint(const VirtualChannel& other) const {
  if (this == &other) return true;
  auto o = dynamic_cast<const ClientVirtualChannel*>(&other);
  if (!o) return false;
  const udp::endpoint mine = endpoint();
  return mine.port() != 0 && !mine.address().is_unspecified() && mine == o->endpoint();
}

udp::endpoint ClientVirtualChannel::endpoint() const {
  std::lock_guard<std::mutex> lock(endpointMutex_);
  return endpoint_;
}

void ClientVirtualChannel::setEndpoint(const udp::endpoint& endpoint) {
  std::lock_guard<std::mutex> lock(endpointMutex_);
  endpoint_ = endpoint;
}

std::shared_ptr<VirtualUdpSocket> ClientVirtualChannel::socket() const { return socket_; }

// ===========================================================================
// ClientVirtualUdpSocket: creation
// ===========================================================================

ClientVirtualUdpSocket::ClientVirtualUdpSocket(std::shared_ptr<asio::io_context> ioContext, int threadCount)
    : ioContext_(std::move(ioContext)),
      threadCount_(threadCount),
      udpSocket_(*ioContext_),
      resolver_(std::make_shared<udp::resolver>(*ioContext_)),
      receiveBuffer_(kMaxDatagram + 1),  // one spare byte tells an oversized datagram apart
      receiveOpMemory_(std::make_shared<ReceiveOpMemory>()),
      senderEndpoint_(udp::v4(), 0),
      localEndpoint_(udp::v4(), 0) {
  // NOTE: these throw boost::system::system_error; no socket is returned then.
  udpSocket_.open(udp::v4());
  udpSocket_.non_blocking(true);

  asio::socket_base::send_buffer_size sndbuf;
  udpSocket_.get_option(sndbuf);
  HXLOGI("default udp send buffer size:%d, need:8k", sndbuf.value());
  asio::socket_base::receive_buffer_size rcvbuf;
  udpSocket_.get_option(rcvbuf);
  HXLOGI("default udp read buffer size:%d, need:128k", rcvbuf.value());
  if (sndbuf.value() < 8192) udpSocket_.set_option(asio::socket_base::send_buffer_size(8192));
  if (rcvbuf.value() < kReceiveBufferBytes) {
    udpSocket_.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes));
  }

  HXLOGI("ClientVirtualUdpSocket %p ctor. io_cont:%p", static_cast<void*>(this), static_cast<void*>(ioContext_.get()));
}

int ClientVirtualUdpSocket::receiveBufferBytes() {
  std::lock_guard<std::mutex> g(ioMutex_);
  asio::socket_base::receive_buffer_size rcvbuf;
  boost::system::error_code ec;
  udpSocket_.get_option(rcvbuf, ec);
  return ec ? 0 : rcvbuf.value();
}

ClientVirtualUdpSocket::~ClientVirtualUdpSocket() {
  HXLOGI("ClientVirtualUdpSocket %p dtor. io_cont:%p. closed:%d", static_cast<void*>(this),
         static_cast<void*>(ioContext_.get()), (!ioContext_ || ioContext_->stopped()) ? 1 : 0);
}

int ClientVirtualUdpSocket::sessionThreadCount(unsigned h) {
  if (h < 3) return 1;
  if (h <= 5) return 2;
  if (h <= 15) return 3;
  return static_cast<int>(h / 4);
}

std::shared_ptr<ClientVirtualUdpSocket> ClientVirtualUdpSocket::createForSession() {
  const int threads = sessionThreadCount(std::thread::hardware_concurrency());
  auto ctx = std::make_shared<asio::io_context>(threads);
  return std::make_shared<ClientVirtualUdpSocket>(ctx, threads);
}

std::shared_ptr<ClientVirtualUdpSocket> ClientVirtualUdpSocket::createForSignal() {
  auto ctx = std::make_shared<asio::io_context>(1);
  return std::make_shared<ClientVirtualUdpSocket>(ctx, 1);
}

std::shared_ptr<ClientVirtualUdpSocket> ClientVirtualUdpSocket::self() {
  return std::static_pointer_cast<ClientVirtualUdpSocket>(shared_from_this());
}

int ClientVirtualUdpSocket::logInterval(uint32_t n) {
  if (n > 1000000) return 10000;
  if (n > 100000) return 2000;
  if (n > 5000) return 500;
  if (n > 1000) return 100;
  if (n > 200) return static_cast<int>(n / 10);
  if (n >= 100) return 10;
  if (n >= 10) return 5;
  return 1;
}

std::string ClientVirtualUdpSocket::udpThreadName(int64_t session, int index) {
  return "QorVSNUdp_s" + std::to_string(session % 1000) + "_" + std::to_string(index);
}

std::string ClientVirtualUdpSocket::signalThreadName(int64_t uid, int index) {
  return "QorVSNSignal_" + std::to_string(uid % 100) + "_" + std::to_string(index);
}

// ===========================================================================
// Start
// ===========================================================================

void ClientVirtualUdpSocket::startForUdp(int64_t session, std::shared_ptr<AsyncUdpSocketDelegate> delegate) {
  HXLOGI("start socket receive for udp session %lld at max size:%lu. %p,%p\n", static_cast<long long>(session),
         static_cast<unsigned long>(kMaxDatagram), static_cast<void*>(this), static_cast<void*>(ioContext_.get()));
  start(Mode::Udp, session, std::move(delegate));
}

void ClientVirtualUdpSocket::startForSignal(int64_t uid, std::shared_ptr<AsyncUdpSocketDelegate> delegate) {
  HXLOGI("start socket receive for uid %lld signal at max size:%lu\n", static_cast<long long>(uid),
         static_cast<unsigned long>(kMaxDatagram));
  start(Mode::Signal, uid, std::move(delegate));
}

void ClientVirtualUdpSocket::startForTest(int16_t testId, std::shared_ptr<AsyncUdpSocketDelegate> delegate) {
  HXLOGI("start socket receive for udp test %d at max size:%lu\n", testId, static_cast<unsigned long>(kMaxDatagram));
  start(Mode::Test, testId, std::move(delegate));
}

void ClientVirtualUdpSocket::start(Mode mode, int64_t id, std::shared_ptr<AsyncUdpSocketDelegate> delegate) {
  std::atomic_store(&delegate_, std::move(delegate));
  {
    std::lock_guard<std::mutex> lock(ioMutex_);
    udp::endpoint bindTo;
    {
      std::lock_guard<std::mutex> l(localMutex_);
      bindTo = localEndpoint_;
    }
    // A failed bind does not stop the start: the system binds at the first send.
    boost::system::error_code ec;
    udpSocket_.bind(bindTo, ec);
    if (ec && mode != Mode::Test) {
      if (mode == Mode::Udp) {
        HXLOG_AS(4, "ClientVirtualUdpSocket::startForUdp", "udp socket bind failed: %s, %d", ec.message().c_str(),
                 ec.value());
      } else {
        HXLOG_AS(4, "ClientVirtualUdpSocket::startForSignal", "signal socket bind failed: %s, %d",
                 ec.message().c_str(), ec.value());
      }
    }
    if (mode != Mode::Test) {
      boost::system::error_code lec;
      udp::endpoint local = udpSocket_.local_endpoint(lec);
      if (!lec) {
        std::lock_guard<std::mutex> l(localMutex_);
        localEndpoint_ = local;
        localPort_.store(local.port(), std::memory_order_release);
      } else if (mode == Mode::Udp) {
        HXLOG_AS(4, "ClientVirtualUdpSocket::startForUdp", "udp local port get failed: %s, %d",
                 lec.message().c_str(), lec.value());
      }
    }
    workGuard_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        ioContext_->get_executor());
  }
  startReceive();

  for (int index = 0; index < threadCount_; ++index) {
    std::string name;
    if (mode == Mode::Udp) name = udpThreadName(id, index);
    if (mode == Mode::Signal) name = signalThreadName(id, index);
    // Threads hold the io_context only; they end when it stops or runs out of work.
    std::thread([ctx = ioContext_, name, mode, id, index]() {
      if (!name.empty()) ZRMUtils::nameThread(name);
      if (mode == Mode::Udp) {
        HXLOG_AS(2, "ClientVirtualUdpSocket::startForUdp", "thread for udp socket ,io_cont %p started.",
                 static_cast<void*>(ctx.get()));
      }
      for (;;) {
        try {
          ctx->run();
          break;
        } catch (const std::exception& e) {
          switch (mode) {
            case Mode::Udp:
              HXLOG_AS(3, "ClientVirtualUdpSocket::startForUdp", "io_context for udp sockets throws exception. %s",
                       e.what());
              break;
            case Mode::Signal:
              HXLOG_AS(3, "ClientVirtualUdpSocket::startForSignal",
                       "io_context for signal sockets throws exception. %s", e.what());
              break;
            case Mode::Test:
              HXLOG_AS(3, "ClientVirtualUdpSocket::startForTest",
                       "io_context for udp test sockets throws exception. %s", e.what());
              break;
          }
        }
      }
      switch (mode) {
        case Mode::Udp:
          HXLOG_AS(2, "ClientVirtualUdpSocket::startForUdp", "Thread %d for session %lld finished.\n", index,
                   static_cast<long long>(id));
          break;
        case Mode::Signal:
          HXLOG_AS(2, "ClientVirtualUdpSocket::startForSignal", "Thread %d for signal user %lld finished.\n", index,
                   static_cast<long long>(id));
          break;
        case Mode::Test:
          HXLOG_AS(2, "ClientVirtualUdpSocket::startForTest", "Thread %d for udp test %d finished.\n", index,
                   static_cast<int>(id));
          break;
      }
    }).detach();
  }
}

// ===========================================================================
// Receive path
// ===========================================================================

bool ClientVirtualUdpSocket::isOpen() { return !closed_.load(std::memory_order_acquire); }

void ClientVirtualUdpSocket::startReceive() {
  std::weak_ptr<ClientVirtualUdpSocket> weak = self();
  std::lock_guard<std::mutex> lock(ioMutex_);
  if (closed_.load(std::memory_order_acquire)) return;
  udpSocket_.async_receive_from(asio::buffer(receiveBuffer_), senderEndpoint_, 0,
                                ReceiveHandler{std::move(weak), receiveOpMemory_});
}

void ClientVirtualUdpSocket::handleReceive(const error_code& error, size_t bytes) {
  if (error) {
    const uint32_t n = ++socketErrorCount;
    if (shouldLogError(n) && isOpen()) {
      HXLOGW("(1/%d) udp socket read error:%d %s\n", logInterval(n), error.value(), error.message().c_str());
    }
    if (isOpen()) startReceive();
    return;
  }
  // Whatever the delegate or the parser does, the next receive is armed:
  // a socket must never go deaf.
  try {
    deliver(bytes);
  } catch (const std::exception& e) {
    HXLOGW("dropping datagram of %zu bytes after exception: %s", bytes, e.what());
  } catch (...) {
    HXLOGW("dropping datagram of %zu bytes after unknown exception", bytes);
  }
  if (isOpen()) startReceive();
}

ZRMLogSampler ClientVirtualUdpSocket::badLengthLog{50};

void ClientVirtualUdpSocket::deliver(size_t bytes) {
  if (bytes < ZRMUdpMessage::kMinSize || bytes > kMaxDatagram) {
    if (!isOpen() || !badLengthLog.take()) return;
    const ChannelPtr channel = channelForEndpoint(senderEndpoint_);
    const auto name = channelName(channel);
    const std::string from = name ? *name : senderEndpoint_.address().to_string();
    if (bytes < ZRMUdpMessage::kMinSize) {
      const std::string hex = logHexPrefix(receiveBuffer_.data(), bytes);
      HXLOGW("received umsg data len < 26: %d. raw hex:%s from: %s. Skip this msg", static_cast<int>(bytes),
             hex.c_str(), from.c_str());
    } else {
      // Truncated by the system to the receive buffer: never parse a partial datagram.
      const std::string hex = logHexPrefix(receiveBuffer_.data(), std::min(bytes, receiveBuffer_.size()));
      HXLOGW("received umsg data len > %d: %d. raw hex:%s from: %s. Skip this msg", static_cast<int>(kMaxDatagram),
             static_cast<int>(bytes), hex.c_str(), from.c_str());
    }
    return;
  }
  // Unscrambled straight out of the receive buffer into the datagram's own
  // pooled buffer, so the next receive can reuse it; payload and extra share it.
  const uint16_t seed = static_cast<uint16_t>((receiveBuffer_[0] << 8) | receiveBuffer_[1]);
  uint8_t* out = nullptr;
  shared_const_buffer plain = DatagramPool::take(bytes - 2, out);
  zrmscramble::xorWithPad(seed, receiveBuffer_.data() + 2, bytes - 2, out);
  auto message = ZRMUdpMessage::umsgWithData(plain);
  auto delegate = std::atomic_load(&delegate_);
  if (!delegate) return;
  ChannelPtr channel = channelForEndpoint(senderEndpoint_);
  const int type = message ? message->type : -1;
  try {
    delegate->receivedUmsg(std::move(channel), std::move(message));
  } catch (const std::exception& e) {
    HXLOGW("receivedUmsg threw: %s. type:%d", e.what(), type);
  } catch (...) {
    HXLOGW("receivedUmsg threw an unknown exception");
  }
}

// ===========================================================================
// Send path
// ===========================================================================

// Holds the datagram's bytes until the send completes; its operation memory
// comes from the datagram pool.
struct ClientVirtualUdpSocket::SendHandler {
  using allocator_type = DatagramPoolAllocator<void>;
  allocator_type get_allocator() const noexcept { return {}; }
  void operator()(const error_code& error, size_t sent) {
    if (auto s = socket.lock()) s->handleSend(error, sent);
  }
  std::weak_ptr<ClientVirtualUdpSocket> socket;
  shared_const_buffer bytes;
};

void ClientVirtualUdpSocket::write(const std::shared_ptr<ZRMUdpMessage>& message, const udp::endpoint& endpoint) {
  if (!message || !isOpen()) return;
  shared_const_buffer bytes = message->toObfuscatedData();
  if (bytes.empty()) return;  // logged by the writer
  std::weak_ptr<ClientVirtualUdpSocket> weak = self();
  std::lock_guard<std::mutex> lock(ioMutex_);
  if (closed_.load(std::memory_order_acquire)) return;
  udpSocket_.async_send_to(asio::buffer(bytes.data(), bytes.size()), endpoint, 0,
                           SendHandler{std::move(weak), bytes});
}

void ClientVirtualUdpSocket::handleSend(const error_code& error, size_t bytes) {
  if (error) {
    const uint32_t n = ++socketErrorCount;
    if (shouldLogError(n)) {
      HXLOGI("(1/%d) write socket errcode: %d (cat:%s), %s for write size:%d", logInterval(n), error.value(),
             error.category().name(), error.message().c_str(), static_cast<int>(bytes));
    }
    return;
  }
  if (localPort_.load(std::memory_order_acquire) != 0) {
    if (bytes == 0) HXLOGW("send udp success: %d but send size is 0.", 0);
    return;
  }
  // The port was not read at start (test mode, or the bind failed): learn it now.
  boost::system::error_code ec;
  udp::endpoint local;
  {
    std::lock_guard<std::mutex> lock(ioMutex_);
    local = udpSocket_.local_endpoint(ec);
  }
  std::lock_guard<std::mutex> l(localMutex_);
  if (ec) {
    HXLOGE("udp local port get failed: %s, %d", ec.message().c_str(), ec.value());
    localEndpoint_ = udp::endpoint(udp::v4(), 0);
  } else {
    localEndpoint_ = local;
  }
  localPort_.store(localEndpoint_.port(), std::memory_order_release);
}

void ClientVirtualUdpSocket::writeAndFlush(const std::shared_ptr<ZRMUdpMessage>& message, const std::string& host,
                                           int32_t port) {
  std::weak_ptr<ClientVirtualUdpSocket> weak = self();
  const std::string portText = std::to_string(port);
  std::lock_guard<std::mutex> lock(ioMutex_);
  if (closed_.load(std::memory_order_acquire)) return;
  // The socket is IPv4: resolve IPv4 addresses only.
  resolver_->async_resolve(
      udp::v4(), host, portText,
      [weak, host, port, message](const error_code& error, const udp::resolver::results_type& results) {
        if (error || results.empty()) {
          HXLOG_AS(3, "ClientVirtualUdpSocket::writeAndFlush", "failed to resolve %s:%d. err:%d, msg:%s\n",
                   host.c_str(), port, error.value(), error.message().c_str());
          return;
        }
        auto s = weak.lock();
        if (!s) return;
        HXLOG_AS(1, "ClientVirtualUdpSocket::writeAndFlush", "resolve %s:%d success. %lu", host.c_str(), port,
                 static_cast<unsigned long>(results.size()));
        auto it = results.begin();
        std::advance(it, nextRandom() % results.size());
        s->write(message, it->endpoint());
      });
}

void ClientVirtualUdpSocket::createTempSockAndWrite(const std::shared_ptr<ZRMUdpMessage>& message,
                                                    const udp::endpoint& endpoint) {
  if (!message) return;
  shared_const_buffer bytes = message->toObfuscatedData();
  if (bytes.empty()) return;
  auto temp = std::make_shared<udp::socket>(*ioContext_);
  boost::system::error_code ec;
  temp->open(udp::v4(), ec);
  if (!ec) temp->non_blocking(true, ec);
  if (ec) {
    HXLOGW("temp socket send fail:%d. %s", ec.value(), ec.message().c_str());
    return;
  }
  temp->async_send_to(asio::buffer(bytes.data(), bytes.size()), endpoint, 0,
                      [temp, bytes](const error_code& error, size_t) {
                        if (error) {
                          HXLOG_AS(3, "ClientVirtualUdpSocket::createTempSockAndWrite", "temp socket send fail:%d. %s",
                                   error.value(), error.message().c_str());
                        }
                        boost::system::error_code ignored;
                        temp->close(ignored);
                      });
}

// ===========================================================================
// Channels
// ===========================================================================

size_t ClientVirtualUdpSocket::EndpointHash::operator()(const udp::endpoint& e) const {
  // The address alone; endpoints that differ only in port share a bucket.
  const auto a = e.address();
  if (a.is_v4()) return std::hash<uint32_t>()(a.to_v4().to_uint());
  const auto b = a.to_v6().to_bytes();
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

void ClientVirtualUdpSocket::addRelays(const std::vector<std::shared_ptr<ZRMRelayDetail>>& relays) {
  HXLOGI("add relays called with size:%lu\n", static_cast<unsigned long>(relays.size()));
  auto me = self();
  std::lock_guard<std::recursive_mutex> lock(channelsMutex_);
  for (const auto& entry : relays) {
    if (!entry) continue;
    if (entry->isP2p) {
      // A P2P slot is registered again under its channel's current endpoint.
      if (auto ch = std::dynamic_pointer_cast<ClientVirtualChannel>(entry->channel())) {
        setChannelEndpoint(ch->endpoint(), ch);
      }
      continue;
    }
    auto channel = std::make_shared<ClientVirtualChannel>(entry->address, udp::endpoint(udp::v4(), 0), me);
    entry->setChannel(channel);
    relayChannels_[entry->address] = channel;

    std::weak_ptr<ZRMRelayDetail> weakEntry = entry;
    std::weak_ptr<ClientVirtualChannel> weakChannel = channel;
    std::weak_ptr<ClientVirtualUdpSocket> weakSelf = me;
    const std::string key = entry->address ? *entry->address : std::string();
    std::lock_guard<std::mutex> io(ioMutex_);
    if (closed_.load(std::memory_order_acquire)) continue;
    // The socket is IPv4: resolve IPv4 addresses only.
    resolver_->async_resolve(
        udp::v4(), entry->host, std::to_string(entry->port),
        [weakEntry, weakChannel, weakSelf, key](const error_code& error, const udp::resolver::results_type& results) {
          if (error || results.empty()) {
            HXLOG_AS(3, "ClientVirtualUdpSocket::addRelays", "failed to resolve %s. err:%d, msg:%s\n", key.c_str(),
                     error.value(), error.message().c_str());
            return;
          }
          HXLOG_AS(2, "ClientVirtualUdpSocket::addRelays", "resolve %s success. %lu", key.c_str(),
                   static_cast<unsigned long>(results.size()));
          auto s = weakSelf.lock();
          auto ch = weakChannel.lock();
          if (!s || !ch) return;
          auto it = results.begin();
          std::advance(it, nextRandom() % results.size());
          const udp::endpoint ep = it->endpoint();
          s->setChannelEndpoint(ep, ch);
          if (auto e = weakEntry.lock()) e->setResolvedAddress(ep.address().to_string());
        });
  }
  std::atomic_store(&relaySnapshot_, std::shared_ptr<const RelayMap>(std::make_shared<RelayMap>(relayChannels_)));
}

void ClientVirtualUdpSocket::setChannelEndpoint(const udp::endpoint& endpoint,
                                                const std::shared_ptr<ClientVirtualChannel>& channel) {
  channel->setEndpoint(endpoint);
  std::lock_guard<std::recursive_mutex> lock(channelsMutex_);
  // A resolution that completes after close must not register its channel
  // again: the channel holds the socket, and the maps cleared by close would
  // then keep both alive. close sets closed_ before it clears the maps under
  // this lock, so a registration either sees it or is cleared by close.
  if (closed_.load(std::memory_order_acquire)) return;
  endpointChannels_[endpoint] = channel;
  publishEndpointSnapshotLocked();
}

void ClientVirtualUdpSocket::publishEndpointSnapshotLocked() {
  std::atomic_store(&endpointSnapshot_,
                    std::shared_ptr<const EndpointMap>(std::make_shared<EndpointMap>(endpointChannels_)));
}

void ClientVirtualUdpSocket::addChannel(std::shared_ptr<VirtualChannel> channel) {
  if (auto ch = std::dynamic_pointer_cast<ClientVirtualChannel>(channel)) setChannelEndpoint(ch->endpoint(), ch);
}

void ClientVirtualUdpSocket::removeChannel(std::shared_ptr<VirtualChannel> channel) {
  auto ch = std::dynamic_pointer_cast<ClientVirtualChannel>(channel);
  if (!ch) return;
  std::lock_guard<std::recursive_mutex> lock(channelsMutex_);
  auto it = endpointChannels_.find(ch->endpoint());
  if (it == endpointChannels_.end() || it->second != channel) return;
  endpointChannels_.erase(it);
  publishEndpointSnapshotLocked();
}

std::shared_ptr<VirtualChannel> ClientVirtualUdpSocket::getRelayChannel(const std::shared_ptr<const std::string>& key) {
  auto snapshot = std::atomic_load(&relaySnapshot_);
  if (!snapshot) {
    bool empty;
    {
      std::lock_guard<std::recursive_mutex> lock(channelsMutex_);
      empty = relayChannels_.empty();
    }
    if (!empty && key) {
      HXLOGE("r_channelMap of ClientVirtualUdpSocket %p is null. Cannot get channel of relay %s",
             static_cast<void*>(this), key->c_str());
    }
    return nullptr;
  }
  auto it = snapshot->find(key);
  if (it == snapshot->end()) {
    if (key) HXLOGW("cannot find channel for relay %s", key->c_str());
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<const std::string> ClientVirtualUdpSocket::channelName(const std::shared_ptr<VirtualChannel>& channel) {
  if (auto ch = std::dynamic_pointer_cast<ClientVirtualChannel>(channel)) return ch->name();
  return nullptr;
}

ClientVirtualUdpSocket::ChannelPtr ClientVirtualUdpSocket::channelForEndpoint(const udp::endpoint& endpoint) {
  if (auto snapshot = std::atomic_load(&endpointSnapshot_)) {
    auto it = snapshot->find(endpoint);
    if (it != snapshot->end()) return it->second;
  }
  // An unknown sender gets a transient channel the receiver can answer through.
  return std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>(endpointText(endpoint)), endpoint,
                                                self());
}

std::shared_ptr<ZRMTimer> ClientVirtualUdpSocket::createTimer() { return std::make_shared<ZRMTimer>(*ioContext_); }

std::string ClientVirtualUdpSocket::localAddress() {
  std::lock_guard<std::mutex> l(localMutex_);
  boost::system::error_code ec;
  return localEndpoint_.address().to_string(ec);
}

// ===========================================================================
// Close
// ===========================================================================

void ClientVirtualUdpSocket::close() {
  auto me = self();
  {
    // Under ioMutex_ no receive, send or resolution is being started, so the
    // socket is never closed under an initiation in progress.
    std::lock_guard<std::mutex> lock(ioMutex_);
    closed_.store(true, std::memory_order_release);
    if (resolver_) resolver_->cancel();
    workGuard_.reset();
    boost::system::error_code ec;
    udpSocket_.close(ec);
    if (ec) HXLOGW("socket_ close exception %s", ec.message().c_str());
  }

  // The close task holds weak references only: if the io_context has already
  // run out of work the task is never run, and it must not keep the socket or
  // the io_context alive from inside the queue. The stop 10 ms later runs on
  // a timer of the io_context itself, so it needs nothing that may be gone at
  // process exit, and it also ends timers made by createTimer that are still
  // pending.
  std::weak_ptr<ClientVirtualUdpSocket> weakSelf = me;
  std::weak_ptr<asio::io_context> weakCtx = ioContext_;
  asio::post(*ioContext_, [weakSelf, weakCtx]() {
    auto ctx = weakCtx.lock();
    if (!ctx) return;
    auto s = weakSelf.lock();
    HXLOG_AS(2, "ClientVirtualUdpSocket::close", "closing io context %p, stopped:%d, ClientVirtualUdpSocket:%p\n",
             static_cast<void*>(ctx.get()), ctx->stopped() ? 1 : 0, static_cast<void*>(s.get()));
    auto stopTimer = std::make_shared<asio::steady_timer>(*ctx, std::chrono::milliseconds(kStopDelayMs));
    stopTimer->async_wait([stopTimer, weakCtx](const error_code&) {
      if (auto c = weakCtx.lock()) c->stop();
    });
  });

  std::atomic_store(&delegate_, std::shared_ptr<AsyncUdpSocketDelegate>());

  std::lock_guard<std::recursive_mutex> lock(channelsMutex_);
  relayChannels_.clear();
  endpointChannels_.clear();
  if (std::atomic_load(&relaySnapshot_)) {
    std::atomic_store(&relaySnapshot_, std::shared_ptr<const RelayMap>(std::make_shared<RelayMap>()));
  }
  if (std::atomic_load(&endpointSnapshot_)) {
    std::atomic_store(&endpointSnapshot_, std::shared_ptr<const EndpointMap>(std::make_shared<EndpointMap>()));
  }
}
