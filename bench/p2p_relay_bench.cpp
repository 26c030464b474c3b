// P2P relay: the cost of forwarding one datagram on a relaying peer with 8
// receivers (the call holds p2pLock for nearly all of it), paced at 2,000
// datagrams a second; and the one-way latency from A to C through a relaying
// peer B beside the same path through a server relay.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/turn_relay.h"
#include "zrmsdwan/relay/p2p_peer.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void quietLogs() {
  static bool once = [] {
    g_fn_log_stdout_level = 5;
    return true;
  }();
  (void)once;
}

// A receiver channel that only counts.
class CountingChannel : public VirtualChannel {
 public:
  bool isOpen() override { return true; }
  void write(std::shared_ptr<ZRMUdpMessage>) override { ++written; }
  void writeByTempSocket(std::shared_ptr<ZRMUdpMessage>) override { ++written; }
  uint16_t localPort() override { return 0; }
  std::atomic<size_t> written{0};
};

// A relaying peer (uid 100) with a sender (uid 1) and 8 receivers.
struct RelayingPeer {
  std::shared_ptr<UdpRelayInfo> info = std::make_shared<UdpRelayInfo>();
  std::shared_ptr<ZRMUdpSocket> socket;
  std::shared_ptr<ZRMParticipantDetail> sender;

  RelayingPeer() {
    ZRMDispatch::sharedInst.init(2);
    info->p2pRatio = 100;
    socket = ZRMUdpSocket::initWithRelayList(ZRMMetrix::create(info, 100), info, 100, hxtest::kP2pSession, nullptr);
    auto& p2p = socket->p2pRelay();
    std::lock_guard<std::mutex> g(p2p.p2pLock);
    p2p.myDetail = std::make_shared<ZRMParticipantDetail>();
    p2p.myDetail->uid = 100;
    p2p.myDetail->isP2pRelay = true;
    p2p.turnParticipants[100] = p2p.myDetail;
    for (uint64_t uid = 1; uid <= 9; ++uid) {
      auto d = std::make_shared<ZRMParticipantDetail>();
      d->uid = uid;
      d->p2pSuccess = true;
      d->setChannel(std::make_shared<CountingChannel>());
      p2p.turnParticipants[uid] = d;
      if (uid == 1) sender = d;
    }
  }
  ~RelayingPeer() { hxtest::stopAndWait(socket); }
};

std::shared_ptr<ZRMUdpMessage> audio(uint16_t seq) {
  auto m = std::make_shared<ZRMUdpMessage>(20, 1, hxtest::kP2pSession, 0,
                                           shared_const_buffer(std::vector<uint8_t>(120, 0x5a)));
  m->seq = seq;
  m->tid = 1;
  return m;
}

// Unpaced: the cost of one forwarding pass.
void BM_ForwardAudio8Receivers(benchmark::State& state) {
  quietLogs();
  RelayingPeer peer;
  auto& p2p = peer.socket->p2pRelay();
  uint16_t seq = 0;
  for (auto _ : state) benchmark::DoNotOptimize(p2p.p2pRelayForwardMessage(audio(seq++), peer.sender, *peer.socket));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForwardAudio8Receivers);

// Paced at 2,000 datagrams a second for one second: the forwarding call's
// duration per datagram (p2pLock is held from the receiver loop's start to
// its end, so this bounds the hold time).
void BM_ForwardAt2000PerSecond(benchmark::State& state) {
  quietLogs();
  RelayingPeer peer;
  auto& p2p = peer.socket->p2pRelay();
  std::vector<double> ns;
  uint16_t seq = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(500 * i));
      auto m = audio(seq++);
      const int64_t t0 = nowNs();
      p2p.p2pRelayForwardMessage(m, peer.sender, *peer.socket);
      ns.push_back(static_cast<double>(nowNs() - t0));
    }
  }
  std::sort(ns.begin(), ns.end());
  state.counters["p50_ns"] = ns[ns.size() / 2];
  state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
  state.counters["max_ns"] = ns.back();
}
BENCHMARK(BM_ForwardAt2000PerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- latency -----------------------------------------------------------------

class LatencyDelegate : public ZRMUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<ZRMUdpMessage>& msg) override {
    if (msg->type != 20 || msg->payload.size() < 8) return;
    int64_t sent;
    std::memcpy(&sent, msg->payload.data(), 8);
    std::lock_guard<std::mutex> g(mu);
    samples.push_back(static_cast<double>(nowNs() - sent) / 1000.0);
  }
  void reachabilityChanged() override {}
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return samples.size();
  }
  std::mutex mu;
  std::vector<double> samples;
};

shared_const_buffer stamped() {
  std::vector<uint8_t> v(120, 0x5a);
  const int64_t t = nowNs();
  std::memcpy(v.data(), &t, 8);
  return shared_const_buffer(std::move(v));
}

struct ThreeClients {
  std::vector<std::unique_ptr<hxtest::TurnRelay>> relays;
  std::unique_ptr<hxtest::Peer> a, b, c;
  std::shared_ptr<LatencyDelegate> atC = std::make_shared<LatencyDelegate>();
  bool ready = false;

  ThreeClients() {
    ZRMDispatch::sharedInst.init(2);
    std::vector<std::string> list;
    for (uint32_t i = 0; i < 3; ++i) {
      relays.push_back(std::make_unique<hxtest::TurnRelay>(700 + i));
      relays.back()->setTurnInfoMode({true});
      list.push_back(relays.back()->address());
    }
    a = std::make_unique<hxtest::Peer>(11, list);
    b = std::make_unique<hxtest::Peer>(22, list);
    c = std::make_unique<hxtest::Peer>(33, list);
    for (auto* p : {a.get(), b.get(), c.get()}) p->setActive({11, 22, 33});
    c->socket->setDelegate(atC);
    ready = hxtest::waitUntil([&] { return a->directTo(22) && b->directTo(33) && a->p2p().participant(22)->isP2pRelay; },
                              5000);
    auto slot = a->info->entry(4);
    slot->setCorrespondParticipant(a->p2p().correspondParticipantOfTid(4, *a->info));
  }
  ~ThreeClients() { c->socket->setDelegate(nullptr); }
};

void report(benchmark::State& state, std::vector<double> s) {
  if (s.empty()) return;
  std::sort(s.begin(), s.end());
  state.counters["p50_us"] = s[s.size() / 2];
  state.counters["p99_us"] = s[s.size() * 99 / 100];
}

// 200 pairs A -> C, 5 ms apart, through B as P2P relay.
void BM_LatencyViaPeerRelay(benchmark::State& state) {
  quietLogs();
  ThreeClients call;
  if (!call.ready) {
    state.SkipWithError("no direct paths");
    return;
  }
  auto slot = call.a->info->entry(4);
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      for (int k = 0; k < 2; ++k) {
        auto m = std::make_shared<ZRMUdpMessage>(20, 11, hxtest::kP2pSession, 0, stamped());
        call.a->p2p().send(slot, m, *call.a->socket);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    hxtest::waitUntil([&] { return call.atC->count() >= 400; }, 2000);
  }
  report(state, call.atC->samples);
}
BENCHMARK(BM_LatencyViaPeerRelay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pairs through server relay 0.
void BM_LatencyViaServerRelay(benchmark::State& state) {
  quietLogs();
  ThreeClients call;
  auto relay = call.a->info->entry(0);
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      for (int k = 0; k < 2; ++k) {
        auto m = std::make_shared<ZRMUdpMessage>(20, 11, hxtest::kP2pSession, 33, stamped());
        m->tid = 0;
        call.a->socket->innerSend(relay->channel(), m);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    hxtest::waitUntil([&] { return call.atC->count() >= 400; }, 2000);
  }
  report(state, call.atC->samples);
}
BENCHMARK(BM_LatencyViaServerRelay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
