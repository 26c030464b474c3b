// The lossy forwarder that the loss comparison puts both media stacks
// through: its loss pattern, and the forwarding both ways between real
// loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "support/lossy_forwarder.h"

namespace {

using udp = boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;

struct PatternCase {
  double rate;
  int burst;
};

class LossPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(LossPatternTest, LosesTheShareInWholeBurstsAndRepeatsForTheSeed) {
  const auto c = GetParam();
  constexpr int kDraws = 200000;
  hxtest::LossPattern pattern(11, {c.rate, c.burst});
  hxtest::LossPattern again(11, {c.rate, c.burst});
  hxtest::LossPattern other(12, {c.rate, c.burst});
  int lost = 0, run = 0, sameAsAgain = 0, sameAsOther = 0;
  for (int i = 0; i < kDraws; ++i) {
    const bool l = pattern.nextLost();
    sameAsAgain += l == again.nextLost();
    sameAsOther += l == other.nextLost();
    lost += l;
    if (l) {
      ++run;
    } else {
      // Bursts may follow one another at once, but none is cut short.
      ASSERT_EQ(run % c.burst, 0) << "a run of " << run << " lost at draw " << i;
      run = 0;
    }
  }
  EXPECT_NEAR(static_cast<double>(lost) / kDraws, c.rate, 0.01);
  EXPECT_EQ(sameAsAgain, kDraws);
  if (c.rate > 0 && c.rate < 1) {
    EXPECT_LT(sameAsOther, kDraws);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, LossPatternTest,
                         ::testing::Values(PatternCase{0, 1}, PatternCase{0.2, 1}, PatternCase{0.4, 1},
                                           PatternCase{0.4, 4}, PatternCase{0.1, 3}, PatternCase{1, 4}));

// An echo server behind the forwarder and a client that sends numbered
// datagrams to the forwarder's route.
struct Rig {
  explicit Rig(uint32_t seed) : forwarder(seed), server(io), client(io) {
    server.open(udp::v4());
    server.bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    client.open(udp::v4());
    client.bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    route = udp::endpoint(boost::asio::ip::address_v4::loopback(), forwarder.addRoute(server.local_endpoint()));
    server.non_blocking(true);
    client.non_blocking(true);
  }

  // Sends n datagrams of `size` bytes, echoing each one the server gets,
  // until every datagram is accounted for or two seconds pass; returns the
  // numbers the server and the client received.
  void exchange(int n, size_t size) {
    std::vector<uint8_t> out(size), in(65536);
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
      std::memcpy(out.data(), &i, sizeof i);
      client.send_to(boost::asio::buffer(out), route);
      drain(in);
      // Every 50 datagrams the burst is let through before the next (at
      // most 1 s): on a loaded machine the kernel's socket buffers would
      // otherwise drop what the forwarder has not read yet, which is no loss
      // of the forwarder's.
      if (i % 50 == 49) settle(i + 1, in);
    }
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
      drain(in);
      const auto s = forwarder.stats();
      if (s.forward.datagrams == static_cast<uint64_t>(n) &&
          atServer.size() == s.forward.datagrams - s.forward.dropped &&
          s.back.datagrams == atServer.size() && atClient.size() == s.back.datagrams - s.back.dropped) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void settle(uint32_t sent, std::vector<uint8_t>& in) {
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until) {
      drain(in);
      const auto s = forwarder.stats();
      if (s.forward.datagrams >= sent && atServer.size() >= s.forward.datagrams - s.forward.dropped &&
          s.back.datagrams >= atServer.size() && atClient.size() >= s.back.datagrams - s.back.dropped)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void drain(std::vector<uint8_t>& in) {
    boost::system::error_code ec;
    udp::endpoint from;
    for (size_t got; (got = server.receive_from(boost::asio::buffer(in), from, 0, ec)), !ec;) {
      uint32_t i;
      std::memcpy(&i, in.data(), sizeof i);
      atServer.insert(i);
      EXPECT_NE(from, client.local_endpoint());  // it came through the forwarder
      server.send_to(boost::asio::buffer(in.data(), got), from);
    }
    for (size_t got; (got = client.receive_from(boost::asio::buffer(in), from, 0, ec)), !ec;) {
      (void)got;
      uint32_t i;
      std::memcpy(&i, in.data(), sizeof i);
      atClient.insert(i);
      EXPECT_EQ(from, route);  // replies come back from the port the client sent to
    }
  }

  hxtest::LossyForwarder forwarder;
  boost::asio::io_context io;
  udp::socket server, client;
  udp::endpoint route;
  std::set<uint32_t> atServer, atClient;
};

TEST(LossyForwarder, CarriesEverythingBothWaysWithoutLoss) {
  Rig rig(1);
  rig.exchange(500, 1200);
  const auto s = rig.forwarder.stats();
  EXPECT_EQ(rig.atServer.size(), 500u);
  EXPECT_EQ(rig.atClient.size(), 500u);
  EXPECT_EQ(s.forward.datagrams, 500u);
  EXPECT_EQ(s.forward.bytes, 500u * 1200u);
  EXPECT_EQ(s.back.bytes, 500u * 1200u);
  EXPECT_EQ(s.forward.dropped + s.back.dropped, 0u);
}

TEST(LossyForwarder, LosesEachDirectionByItsPatternAndRepeatsForTheSeed) {
  Rig a(5), b(5), c(6);
  for (Rig* r : {&a, &b, &c}) {
    r->forwarder.setLoss({0.4, 4});
    r->exchange(1000, 200);
  }
  const auto s = a.forwarder.stats();
  EXPECT_EQ(s.forward.datagrams, 1000u);
  EXPECT_EQ(a.atServer.size(), s.forward.datagrams - s.forward.dropped);
  EXPECT_EQ(s.back.datagrams, a.atServer.size());
  EXPECT_EQ(a.atClient.size(), s.back.datagrams - s.back.dropped);
  EXPECT_NEAR(static_cast<double>(s.forward.dropped) / 1000, 0.4, 0.1);
  EXPECT_GT(s.back.dropped, 0u);
  // The same seed loses the same datagrams; another seed others.
  EXPECT_EQ(a.atServer, b.atServer);
  EXPECT_EQ(a.atClient, b.atClient);
  EXPECT_NE(a.atServer, c.atServer);
}

}  // namespace
