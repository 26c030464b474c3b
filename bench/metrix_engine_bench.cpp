// The metrics engine on the media path: the receive path per datagram (extra
// walk plus the SerialQ post) with three sessions sharing SerialQ, one full
// window evaluation, and sent-byte counting from several sender threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

std::shared_ptr<UdpRelayInfo> relays(int n) {
  auto info = std::make_shared<UdpRelayInfo>();
  info->srv_udp_relay_cnt = n;
  return info;
}

ZRMMetrix::ReceivedUmsg datagram(int64_t from, uint8_t tid, uint16_t seq, bool withUp) {
  ZRMMetrix::ReceivedUmsg m;
  m.type = 30;
  m.tid = tid;
  m.seq = seq;
  m.time = static_cast<uint16_t>(ZRMClock::serverNowMs());
  m.from = from;
  m.size = 1200;
  if (withUp) {
    auto up = ZRMMetrixDataUp::initEmpty();
    up->bandwidth = 900;
    up->expected = 60;
    up->received = 58;
    up->echoTime = static_cast<uint16_t>(ZRMClock::serverNowMs() - 80);
    m.extra = up->toHitchhikeData();
  }
  return m;
}

// Waits until every task posted to SerialQ before this call has run.
void drainSerialQ() {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  ZRMDispatch::sharedInst.asyncOnQueue(ZRMDispatch::sharedInst.serialQ(), [&] {
    std::lock_guard<std::mutex> g(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> g(mu);
  cv.wait_for(g, std::chrono::seconds(10), [&] { return done; });
}

// Three sessions, each fed by its own receive thread at rate/3 datagrams per
// second for 250 ms; every fourth datagram carries an Up record in its extra
// block. Reported: CPU ns per processReceived call on the receive threads,
// and how long SerialQ needed after the last post to catch up.
void BM_ReceivePath(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  const int rate = static_cast<int>(state.range(0));
  const int perThread = rate / 3 / 4;  // 250 ms worth
  std::vector<std::shared_ptr<ZRMMetrix>> engines;
  for (int i = 0; i < 3; ++i) engines.push_back(ZRMMetrix::create(relays(3), 100 + i));
  double callNs = 0;
  double lagMs = 0;
  int64_t calls = 0;
  for (auto _ : state) {
    std::atomic<int64_t> ns{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < 3; ++s) {
      threads.emplace_back([&, s] {
        const auto interval = std::chrono::nanoseconds(1000000000LL * 3 / rate);
        int64_t local = 0;
        for (int k = 0; k < perThread; ++k) {
          std::this_thread::sleep_until(start + k * interval);
          auto m = datagram(200 + k % 4, static_cast<uint8_t>(k % 3), static_cast<uint16_t>(k), k % 4 == 0);
          const auto t0 = std::chrono::steady_clock::now();
          engines[s]->processReceived(m);
          local += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        }
        ns += local;
      });
    }
    for (auto& t : threads) t.join();
    const auto posted = std::chrono::steady_clock::now();
    drainSerialQ();
    lagMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count();
    callNs += static_cast<double>(ns.load());
    calls += 3LL * perThread;
  }
  state.counters["ns_per_datagram"] = callNs / static_cast<double>(calls);
  state.counters["serialq_lag_ms"] = lagMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReceivePath)->Arg(5000)->Arg(10000)->Arg(20000)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One evaluation of a full window: 1000 datagrams of 4 senders through 3
// relays, every datagram received twice.
void BM_Evaluate1000(benchmark::State& state) {
  auto e = ZRMMetrix::create(relays(3), 1);
  int64_t t = ZRMClock::serverNowMs();
  uint16_t seq[3] = {0, 0, 0};
  for (auto _ : state) {
    state.PauseTiming();
    while (e->windowRecordCount() < 999) {
      const int n = e->windowRecordCount();
      const uint8_t tid = static_cast<uint8_t>(n % 3);
      auto m = datagram(10 + n % 4, tid, seq[tid], false);
      if (n % 2 == 1) ++seq[tid];
      e->receiveTask(t, m);
    }
    auto last = datagram(10, 0, ++seq[0], false);
    state.ResumeTiming();
    e->receiveTask(t + 1, last);  // the thousandth: evaluates
    state.PauseTiming();
    e->getHitchhikeDataOfLength(65535);  // keep the queue short
    t += 2;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Evaluate1000)->Unit(benchmark::kMicrosecond);

std::shared_ptr<ZRMMetrix> gSendEngine;

void BM_CountSent(benchmark::State& state) {
  if (state.thread_index() == 0) gSendEngine = ZRMMetrix::create(relays(3), 1);
  uint16_t time = static_cast<uint16_t>(state.thread_index() * 37);
  for (auto _ : state) {
    gSendEngine->countSent(30, time, 1228);
    ++time;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) gSendEngine.reset();
}
BENCHMARK(BM_CountSent)->Threads(1)->Threads(3)->UseRealTime();

}  // namespace
