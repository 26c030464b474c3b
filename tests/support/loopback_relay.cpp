#include "support/loopback_relay.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>

#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/utils/ZRMScramble.h"

namespace asio = boost::asio;

namespace hxtest {

LoopbackRelay::LoopbackRelay(uint32_t seed, Routing routing)
    : socket_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
      buffer_(65536),
      routing_(routing),
      rng_(seed) {
  port_ = socket_.local_endpoint().port();
  startReceive();
  thread_ = std::thread([this] { io_.run(); });
}

LoopbackRelay::~LoopbackRelay() { stop(); }

void LoopbackRelay::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  asio::post(io_, [this] {
    boost::system::error_code ec;
    socket_.close(ec);
  });
  io_.stop();
  if (thread_.joinable()) thread_.join();
  changed_.notify_all();
}

std::string LoopbackRelay::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::shared_ptr<ZRMRelayDetail> LoopbackRelay::makeRelayDetail(const std::string& host, uint8_t index) const {
  auto d = std::make_shared<ZRMRelayDetail>();
  d->address = std::make_shared<const std::string>(host + ":" + std::to_string(port_));
  d->host = host;
  d->port = port_;
  d->index = index;
  return d;
}

void LoopbackRelay::setRouting(Routing routing) {
  std::lock_guard<std::mutex> lock(mutex_);
  routing_ = routing;
}

void LoopbackRelay::setFaults(const Faults& faults) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
  }
  // The receivers' buffers decide what a burst loses: the relay's own takes
  // a whole burst.
  if (faults.buffer > 0) growReceiveBuffer();
}

void LoopbackRelay::setLossReports(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  lossReports_ = on;
}

void LoopbackRelay::growReceiveBuffer() {
  // Set on the io thread, the socket's only user.
  asio::post(io_, [this] {
    boost::system::error_code ec;
    socket_.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes), ec);
  });
}

void LoopbackRelay::onType(uint8_t type, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[type] = std::move(handler);
}

void LoopbackRelay::send(const ZRMUdpMessage& message, const udp::endpoint& to) {
  // Scrambled here with the shared pad and a seed of the relay's own.
  const shared_const_buffer plain = message.toData();
  uint16_t seed;
  bool faulty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seed = static_cast<uint16_t>(rng_());
    faulty = message.type >= faults_.fromType;
  }
  sendRaw(shared_const_buffer(zrmscramble::scramble(seed, plain.data(), plain.size())), to, faulty);
}

void LoopbackRelay::sendRaw(const shared_const_buffer& bytes, const udp::endpoint& to, bool faulty) {
  // Every decision is drawn in the same order for each datagram, so a seed
  // gives the same sequence of faults.
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) return;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double dropDraw = u(rng_);
  const double dupDraw = u(rng_);
  const double delayDraw = u(rng_);
  if (faults_.silent || (faulty && dropDraw < faults_.drop)) {
    ++stats_.dropped;
    changed_.notify_all();
    return;
  }
  const int copies = faulty && dupDraw < faults_.duplicate ? 2 : 1;
  if (faulty && faults_.buffer > 0) {
    Fill& f = fills_[to];
    const auto now = std::chrono::steady_clock::now();
    if (f.waiting > 0) {
      const double ms = std::chrono::duration<double, std::milli>(now - f.at).count();
      f.waiting = std::max(0.0, f.waiting - ms * faults_.drainPerMs);
    }
    f.at = now;
    if (f.waiting + copies > faults_.buffer) {
      ++stats_.dropped;
      ++stats_.overflowed;
      changed_.notify_all();
      return;
    }
    f.waiting += copies;
  }
  if (copies == 2) ++stats_.duplicated;
  const bool delayed = faulty && delayDraw < faults_.delayRatio && faults_.delayMs > 0;
  const int delayMs = faults_.delayMs;
  if (delayed) ++stats_.delayed;
  lock.unlock();

  for (int i = 0; i < copies; ++i) {
    if (!delayed) {
      asio::post(io_, [this, bytes, to] { transmit(bytes, to); });
      continue;
    }
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(delayMs));
    timer->async_wait([this, timer, bytes, to](const boost::system::error_code& ec) {
      if (!ec) transmit(bytes, to);
    });
  }
}

void LoopbackRelay::transmit(const shared_const_buffer& bytes, const udp::endpoint& to) {
  boost::system::error_code ec;
  socket_.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ec) ++stats_.sent;
  changed_.notify_all();
}

void LoopbackRelay::startReceive() {
  socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](const boost::system::error_code& ec, size_t n) {
    if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
    if (!ec) handleDatagram(n);
    startReceive();
  });
}

void LoopbackRelay::handleDatagram(size_t bytes) {
  Received d;
  d.from = sender_;
  d.wire = shared_const_buffer(buffer_.data(), bytes);
  d.message = ZRMUdpMessage::umsgWithData(shared_const_buffer(zrmscramble::unscramble(d.wire.data(), bytes)));

  Handler handler;
  bool admitted = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(d);
    ++stats_.received;
    if (!d.message) {
      ++stats_.malformed;
      changed_.notify_all();
      return;
    }
    if (registerType_ < 0 || d.message->type == registerType_) {
      sessions_[d.message->session][d.message->from] = d.from;
    } else {
      const auto& members = sessions_[d.message->session];
      const auto member = members.find(d.message->from);
      admitted = member != members.end() && member->second == d.from;
    }
    auto it = handlers_.find(d.message->type);
    if (it != handlers_.end()) handler = it->second;
    changed_.notify_all();
  }
  if (handler && handler(*this, d)) return;
  if (!admitted) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.refused;
    changed_.notify_all();
    return;
  }
  route(d);
}

void LoopbackRelay::requireRegistration(uint8_t registerType) {
  std::lock_guard<std::mutex> lock(mutex_);
  registerType_ = registerType;
}

void LoopbackRelay::route(const Received& d) {
  std::vector<udp::endpoint> targets;
  bool faulty = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    faulty = d.message->type >= faults_.fromType;
    if (faulty && faults_.dropIn > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < faults_.dropIn) {
      ++stats_.dropped;
      changed_.notify_all();
      return;
    }
    if (routing_ == Routing::Echo) {
      targets.push_back(d.from);
    } else {
      const auto& members = sessions_[d.message->session];
      if (d.message->dest != 0) {
        auto it = members.find(d.message->dest);
        if (it != members.end()) targets.push_back(it->second);
      } else {
        for (const auto& [uid, ep] : members) {
          if (uid != d.message->from) targets.push_back(ep);
        }
      }
      if (targets.empty()) ++stats_.unroutable;
    }
  }
  sampleUplink(d);
  // Relays pass the datagram on as it came.
  for (const auto& to : targets) sendRaw(d.wire, to, faulty);
}

void LoopbackRelay::sampleUplink(const Received& d) {
  const ZRMUdpMessage& m = *d.message;
  const bool paired = m.type == 20 || m.type == 30 || m.type == 31 || m.type == 50 || m.type == 51 ||
                      m.type == 60 || m.type == 62;
  std::shared_ptr<ZRMMetrixDataUp> up;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lossReports_ || !paired || m.seq == 0) return;
    auto& sampler = uplinks_[m.session][m.from];
    if (!sampler) sampler = std::make_shared<ZRMParticipantDetail>();
    up = sampler->sampleUpRecord(d.message);
    if (!up) return;
    ++stats_.lossReports;
  }
  ZRMUdpMessage report(0, m.from, m.session, 0, shared_const_buffer::EMPTY, up->toHitchhikeData());
  report.tid = m.tid;
  const shared_const_buffer plain = report.toData();
  uint16_t seed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seed = static_cast<uint16_t>(rng_());
  }
  // The member's downlink loses reports like the media it receives.
  sendRaw(shared_const_buffer(zrmscramble::scramble(seed, plain.data(), plain.size())), d.from, true);
}

std::vector<LoopbackRelay::Received> LoopbackRelay::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

LoopbackRelay::Stats LoopbackRelay::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

std::map<uint64_t, LoopbackRelay::udp::endpoint> LoopbackRelay::members(uint64_t session) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? std::map<uint64_t, udp::endpoint>{} : it->second;
}

bool LoopbackRelay::waitForReceived(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stats_.received >= n; });
}

bool LoopbackRelay::waitForSent(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stats_.sent >= n; });
}

}  // namespace hxtest
