#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/loopback_relay.h"
#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;
using udp = boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 3000;

// Records what a socket delivers; can be told to throw on one message type.
class RecordingDelegate : public AsyncUdpSocketDelegate {
 public:
  struct Item {
    std::shared_ptr<VirtualChannel> channel;
    std::shared_ptr<ZRMUdpMessage> message;
  };

  void receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> message) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back({channel, message});
    }
    cv_.notify_all();
    if (message && throwOnType_ >= 0 && message->type == throwOnType_) throw std::runtime_error("delegate failure");
  }

  bool waitFor(size_t n, int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return items_.size() >= n; });
  }
  std::vector<Item> items() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
  }

  int throwOnType_ = -1;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Item> items_;
};

// Names of this process's threads whose name starts with prefix.
std::vector<std::string> threadsNamed(const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(in, name);
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool waitUntil(const std::function<bool()>& cond, int timeoutMs = kWaitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

std::shared_ptr<ClientVirtualUdpSocket> makeSocket(int threads) {
  return std::make_shared<ClientVirtualUdpSocket>(std::make_shared<boost::asio::io_context>(threads), threads);
}

std::shared_ptr<ZRMUdpMessage> message(uint8_t type, uint64_t from, uint64_t session, const std::string& body,
                                       uint64_t dest = 0) {
  return std::make_shared<ZRMUdpMessage>(type, from, session, dest, shared_const_buffer(body));
}

udp::endpoint loopbackPort(uint16_t port) { return udp::endpoint(boost::asio::ip::address_v4::loopback(), port); }

// Two session sockets registered with one forwarding relay.
struct RelayPair : ::testing::Test {
  int64_t session = 100789;
  hxtest::LoopbackRelay relay{7};
  std::shared_ptr<ClientVirtualUdpSocket> a = makeSocket(1);
  std::shared_ptr<ClientVirtualUdpSocket> b = makeSocket(1);
  std::shared_ptr<RecordingDelegate> da = std::make_shared<RecordingDelegate>();
  std::shared_ptr<RecordingDelegate> db = std::make_shared<RecordingDelegate>();
  std::shared_ptr<ZRMRelayDetail> ra = relay.makeRelayDetail();
  std::shared_ptr<ZRMRelayDetail> rb = relay.makeRelayDetail();

  void SetUp() override {
    a->startForUdp(session, da);
    b->startForUdp(session, db);
    a->addRelays({ra});
    b->addRelays({rb});
    ASSERT_TRUE(waitUntil([&] { return ra->resolvedAddress() == "127.0.0.1" && rb->resolvedAddress() == "127.0.0.1"; }));
    // Each side announces itself so the relay learns both members.
    ra->channel()->write(message(0, 1, session, ""));
    ASSERT_TRUE(relay.waitForReceived(1, kWaitMs));
    rb->channel()->write(message(0, 2, session, ""));
    ASSERT_TRUE(da->waitFor(1));
    da->clear();
    db->clear();
  }
  void TearDown() override {
    a->close();
    b->close();
  }
};

// --- static rules ------------------------------------------------------------

TEST(SocketErrorSampling, LoggedErrorsFollowTheIntervalTable) {
  struct Row {
    uint32_t n;
    int interval;
    bool logged;
  };
  const Row rows[] = {
      {1, 1, true},          {2, 1, false},         {9, 1, false},         {10, 5, false},
      {11, 5, true},         {16, 5, true},         {96, 5, true},         {99, 5, false},
      {100, 10, false},      {101, 10, true},       {191, 10, true},       {200, 10, false},
      {201, 20, true},       {211, 21, true},        {215, 21, false},      {221, 22, true},       {991, 99, true},
      {1000, 100, false},    {1001, 100, true},     {1101, 100, true},     {5000, 100, false},
      {5001, 500, true},     {100000, 500, false},  {100001, 2000, true},  {1000000, 2000, false},
      {1000001, 10000, true}, {1010001, 10000, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ClientVirtualUdpSocket::logInterval(r.n), r.interval) << "n=" << r.n;
    EXPECT_EQ(ClientVirtualUdpSocket::shouldLogError(r.n), r.logged) << "n=" << r.n;
  }
  // Over the first 1200 errors exactly these numbers are logged.
  std::vector<uint32_t> logged;
  for (uint32_t n = 1; n <= 1200; ++n) {
    if (ClientVirtualUdpSocket::shouldLogError(n)) logged.push_back(n);
  }
  std::vector<uint32_t> expected = {1};
  for (uint32_t n = 11; n <= 96; n += 5) expected.push_back(n);
  for (uint32_t n = 101; n <= 191; n += 10) expected.push_back(n);
  for (uint32_t n = 201; n <= 991; ++n) {
    if (n % (n / 10) == 1) expected.push_back(n);
  }
  expected.push_back(1001);
  expected.push_back(1101);
  EXPECT_EQ(logged, expected);
}

// The receive buffer holds a key frame's burst of datagrams: 128 KiB lost
// the data frame sent just after one. The system caps what it grants at
// net.core.rmem_max (and reports twice what it keeps).
TEST(SocketBuffers, ReceiveBufferHoldsAKeyFrameBurst) {
  int cap = ClientVirtualUdpSocket::kReceiveBufferBytes;
  std::ifstream rmemMax("/proc/sys/net/core/rmem_max");
  if (int v = 0; rmemMax >> v) cap = std::min(cap, v);
  auto s = makeSocket(1);
  EXPECT_GE(s->receiveBufferBytes(), cap);
  s->close();
}

TEST(SessionThreads, CountFollowsHardwareThreads) {
  const std::pair<unsigned, int> rows[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 3},
                                           {15, 3}, {16, 4}, {17, 4}, {64, 16}};
  for (const auto& [h, threads] : rows) EXPECT_EQ(ClientVirtualUdpSocket::sessionThreadCount(h), threads) << h;
}

TEST(SessionThreads, NamesFromSessionIdAndUid) {
  EXPECT_EQ(ClientVirtualUdpSocket::udpThreadName(100789, 2), "QorVSNUdp_s789_2");
  EXPECT_EQ(ClientVirtualUdpSocket::udpThreadName(42, 0), "QorVSNUdp_s42_0");
  EXPECT_EQ(ClientVirtualUdpSocket::udpThreadName(-100789, 1), "QorVSNUdp_s-789_1");
  EXPECT_EQ(ClientVirtualUdpSocket::signalThreadName(1234567, 0), "QorVSNSignal_67_0");

  // The system keeps the first 15 characters of a name.
  auto s = makeSocket(3);
  s->startForUdp(100789, std::make_shared<RecordingDelegate>());
  EXPECT_TRUE(waitUntil([] { return threadsNamed("QorVSNUdp_s789").size() >= 3; }));
  for (const auto& n : threadsNamed("QorVSNUdp_s789")) EXPECT_EQ(n, "QorVSNUdp_s789_");
  // The library keeps the full name; a timer handler runs on a socket thread.
  std::promise<std::string> seen;
  auto timer = s->createTimer();
  timer->expires_after(std::chrono::milliseconds(1));
  timer->async_wait([&](const boost::system::error_code&) { seen.set_value(ZRMUtils::threadName()); });
  auto fullName = seen.get_future();
  ASSERT_EQ(fullName.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  const std::string full = fullName.get();
  EXPECT_TRUE(full == "QorVSNUdp_s789_0" || full == "QorVSNUdp_s789_1" || full == "QorVSNUdp_s789_2") << full;
  auto sig = ClientVirtualUdpSocket::createForSignal();
  sig->startForSignal(1234567, std::make_shared<RecordingDelegate>());
  EXPECT_TRUE(waitUntil([] { return threadsNamed("QorVSNSignal_67").size() == 1; }));
  EXPECT_EQ(threadsNamed("QorVSNSignal_67").at(0), "QorVSNSignal_67");
  s->close();
  sig->close();
  EXPECT_TRUE(waitUntil([] { return threadsNamed("QorVSNSignal_67").empty(); }));
}

// --- loopback end to end -----------------------------------------------------

TEST_F(RelayPair, MessageCrossesTheRelayAndArrivesOnTheRelayChannel) {
  auto m = message(62, 1, session, "hello peer", 2);
  m->extra = shared_const_buffer(Bytes{1, 0, 1, 7});
  m->setFlags(ZRMUdpMessage::kFlagExtra);
  m->seq = 321;
  m->tid = 0;
  m->time = 4321;
  ra->channel()->write(m);
  ASSERT_TRUE(db->waitFor(1));
  const auto got = db->items().at(0);
  ASSERT_TRUE(got.message);
  EXPECT_EQ(got.channel, rb->channel());  // the relay's own channel, by endpoint
  EXPECT_EQ(b->channelName(got.channel), rb->address);
  EXPECT_EQ(got.message->toData(), m->toData());
  EXPECT_EQ(got.message->payload.toString(), "hello peer");
  EXPECT_EQ(got.message->dest, 2u);
  EXPECT_EQ(da->items().size(), 0u);
}

TEST_F(RelayPair, ShortDatagramIsLoggedInHexAndReceivingGoesOn) {
  hxtest::LogCapture log;
  ClientVirtualUdpSocket::badLengthLog.rearm();
  ZRMUdpMessage::rejectLog.rearm();
  const Bytes raw(25, 0x5C);
  relay.sendRaw(shared_const_buffer(raw), loopbackPort(b->localPort()));
  ASSERT_TRUE(log.waitFor("received umsg data len < 26", kWaitMs));
  std::string expected;
  for (int i = 0; i < 25; ++i) expected += "5c";
  EXPECT_EQ(log.count("received umsg data len < 26: 25. raw hex:" + expected + " from: " + *rb->address +
                      ". Skip this msg"),
            1u);

  // 26 and 27 scrambled bytes pass the length test but carry no datagram.
  relay.sendRaw(shared_const_buffer(Bytes(26, 1)), loopbackPort(b->localPort()));
  relay.sendRaw(shared_const_buffer(Bytes(27, 1)), loopbackPort(b->localPort()));
  ra->channel()->write(message(60, 1, session, "after"));
  ASSERT_TRUE(db->waitFor(3));
  const auto items = db->items();
  EXPECT_FALSE(items[0].message);
  EXPECT_FALSE(items[1].message);
  ASSERT_TRUE(items[2].message);
  EXPECT_EQ(items[2].message->payload.toString(), "after");
}

TEST_F(RelayPair, OversizedDatagramIsRejectedAndReceivingGoesOn) {
  hxtest::LogCapture log;
  // A valid datagram too large for the receive buffer: the system truncates
  // it, and the truncated bytes must not be parsed.
  ClientVirtualUdpSocket::badLengthLog.rearm();
  auto big = message(60, 1, session, std::string(5000, 'x'));
  const shared_const_buffer wire = big->toObfuscatedData();
  relay.sendRaw(wire, loopbackPort(b->localPort()));
  ASSERT_TRUE(log.waitFor("received umsg data len > 4096: 4097.", kWaitMs));
  // Only the first 32 bytes are shown.
  EXPECT_EQ(log.count("received umsg data len > 4096: 4097. raw hex:" + binToHex(wire.data(), 32) +
                      "... from: "),
            1u);
  ra->channel()->write(message(60, 1, session, "next"));
  ASSERT_TRUE(db->waitFor(1));
  ASSERT_TRUE(db->items()[0].message);
  EXPECT_EQ(db->items()[0].message->payload.toString(), "next");
}

// Any sender can send garbage: one line per 50 such datagrams, so a flood
// cannot push the log's history out.
TEST_F(RelayPair, FloodOfShortDatagramsIsLoggedOnceInFifty) {
  hxtest::LogCapture log;
  ClientVirtualUdpSocket::badLengthLog.rearm();
  for (int i = 0; i < 100; ++i) relay.sendRaw(shared_const_buffer(Bytes(20, 0x5C)), loopbackPort(b->localPort()));
  ASSERT_TRUE(waitUntil([] { return ClientVirtualUdpSocket::badLengthLog.count() >= 100; }, kWaitMs));
  ra->channel()->write(message(60, 1, session, "after"));
  ASSERT_TRUE(db->waitFor(1));
  EXPECT_EQ(log.count("received umsg data len < 26: 20."), 2u);
}

TEST_F(RelayPair, ThrowingDelegateDoesNotStopDelivery) {
  hxtest::LogCapture log;
  db->throwOnType_ = 30;
  for (int i = 0; i < 3; ++i) ra->channel()->write(message(30, 1, session, "throw"));
  ra->channel()->write(message(31, 1, session, "still here"));
  ASSERT_TRUE(db->waitFor(4));
  EXPECT_EQ(db->items()[3].message->payload.toString(), "still here");
  EXPECT_EQ(log.count("receivedUmsg threw: delegate failure. type:30"), 3u);
}

TEST_F(RelayPair, UnknownSenderGetsATransientChannelToAnswerThrough) {
  hxtest::LoopbackRelay stranger{3, hxtest::LoopbackRelay::Routing::Echo};
  stranger.send(*message(14, 9, session, "knock"), loopbackPort(b->localPort()));
  ASSERT_TRUE(db->waitFor(1));
  const auto got = db->items().at(0);
  ASSERT_TRUE(got.channel);
  EXPECT_EQ(*b->channelName(got.channel), "127.0.0.1:" + std::to_string(stranger.port()));
  // The answer through the transient channel reaches the stranger, which
  // echoes it back on yet another transient channel.
  got.channel->write(message(14, 2, session, "who"));
  ASSERT_TRUE(stranger.waitForReceived(1, kWaitMs));
  EXPECT_EQ(stranger.received().at(0).message->payload.toString(), "who");
  ASSERT_TRUE(db->waitFor(2));
  EXPECT_NE(db->items()[1].channel, got.channel);
}

// Its own session id, so that no other test's threads share the name.
struct ClosingPair : RelayPair {
  ClosingPair() { session = 31321; }
};

TEST_F(ClosingPair, CloseStopsEverythingAndDropsLaterWrites) {
  ASSERT_EQ(threadsNamed("QorVSNUdp_s321").size(), 2u);
  auto channel = rb->channel();
  const size_t before = relay.stats().received;
  b->close();
  EXPECT_FALSE(b->isOpen());
  EXPECT_FALSE(channel->isOpen());
  channel->write(message(60, 2, session, "dropped"));
  b->write(message(60, 2, session, "dropped"), relay.endpoint());
  // Closing empties the relay map: the key is no longer found.
  EXPECT_FALSE(b->getRelayChannel(rb->address));
  // a's datagram is still sent; b's side hears nothing.
  ra->channel()->write(message(60, 1, session, "to closed"));
  EXPECT_TRUE(relay.waitForReceived(before + 1, kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(relay.stats().received, before + 1);
  EXPECT_EQ(db->items().size(), 0u);
  // b's thread ends; a's keeps running.
  EXPECT_TRUE(waitUntil([] { return threadsNamed("QorVSNUdp_s321").size() == 1; }));
  b->close();  // a second close is harmless
  EXPECT_FALSE(b->isOpen());
}

TEST(ClientVirtualUdpSocket, ReleasesSocketAndThreadsAfterClose) {
  std::weak_ptr<ClientVirtualUdpSocket> weak;
  std::weak_ptr<boost::asio::io_context> weakCtx;
  {
    hxtest::LoopbackRelay relay;
    auto s = makeSocket(2);
    weak = s;
    weakCtx = s->ioContext();
    s->startForUdp(555, std::make_shared<RecordingDelegate>());
    auto entry = relay.makeRelayDetail();
    s->addRelays({entry});
    ASSERT_TRUE(waitUntil([&] { return !entry->resolvedAddress().empty(); }));
    entry->channel()->write(message(0, 1, 555, ""));
    auto timer = s->createTimer();
    timer->expires_after(std::chrono::hours(1));
    timer->async_wait([](const boost::system::error_code&) {});
    s->close();
    timer.reset();
    // The relay entry still holds its channel, and the channel its socket,
    // until the owner drops the entry.
    entry.reset();
  }
  // The pending hour-long timer is cut short by the stop after close.
  EXPECT_TRUE(waitUntil([] { return threadsNamed("QorVSNUdp_s555").empty(); }));
  EXPECT_TRUE(waitUntil([&] { return weak.expired() && weakCtx.expired(); }));
}

TEST(ClientVirtualUdpSocket, RelayHostsResolveToIpv4Only) {
  hxtest::LogCapture log;
  hxtest::LoopbackRelay relay;
  auto s = makeSocket(1);
  s->startForUdp(1, std::make_shared<RecordingDelegate>());
  auto byName = relay.makeRelayDetail("localhost", 0);
  // An IPv6 address is never picked for the IPv4 socket: it does not resolve.
  auto v6 = relay.makeRelayDetail("::1", 1);
  s->addRelays({byName, v6});
  ASSERT_TRUE(waitUntil([&] { return !byName->resolvedAddress().empty(); }));
  EXPECT_EQ(byName->resolvedAddress(), "127.0.0.1");
  const std::string failed = "failed to resolve ::1:" + std::to_string(relay.port()) + ". err:";
  ASSERT_TRUE(log.waitFor(failed, kWaitMs));
  EXPECT_EQ(v6->resolvedAddress(), "");
  // Its channel keeps 0.0.0.0:0, so a write through it fails at the socket.
  auto ch = std::dynamic_pointer_cast<ClientVirtualChannel>(v6->channel());
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->endpoint(), udp::endpoint(udp::v4(), 0));
  s->close();
}

TEST(ClientVirtualUdpSocket, P2pSlotWithChannelIsRegisteredUnderItsEndpoint) {
  hxtest::LoopbackRelay peer{5, hxtest::LoopbackRelay::Routing::Echo};
  auto s = makeSocket(1);
  auto d = std::make_shared<RecordingDelegate>();
  s->startForUdp(4, d);
  auto slot = std::make_shared<ZRMRelayDetail>();
  slot->address = std::make_shared<const std::string>("p2p:0");
  slot->isP2p = true;
  auto channel = std::make_shared<ClientVirtualChannel>(slot->address, peer.endpoint(), s);
  slot->setChannel(channel);
  s->addRelays({slot});
  EXPECT_EQ(slot->channel(), channel);  // kept, not replaced
  EXPECT_EQ(slot->resolvedAddress(), "");
  channel->write(message(6, 1, 4, "probe"));
  ASSERT_TRUE(d->waitFor(1));
  EXPECT_EQ(d->items()[0].channel, channel);
  s->close();
}

TEST(ClientVirtualUdpSocket, RelayChannelsAreFoundByKeyIdentity) {
  hxtest::LogCapture log;
  auto s = makeSocket(1);
  s->startForUdp(2, std::make_shared<RecordingDelegate>());
  auto entry = std::make_shared<ZRMRelayDetail>();
  entry->address = std::make_shared<const std::string>("127.0.0.1:9");
  entry->host = "127.0.0.1";
  entry->port = 9;

  EXPECT_FALSE(s->getRelayChannel(entry->address));  // before addRelays: no line
  EXPECT_EQ(log.count("cannot find channel"), 0u);
  EXPECT_EQ(log.count("is null"), 0u);

  s->addRelays({entry});
  EXPECT_EQ(s->getRelayChannel(entry->address), entry->channel());
  EXPECT_EQ(s->channelName(entry->channel()), entry->address);
  auto sameText = std::make_shared<const std::string>("127.0.0.1:9");
  EXPECT_FALSE(s->getRelayChannel(sameText));
  EXPECT_EQ(log.count("cannot find channel for relay 127.0.0.1:9"), 1u);

  // A P2P slot without a channel is skipped; with one it is registered again
  // under its current endpoint and nothing is resolved.
  auto p2p = std::make_shared<ZRMRelayDetail>();
  p2p->address = std::make_shared<const std::string>("p2p:0");
  p2p->isP2p = true;
  s->addRelays({p2p});
  EXPECT_FALSE(p2p->channel());
  EXPECT_FALSE(s->getRelayChannel(p2p->address));
  s->close();
}

TEST(ClientVirtualUdpSocket, RemoveChannelOnlyRemovesItsOwnMapping) {
  hxtest::LoopbackRelay peer{5, hxtest::LoopbackRelay::Routing::Echo};
  auto s = makeSocket(1);
  auto d = std::make_shared<RecordingDelegate>();
  s->startForUdp(3, d);
  auto first = std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>("first"), peer.endpoint(), s);
  auto second = std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>("second"), peer.endpoint(), s);
  s->addChannel(first);
  s->addChannel(second);  // now the endpoint maps to second
  s->removeChannel(first);  // changes nothing

  first->write(message(14, 1, 3, "ping"));
  ASSERT_TRUE(d->waitFor(1));
  EXPECT_EQ(d->items()[0].channel, second);

  s->removeChannel(second);
  first->write(message(14, 1, 3, "ping"));
  ASSERT_TRUE(d->waitFor(2));
  EXPECT_NE(d->items()[1].channel, second);
  EXPECT_EQ(*s->channelName(d->items()[1].channel), "127.0.0.1:" + std::to_string(peer.port()));
  s->close();
}

TEST(ClientVirtualUdpSocket, TestModeLearnsItsPortAtTheFirstSend) {
  hxtest::LoopbackRelay relay{1, hxtest::LoopbackRelay::Routing::Echo};
  auto s = makeSocket(1);
  auto d = std::make_shared<RecordingDelegate>();
  s->startForTest(7, d);
  auto channel = std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>("t"), relay.endpoint(), s);
  EXPECT_EQ(channel->localPort(), 0);
  channel->write(message(0, 1, 7, ""));
  ASSERT_TRUE(d->waitFor(1));
  // The send's completion learns the port; the echo may be delivered first.
  EXPECT_TRUE(waitUntil([&] { return channel->localPort() != 0; }));
  EXPECT_EQ(relay.received().at(0).from.port(), channel->localPort());
  s->close();
}

TEST(ClientVirtualUdpSocket, TempSocketWritesFromAnotherPort) {
  hxtest::LoopbackRelay relay{1, hxtest::LoopbackRelay::Routing::Echo};
  auto s = makeSocket(1);
  s->startForUdp(8, std::make_shared<RecordingDelegate>());
  auto channel = std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>("t"), relay.endpoint(), s);
  channel->write(message(0, 1, 8, "main"));
  channel->writeByTempSocket(message(0, 1, 8, "temp"));
  ASSERT_TRUE(relay.waitForReceived(2, kWaitMs));
  const auto got = relay.received();
  const auto& main = got[0].message->payload.toString() == "main" ? got[0] : got[1];
  const auto& temp = got[0].message->payload.toString() == "temp" ? got[0] : got[1];
  EXPECT_EQ(main.from.port(), s->localPort());
  EXPECT_NE(temp.from.port(), s->localPort());
  s->close();
}

TEST(ClientVirtualUdpSocket, WriteAndFlushResolvesAndSends) {
  hxtest::LogCapture log;
  hxtest::LoopbackRelay relay{1, hxtest::LoopbackRelay::Routing::Echo};
  auto s = makeSocket(1);
  auto d = std::make_shared<RecordingDelegate>();
  s->startForUdp(9, d);
  s->writeAndFlush(message(9, 1, 9, "flush"), "localhost", relay.port());
  ASSERT_TRUE(d->waitFor(1));
  EXPECT_EQ(d->items()[0].message->payload.toString(), "flush");
  s->close();
}

TEST(ClientVirtualUdpSocket, SendErrorsAreCountedAndSampled) {
  hxtest::LogCapture log;
  auto s = makeSocket(1);
  s->startForUdp(10, std::make_shared<RecordingDelegate>());
  // A relay that has not resolved yet still has 0.0.0.0:0: the send fails.
  auto ch = std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>("unresolved"),
                                                    udp::endpoint(udp::v4(), 0), s);
  for (int i = 0; i < 30; ++i) ch->write(message(60, 1, 10, "x"));
  ASSERT_TRUE(log.waitFor("write socket errcode", kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Error numbers are process-wide; 30 errors give at most 1 + 6 lines.
  const size_t lines = log.count("write socket errcode");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 7u);
  s->close();
}

}  // namespace

namespace {

// Body of datagram i: its size picks a memory class, its bytes tell it apart.
std::string pooledBody(int i) {
  static const size_t kSizes[] = {40, 600, 1300, 3900};
  return std::string(kSizes[i % 4], static_cast<char>('a' + i % 26));
}

}  // namespace

// Received datagrams share pooled memory that comes back when the last
// holder lets go: what a receiver still holds keeps its bytes while the
// socket goes on reusing the memory of what was let go.
TEST(ClientVirtualUdpSocket, HeldDatagramsKeepTheirBytesWhileLetGoMemoryIsReused) {
  constexpr int kRound = 48;
  hxtest::LoopbackRelay relay{1, hxtest::LoopbackRelay::Routing::Echo};
  auto s = makeSocket(2);
  auto d = std::make_shared<RecordingDelegate>();
  s->startForUdp(9, d);
  auto channel = std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>("t"), relay.endpoint(), s);
  std::vector<std::shared_ptr<ZRMUdpMessage>> held;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kRound; ++i) {
      const int n = round * kRound + i;
      auto m = message(20, 1, 9, pooledBody(n));
      m->seq = static_cast<uint16_t>(n);
      channel->write(m);
    }
    ASSERT_TRUE(d->waitFor(kRound));
    // Every other one is kept; the rest go back to the pool before the next round.
    for (const auto& item : d->items()) {
      ASSERT_TRUE(item.message);
      if (item.message->seq % 2 == 0) held.push_back(item.message);
    }
    d->clear();
  }
  ASSERT_EQ(held.size(), static_cast<size_t>(kRound));
  for (const auto& m : held) EXPECT_EQ(m->payload.toString(), pooledBody(m->seq)) << "datagram " << m->seq;
  s->close();
}
