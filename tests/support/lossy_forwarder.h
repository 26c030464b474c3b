#pragma once
// A lossy UDP forwarder on 127.0.0.1 that knows nothing of what it carries,
// so two media stacks can be put through the same network. Each route
// listens on a port of its own and forwards what arrives there to its
// target; a route also carries the target's replies back to whoever sent to
// it (one upstream socket per source, as a NAT does), so a client that
// talks to a server through the route needs no other set-up.
//
// Every datagram in one direction (toward the targets, or back) draws its
// fate from that direction's loss pattern: a random source seeded by the
// caller that starts a burst of `burst` lost datagrams with the chance that
// makes `rate` of all datagrams lost on average (burst 1: each datagram lost
// on its own). The same seed gives the same sequence of fates.
//
//   hxtest::LossyForwarder fwd(7);
//   uint16_t port = fwd.addRoute(serverEndpoint);        // client sends here
//   fwd.setLoss({0.4, 4});                               // 40 %, bursts of 4
//   fwd.stats().forward.bytes;                           // what the client sent
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace hxtest {

struct LossModel {
  double rate = 0;  // share of datagrams lost, 0..1
  int burst = 1;    // datagrams lost in a row per loss event
};

// The fates of one direction's datagrams, one draw per datagram.
class LossPattern {
 public:
  LossPattern(uint32_t seed, LossModel model);
  // True when the next datagram is lost.
  bool nextLost();

 private:
  std::mt19937 rng_;
  double start_ = 0;  // chance that a burst starts at a datagram not in one
  int burst_ = 1;
  int left_ = 0;  // datagrams of the current burst still to lose
};

class LossyForwarder {
 public:
  using udp = boost::asio::ip::udp;
  enum Direction { kForward = 0, kBack = 1 };

  struct Counts {
    uint64_t datagrams = 0;  // arrived at the forwarder
    uint64_t bytes = 0;      // their UDP payload bytes
    uint64_t dropped = 0;    // of them, lost on purpose
  };
  struct Stats {
    Counts forward;  // toward the routes' targets
    Counts back;     // replies, and back routes
  };

  explicit LossyForwarder(uint32_t seed);
  ~LossyForwarder();
  LossyForwarder(const LossyForwarder&) = delete;
  LossyForwarder& operator=(const LossyForwarder&) = delete;

  // A route to target; returns the loopback port to send to. What arrives
  // there travels in `direction` (a back route carries, say, a receiver's
  // reports to the sender). Call before traffic starts.
  uint16_t addRoute(const udp::endpoint& target, Direction direction = kForward);
  // The same loss for both directions from now on; each direction restarts
  // its pattern from the seed.
  void setLoss(LossModel model);
  Stats stats() const;
  void resetStats();

 private:
  struct Route;
  struct Upstream;
  void receiveOn(const std::shared_ptr<Route>& route);
  void receiveUpstream(const std::shared_ptr<Route>& route, const std::shared_ptr<Upstream>& up);
  // Counts the datagram and draws its fate; true when it goes on.
  bool pass(Direction direction, size_t bytes);

  uint32_t seed_;
  boost::asio::io_context io_;
  std::vector<std::shared_ptr<Route>> routes_;  // io thread after start
  std::thread thread_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;

  mutable std::mutex mutex_;  // guards what follows
  std::unique_ptr<LossPattern> patterns_[2];
  Stats stats_;
};

}  // namespace hxtest
