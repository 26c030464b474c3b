#include "support/lossy_forwarder.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>

namespace hxtest {

namespace {
constexpr size_t kMaxDatagram = 65536;
constexpr int kSocketBufferBytes = 4 << 20;  // a key frame's burst waits instead of being lost
}  // namespace

LossPattern::LossPattern(uint32_t seed, LossModel model) : rng_(seed), burst_(std::max(1, model.burst)) {
  const double rate = std::clamp(model.rate, 0.0, 1.0);
  // A burst starts at a datagram outside one with chance q; of every
  // (1 - q) + q * burst datagrams, q * burst are lost, so the lost share is
  // rate when q = rate / (burst * (1 - rate) + rate).
  start_ = rate >= 1 ? 1 : rate / (burst_ * (1 - rate) + rate);
}

bool LossPattern::nextLost() {
  if (left_ > 0) {
    --left_;
    return true;
  }
  if (start_ <= 0) return false;
  if (std::uniform_real_distribution<double>(0, 1)(rng_) >= start_) return false;
  left_ = burst_ - 1;
  return true;
}

struct LossyForwarder::Upstream {
  explicit Upstream(boost::asio::io_context& io) : socket(io) {}
  udp::socket socket;
  udp::endpoint client;  // where the target's replies go back to
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxDatagram);
  udp::endpoint from;
};

struct LossyForwarder::Route {
  explicit Route(boost::asio::io_context& io) : socket(io) {}
  udp::socket socket;
  udp::endpoint target;
  Direction direction = kForward;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxDatagram);
  udp::endpoint from;
  std::map<udp::endpoint, std::shared_ptr<Upstream>> upstreams;  // io thread, by client
};

LossyForwarder::LossyForwarder(uint32_t seed) : seed_(seed) {
  setLoss({});
  work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      io_.get_executor());
  thread_ = std::thread([this] { io_.run(); });
}

LossyForwarder::~LossyForwarder() {
  work_.reset();
  io_.stop();
  thread_.join();
  // The pending receives end as aborted, and let go of their sockets.
  for (auto& route : routes_) {
    boost::system::error_code ignored;
    route->socket.close(ignored);
    for (auto& up : route->upstreams) up.second->socket.close(ignored);
  }
  io_.restart();
  io_.poll();
  for (auto& route : routes_) route->upstreams.clear();
}

uint16_t LossyForwarder::addRoute(const udp::endpoint& target, Direction direction) {
  auto route = std::make_shared<Route>(io_);
  route->target = target;
  route->direction = direction;
  route->socket.open(udp::v4());
  route->socket.set_option(boost::asio::socket_base::receive_buffer_size(kSocketBufferBytes));
  route->socket.set_option(boost::asio::socket_base::send_buffer_size(kSocketBufferBytes));
  route->socket.bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const uint16_t port = route->socket.local_endpoint().port();
  {
    std::lock_guard<std::mutex> g(mutex_);
    routes_.push_back(route);
  }
  boost::asio::post(io_, [this, route] { receiveOn(route); });
  return port;
}

void LossyForwarder::setLoss(LossModel model) {
  std::lock_guard<std::mutex> g(mutex_);
  patterns_[kForward] = std::make_unique<LossPattern>(seed_ * 2 + 1, model);
  patterns_[kBack] = std::make_unique<LossPattern>(seed_ * 2 + 2, model);
}

LossyForwarder::Stats LossyForwarder::stats() const {
  std::lock_guard<std::mutex> g(mutex_);
  return stats_;
}

void LossyForwarder::resetStats() {
  std::lock_guard<std::mutex> g(mutex_);
  stats_ = {};
}

bool LossyForwarder::pass(Direction direction, size_t bytes) {
  std::lock_guard<std::mutex> g(mutex_);
  Counts& c = direction == kForward ? stats_.forward : stats_.back;
  ++c.datagrams;
  c.bytes += bytes;
  if (!patterns_[direction]->nextLost()) return true;
  ++c.dropped;
  return false;
}

void LossyForwarder::receiveOn(const std::shared_ptr<Route>& route) {
  route->socket.async_receive_from(
      boost::asio::buffer(route->buffer), route->from, [this, route](const boost::system::error_code& ec, size_t n) {
        if (ec == boost::asio::error::operation_aborted) return;
        if (!ec && pass(route->direction, n)) {
          auto& up = route->upstreams[route->from];
          if (!up) {
            up = std::make_shared<Upstream>(io_);
            up->client = route->from;
            up->socket.open(udp::v4());
            up->socket.set_option(boost::asio::socket_base::receive_buffer_size(kSocketBufferBytes));
            up->socket.set_option(boost::asio::socket_base::send_buffer_size(kSocketBufferBytes));
            up->socket.bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
            receiveUpstream(route, up);
          }
          boost::system::error_code ignored;  // a target not listening yet loses it, as a network would
          up->socket.send_to(boost::asio::buffer(route->buffer.data(), n), route->target, 0, ignored);
        }
        receiveOn(route);
      });
}

void LossyForwarder::receiveUpstream(const std::shared_ptr<Route>& route, const std::shared_ptr<Upstream>& up) {
  up->socket.async_receive_from(
      boost::asio::buffer(up->buffer), up->from, [this, route, up](const boost::system::error_code& ec, size_t n) {
        if (ec == boost::asio::error::operation_aborted) return;
        const Direction back = route->direction == kForward ? kBack : kForward;
        if (!ec && pass(back, n)) {
          boost::system::error_code ignored;
          route->socket.send_to(boost::asio::buffer(up->buffer.data(), n), up->client, 0, ignored);
        }
        receiveUpstream(route, up);
      });
}

}  // namespace hxtest
