// Receive cost of a transport session: one iteration is one second of
// traffic from 6 senders, each sending audio (50 packets/s) and main video at
// 1.5 Mbit/s (30 frames/s), handed to receivedUmsg as the socket would and
// processed on two io threads. Reports the CPU time per simulated second as a
// share of one core, and the added latency from receiving a frame's last
// packet to the engine delegate (p50/p99, microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/queue/ZRMAudioQueueOut.h"
#include "zrmsdwan/queue/ZRMVideoQueueOut.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

const int kQuietConsole = (g_fn_log_stdout_level = 5, 0);
constexpr int kSenders = 6;
constexpr int64_t kSession = 77;
using SteadyClock = std::chrono::steady_clock;

struct Datagram {
  std::shared_ptr<ZRMUdpMessage> msg;
  int frameKey = -1;  // >= 0: the last packet of video frame (sender, seq)
};

class Sink : public ZRMTransportSessionAudioDelegate, public ZRMTransportSessionVideoDelegate {
 public:
  void didReceiveAudioData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer&,
                           const shared_const_buffer&, int16_t, int64_t) override {
    audio.fetch_add(1);
  }
  int32_t requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface>, int64_t) override {
    return 1;
  }
  void didReceiveVideoData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer&,
                           const shared_const_buffer&, int16_t seqid, int64_t from) override {
    const auto now = SteadyClock::now();
    std::lock_guard<std::mutex> g(m);
    deliveredAt.push_back({static_cast<int>(from * 100000 + static_cast<uint16_t>(seqid)), now});
    video.fetch_add(1);
  }
  void askForIFrameFrom(std::shared_ptr<ZRMTransportSession>, int64_t, bool,
                        std::shared_ptr<HXVideoDecoderCapacity>) override {}
  void memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession>, int64_t,
                               std::shared_ptr<HXMemberUIOfMeInfo>) override {}
  void notifyNotSeenInUI(const std::vector<int64_t>&) override {}

  std::atomic<int64_t> audio{0}, video{0};
  std::mutex m;
  std::vector<std::pair<int, SteadyClock::time_point>> deliveredAt;
};

double threadCpuSeconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_SessionReceiveSecond(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  auto io = std::make_shared<boost::asio::io_context>();
  auto guard = boost::asio::make_work_guard(*io);
  std::vector<clockid_t> clocks(2);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      pthread_getcpuclockid(pthread_self(), &clocks[i]);
      started.fetch_add(1);
      io->run();
    });
  }
  while (started.load() < 2) std::this_thread::yield();

  // The relay address is never answered: the socket sends nothing useful,
  // the session only receives.
  auto session = std::make_shared<ZRMTransportSession>(0, kSession, 1, std::vector<std::string>{"127.0.0.1:9"}, 100,
                                                       io, nullptr, nullptr);
  session->prepare();
  auto sink = std::make_shared<Sink>();
  session->setAudioDelegate(sink);
  session->setVideoDelegate(sink);

  // One second of traffic per sender, made once; seqids advance per
  // iteration by re-stamping is not needed: each iteration uses new
  // sessions' worth of seqids through an offset.
  auto makeSecond = [&](int iteration) {
    std::vector<Datagram> out;
    for (int s = 0; s < kSenders; ++s) {
      const int64_t from = 100 + s;
      ZRMAudioQueueOut aq;
      ZRMVideoQueueOut vq;
      const shared_const_buffer actx(std::vector<uint8_t>{0x90, 0, 1});
      const shared_const_buffer vctx(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
      for (int f = 0; f < 50; ++f) {
        const auto seq = static_cast<uint16_t>(iteration * 50 + f);
        for (auto& w : aq.groupAndRaptorAudioData(shared_const_buffer(std::vector<uint8_t>(80, 1)), actx, seq))
          out.push_back({std::make_shared<ZRMUdpMessage>(20, from, kSession, 0, w)});
      }
      for (int f = 0; f < 30; ++f) {
        const auto seq = static_cast<uint16_t>(iteration * 30 + f);
        const bool key = iteration == 0 && f == 0;
        auto pkts = vq.raptorVideoData(shared_const_buffer(std::vector<uint8_t>(6250, 2)), vctx, seq, key);
        // Only the source packets: the frame completes on the last of them.
        const size_t k = std::min<size_t>(pkts.size(), 7);
        for (size_t i = 0; i < k; ++i) {
          auto p = ZRMRaptorPacket::initWithData(pkts[i]);
          if (!p || !p->isSourceSymbol()) continue;
          out.push_back({std::make_shared<ZRMUdpMessage>(key ? 31 : 30, from, kSession, 0, pkts[i])});
        }
        out.back().frameKey = static_cast<int>(from * 100000 + seq);
      }
    }
    return out;
  };

  std::vector<double> latencies;
  int iteration = 0;
  double cpu = 0;
  uint64_t allocs = 0, datagrams = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto second = makeSecond(iteration++);
    const int64_t audioBefore = sink->audio.load(), videoBefore = sink->video.load();
    std::vector<std::pair<int, SteadyClock::time_point>> fedAt;
    fedAt.reserve(kSenders * 30);
    const double cpu0 = threadCpuSeconds(clocks[0]) + threadCpuSeconds(clocks[1]);
    // Counted over the whole process while the session takes one second of
    // traffic: the io threads' work is what is measured.
    const uint64_t allocs0 = benchAllocs();
    state.ResumeTiming();
    for (const auto& d : second) {
      auto m = d.msg;
      if (d.frameKey >= 0) fedAt.push_back({d.frameKey, SteadyClock::now()});
      session->receivedUmsg(m);
    }
    const int64_t wantVideo = videoBefore + kSenders * 30 - (iteration == 1 ? 0 : 0);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while ((sink->video.load() < wantVideo || sink->audio.load() < audioBefore + kSenders * 48) &&
           SteadyClock::now() < deadline)
      std::this_thread::yield();
    state.PauseTiming();
    allocs += benchAllocs() - allocs0;
    datagrams += second.size();
    cpu += threadCpuSeconds(clocks[0]) + threadCpuSeconds(clocks[1]) - cpu0;
    std::lock_guard<std::mutex> g(sink->m);
    for (const auto& [key, t] : fedAt) {
      for (const auto& [k2, t2] : sink->deliveredAt)
        if (k2 == key) latencies.push_back(std::chrono::duration<double, std::micro>(t2 - t).count());
    }
    sink->deliveredAt.clear();
    state.ResumeTiming();
  }
  session->close();
  guard.reset();
  io->stop();
  for (auto& t : threads) t.join();

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double q) { return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
  state.counters["io_cpu_percent_of_core"] = 100.0 * cpu / static_cast<double>(state.iterations());
  state.counters["latency_p50_us"] = pct(0.5);
  state.counters["latency_p99_us"] = pct(0.99);
  state.counters["allocs_per_datagram"] =
      datagrams ? static_cast<double>(allocs) / static_cast<double>(datagrams) : 0.0;
}
BENCHMARK(BM_SessionReceiveSecond)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
