// Relay datagram socket: the cost of sendUmsg per media pair, loopback
// latency through a relay, and the receive path per datagram, each beside
// the bare virtual UDP socket doing the same.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/turn_relay.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr uint64_t kSession = 880;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Latency samples in microseconds, from send-time stamps in the payload.
class LatencyRecorder {
 public:
  void record(const shared_const_buffer& payload) {
    if (payload.size() < 8) return;
    int64_t sent;
    std::memcpy(&sent, payload.data(), 8);
    std::lock_guard<std::mutex> g(mu_);
    samples_.push_back(static_cast<double>(nowNs() - sent) / 1000.0);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu_);
    return samples_.size();
  }
  double percentile(double p) {
    std::lock_guard<std::mutex> g(mu_);
    if (samples_.empty()) return 0;
    std::vector<double> s = samples_;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())))];
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    samples_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<double> samples_;
};

shared_const_buffer stampedPayload(size_t size) {
  std::vector<uint8_t> v(size, 0x5a);
  const int64_t t = nowNs();
  std::memcpy(v.data(), &t, 8);
  return shared_const_buffer(std::move(v));
}

class Recorder : public ZRMUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<ZRMUdpMessage>& msg) override { latency.record(msg->payload); }
  void reachabilityChanged() override {}
  LatencyRecorder latency;
};

class RawRecorder : public AsyncUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<VirtualChannel>, std::shared_ptr<ZRMUdpMessage> msg) override {
    if (msg) latency.record(msg->payload);
  }
  LatencyRecorder latency;
};

// A call of two relay sockets over three loopback relays.
struct Call {
  std::vector<std::unique_ptr<hxtest::TurnRelay>> relays;
  std::shared_ptr<ZRMUdpSocket> a;
  std::shared_ptr<ZRMUdpSocket> b;
  std::shared_ptr<Recorder> bReceiver = std::make_shared<Recorder>();

  Call() {
    ZRMDispatch::sharedInst.init(2);
    std::vector<std::string> list;
    for (uint32_t i = 0; i < 3; ++i) {
      relays.push_back(std::make_unique<hxtest::TurnRelay>(i + 1));
      list.push_back(relays.back()->address());
    }
    a = make(1, list);
    b = make(2, list);
    b->setDelegate(bReceiver);
    waitUntil([&] { return a->turnRegisterRound() == -1 && b->turnRegisterRound() == -1; }, 5000);
  }
  ~Call() {
    a->stopUdpSocket();
    b->stopUdpSocket();
  }
  static std::shared_ptr<ZRMUdpSocket> make(uint64_t uid, const std::vector<std::string>& list) {
    auto info = std::make_shared<UdpRelayInfo>();
    info->srv_udp_relay_list = list;
    info->srv_udp_relay_cnt = static_cast<int32_t>(list.size());
    auto m = ZRMMetrix::create(info, static_cast<int64_t>(uid));
    return ZRMUdpSocket::initWithRelayList(m, info, uid, kSession, nullptr);
  }
};

// A bare virtual socket pair through one loopback relay.
struct RawCall {
  hxtest::TurnRelay relay{9};
  std::shared_ptr<ClientVirtualUdpSocket> a;
  std::shared_ptr<ClientVirtualUdpSocket> b;
  std::shared_ptr<ZRMRelayDetail> aEntry;
  std::shared_ptr<RawRecorder> bReceiver = std::make_shared<RawRecorder>();

  RawCall() {
    ZRMDispatch::sharedInst.init(2);
    a = ClientVirtualUdpSocket::createForSession();
    b = ClientVirtualUdpSocket::createForSession();
    aEntry = ZRMRelayDetail::fromAddress(relay.address(), 0);
    auto bEntry = ZRMRelayDetail::fromAddress(relay.address(), 0);
    a->addRelays({aEntry});
    b->addRelays({bEntry});
    a->startForUdp(kSession, std::make_shared<RawRecorder>());
    b->startForUdp(kSession, bReceiver);
    waitUntil([&] { return !aEntry->resolvedAddress().empty() && !bEntry->resolvedAddress().empty(); }, 3000);
    // Introduce both users to the relay.
    for (auto [sock, entry, uid] : {std::make_tuple(a, aEntry, 1), std::make_tuple(b, bEntry, 2)}) {
      auto hello = std::make_shared<ZRMUdpMessage>(1, uid, kSession, 0);
      entry->channel()->write(hello);
    }
    waitUntil([&] { return relay.relay().members(kSession).size() == 2; }, 3000);
  }
  ~RawCall() {
    a->close();
    b->close();
  }
};

void quietLogs() {
  static bool once = [] {
    g_fn_log_stdout_level = 5;
    return true;
  }();
  (void)once;
}

// --- send cost --------------------------------------------------------------

Call* gCall = nullptr;

void BM_SendUmsgPair(benchmark::State& state) {
  quietLogs();
  if (state.thread_index() == 0) gCall = new Call();
  const auto payload = shared_const_buffer(std::vector<uint8_t>(1200, 7));
  for (auto _ : state) {
    // One media pair: the first is held, the second sends both.
    gCall->a->sendUmsg(std::make_shared<ZRMUdpMessage>(30, 1, kSession, 0, payload));
    gCall->a->sendUmsg(std::make_shared<ZRMUdpMessage>(30, 1, kSession, 0, payload));
  }
  // items: pairs, summed over threads.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendUmsgPair)->Threads(1)->Threads(3)->UseRealTime()->Teardown([](const benchmark::State&) {
  delete gCall;
  gCall = nullptr;
});

// The relay choice alone, as made once per media pair: the sending threads
// share it, so a lock inside shows up in the 3-thread figure.
void BM_SelectBestPriorRelay(benchmark::State& state) {
  quietLogs();
  if (state.thread_index() == 0) gCall = new Call();
  for (auto _ : state) benchmark::DoNotOptimize(gCall->a->selectBestPriorRelay(true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectBestPriorRelay)->Threads(1)->Threads(3)->UseRealTime()->Teardown([](const benchmark::State&) {
  delete gCall;
  gCall = nullptr;
});

RawCall* gRaw = nullptr;

void BM_RawChannelWritePair(benchmark::State& state) {
  quietLogs();
  if (state.thread_index() == 0) gRaw = new RawCall();
  const auto payload = shared_const_buffer(std::vector<uint8_t>(1200, 7));
  for (auto _ : state) {
    auto channel = gRaw->aEntry->channel();
    channel->write(std::make_shared<ZRMUdpMessage>(30, 1, kSession, 0, payload));
    channel->write(std::make_shared<ZRMUdpMessage>(30, 1, kSession, 0, payload));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawChannelWritePair)->Threads(1)->Threads(3)->UseRealTime()->Teardown([](const benchmark::State&) {
  delete gRaw;
  gRaw = nullptr;
});

// --- loopback latency at 2000 datagrams/s of 1200 bytes ------------------------

template <typename SendFn>
void pacedSend(SendFn send, int datagrams, int perSecond) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < datagrams; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{1000000} * i / perSecond));
    send();
  }
}

void BM_LatencyRelaySocket(benchmark::State& state) {
  quietLogs();
  Call call;
  for (auto _ : state) {
    call.bReceiver->latency.clear();
    pacedSend([&] { call.a->sendUmsg(std::make_shared<ZRMUdpMessage>(30, 1, kSession, 0, stampedPayload(1200))); },
              2000, 2000);
    waitUntil([&] { return call.bReceiver->latency.count() >= 2000; }, 2000);
  }
  state.counters["p50_us"] = call.bReceiver->latency.percentile(0.5);
  state.counters["p99_us"] = call.bReceiver->latency.percentile(0.99);
  state.counters["received"] = static_cast<double>(call.bReceiver->latency.count());
}
BENCHMARK(BM_LatencyRelaySocket)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LatencyRawSocket(benchmark::State& state) {
  quietLogs();
  RawCall raw;
  for (auto _ : state) {
    raw.bReceiver->latency.clear();
    pacedSend([&] { raw.aEntry->channel()->write(std::make_shared<ZRMUdpMessage>(30, 1, kSession, 0, stampedPayload(1200))); },
              2000, 2000);
    waitUntil([&] { return raw.bReceiver->latency.count() >= 2000; }, 2000);
  }
  state.counters["p50_us"] = raw.bReceiver->latency.percentile(0.5);
  state.counters["p99_us"] = raw.bReceiver->latency.percentile(0.99);
  state.counters["received"] = static_cast<double>(raw.bReceiver->latency.count());
}
BENCHMARK(BM_LatencyRawSocket)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- receive path per datagram ------------------------------------------------

class NullDelegate : public ZRMUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<ZRMUdpMessage>&) override {}
  void reachabilityChanged() override {}
};

void BM_ReceiveRelaySocket(benchmark::State& state) {
  quietLogs();
  Call call;
  call.b->setDelegate(std::make_shared<NullDelegate>());
  auto channel = call.b->relayInfo()->entry(0)->channel();
  auto msg = std::make_shared<ZRMUdpMessage>(30, 1, kSession, 0, shared_const_buffer(std::vector<uint8_t>(1200, 3)));
  for (auto _ : state) call.b->receivedUmsg(channel, msg);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveRelaySocket);

void BM_ReceiveParseOnly(benchmark::State& state) {
  // What the virtual socket does for every datagram before the relay socket
  // sees it: unscramble and parse.
  ZRMUdpMessage msg(30, 1, kSession, 0, shared_const_buffer(std::vector<uint8_t>(1200, 3)));
  const auto wire = msg.toObfuscatedData();
  for (auto _ : state) benchmark::DoNotOptimize(ZRMUdpMessage::umsgWithObfuscatedData(wire));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveParseOnly);

}  // namespace
