// Datagram rate and round-trip latency of two ClientVirtualUdpSockets on
// 127.0.0.1 (one echoes what the other sends), beside a bare Boost.Asio UDP
// echo doing the same with plain bytes. A window of datagrams is kept in
// flight; every echo sends the next one from the receiving thread.
//
// Counters: dgrams/s (round trips per second), p50_us / p99_us (round trip),
// cpu_us/rtt (process CPU time per round trip, both sides),
// allocs/dgram (heap allocations of both sides per datagram sent or
// received, so a round trip is 4 datagram events; the window's first
// datagrams are built per iteration and counted too).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 4000;   // datagrams per benchmark iteration
constexpr int kWindow = 16;    // datagrams in flight
constexpr int kBatchTimeoutMs = 5000;

// Round-trip bookkeeping shared by both variants. Sequence numbers travel in
// the first 4 payload bytes.
struct Flight {
  std::vector<Clock::time_point> sentAt = std::vector<Clock::time_point>(kBatch);
  std::vector<int64_t> rttNs;
  std::atomic<int> nextSeq{0};
  std::atomic<int> done{0};
  std::mutex mutex;
  std::condition_variable cv;

  Flight() { rttNs.reserve(kBatch * 64); }

  void reset() {
    nextSeq = 0;
    done = 0;
  }
  // Takes the next sequence number to send, or -1 when the batch is all out.
  int take() {
    int s = nextSeq.fetch_add(1);
    if (s >= kBatch) return -1;
    sentAt[s] = Clock::now();
    return s;
  }
  void arrived(uint32_t seq) {
    if (seq < static_cast<uint32_t>(kBatch)) {
      std::lock_guard<std::mutex> lock(mutex);
      rttNs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sentAt[seq]).count());
    }
    if (done.fetch_add(1) + 1 == kBatch) {
      std::lock_guard<std::mutex> lock(mutex);
      cv.notify_all();
    }
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(kBatchTimeoutMs), [&] { return done.load() >= kBatch; });
  }
};

// CPU time of the whole process (both sides and every thread): less
// sensitive to a busy machine than the wall-clock rate.
double processCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void report(benchmark::State& state, Flight& f, uint64_t allocs, int64_t completed, double cpuUs) {
  state.counters["cpu_us/rtt"] = completed ? cpuUs / static_cast<double>(completed) : 0;
  std::vector<int64_t> v = f.rttNs;
  std::sort(v.begin(), v.end());
  auto pct = [&](double p) { return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * v.size()))] / 1000.0; };
  state.counters["dgrams/s"] = benchmark::Counter(static_cast<double>(completed), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["allocs/dgram"] = completed ? static_cast<double>(allocs) / (4.0 * completed) : 0;
}

// Runs the benchmark loop: each iteration sends a window of kWindow round
// trips with sendOne and waits for all of them, counting allocations and CPU.
template <typename SendOne>
void measureWindows(benchmark::State& state, Flight& flight, SendOne&& sendOne) {
  uint64_t allocs = 0;
  int64_t completed = 0;
  double cpuUs = 0;
  for (auto _ : state) {
    flight.reset();
    const double cpuBefore = processCpuUs();
    const uint64_t before = benchAllocs();
    for (int i = 0; i < kWindow; ++i) sendOne();
    if (!flight.wait()) {
      state.SkipWithError("datagrams lost");
      break;
    }
    allocs += benchAllocs() - before;
    cpuUs += processCpuUs() - cpuBefore;
    completed += flight.done.load();
  }
  report(state, flight, allocs, completed, cpuUs);
}

uint32_t seqOf(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putSeq(uint8_t* p, uint32_t s) {
  p[0] = uint8_t(s >> 24);
  p[1] = uint8_t(s >> 16);
  p[2] = uint8_t(s >> 8);
  p[3] = uint8_t(s);
}

// --- umsg over ClientVirtualUdpSocket ---------------------------------------

// The sequence number travels in the umsg seq field, and each echo is sent
// on as the next datagram, so the driver allocates nothing in steady state:
// what is counted is the socket path alone.
class Pinger : public AsyncUdpSocketDelegate {
 public:
  Pinger(Flight& f, size_t size) : flight_(f), size_(size) {}
  void receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> m) override {
    if (!m) return;
    flight_.arrived(m->seq);
    const int s = flight_.take();
    if (s < 0) return;
    m->seq = static_cast<uint16_t>(s);
    channel->write(m);
  }
  void sendFirst(VirtualChannel& channel) {
    const int s = flight_.take();
    if (s < 0) return;
    auto m = std::make_shared<ZRMUdpMessage>(60, 1, 77, 0, shared_const_buffer(std::vector<uint8_t>(size_ - 26, 0x42)));
    m->seq = static_cast<uint16_t>(s);
    channel.write(m);
  }

 private:
  Flight& flight_;
  size_t size_;
};

class Echoer : public AsyncUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> m) override {
    if (m) channel->write(m);  // the parsed message goes straight back
  }
};

void BM_UmsgSocketEcho(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));  // umsg wire size before scrambling
  const int threads = static_cast<int>(state.range(1));
  Flight flight;
  auto pinger = std::make_shared<Pinger>(flight, size);
  auto a = std::make_shared<ClientVirtualUdpSocket>(std::make_shared<asio::io_context>(threads), threads);
  auto b = std::make_shared<ClientVirtualUdpSocket>(std::make_shared<asio::io_context>(threads), threads);
  a->startForUdp(1, pinger);
  b->startForUdp(2, std::make_shared<Echoer>());
  udp::endpoint bEnd(asio::ip::address_v4::loopback(), b->localPort());
  auto toB = std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>("b"), bEnd, a);
  udp::endpoint aEnd(asio::ip::address_v4::loopback(), a->localPort());
  // Registered on both sides so the steady state uses channels, not transient ones.
  a->addChannel(toB);
  b->addChannel(std::make_shared<ClientVirtualChannel>(std::make_shared<const std::string>("a"), aEnd, b));

  measureWindows(state, flight, [&] { pinger->sendFirst(*toB); });
  a->close();
  b->close();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// --- bare Boost.Asio echo ---------------------------------------------------

struct BareSide {
  std::shared_ptr<asio::io_context> io;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  udp::socket socket;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4097);
  udp::endpoint sender;
  std::mutex sendMutex;  // sends from several threads on one socket object
  std::vector<std::thread> threads;

  explicit BareSide(int n)
      : io(std::make_shared<asio::io_context>(n)),
        work(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io->get_executor())),
        socket(*io, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { io->run(); });
  }
  ~BareSide() {
    boost::system::error_code ec;
    asio::post(*io, [this] {
      boost::system::error_code e;
      socket.close(e);
    });
    work.reset();
    io->stop();
    for (auto& t : threads) t.join();
  }
  void send(std::vector<uint8_t> bytes, const udp::endpoint& to) {
    auto owned = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    std::lock_guard<std::mutex> lock(sendMutex);
    socket.async_send_to(asio::buffer(*owned), to, [owned](const boost::system::error_code&, size_t) {});
  }
  template <class F>
  void receive(F onDatagram) {
    socket.async_receive_from(asio::buffer(buffer), sender, [this, onDatagram](const boost::system::error_code& ec, size_t n) {
      if (ec) return;
      // Copied out so the buffer can be reused, as the socket does.
      std::vector<uint8_t> copy(buffer.begin(), buffer.begin() + n);
      onDatagram(std::move(copy), sender);
      receive(onDatagram);
    });
  }
};

void BM_BareAsioEcho(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) + 2;  // same bytes on the wire as a scrambled umsg
  const int threads = static_cast<int>(state.range(1));
  Flight flight;
  BareSide a(threads), b(threads);
  const udp::endpoint aEnd = a.socket.local_endpoint(), bEnd = b.socket.local_endpoint();
  auto sendNext = [&] {
    const int s = flight.take();
    if (s < 0) return;
    std::vector<uint8_t> bytes(size, 0x42);
    putSeq(bytes.data(), static_cast<uint32_t>(s));
    a.send(std::move(bytes), bEnd);
  };
  asio::post(*b.io, [&] { b.receive([&](std::vector<uint8_t> d, const udp::endpoint& from) { b.send(std::move(d), from); }); });
  asio::post(*a.io, [&] {
    a.receive([&](std::vector<uint8_t> d, const udp::endpoint&) {
      flight.arrived(seqOf(d.data()));
      sendNext();
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  measureWindows(state, flight, sendNext);
}

void Config(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "threads"})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

// Bare and umsg runs alternate per configuration so that both see the same
// machine load.
BENCHMARK(BM_BareAsioEcho)->Args({200, 1})->Apply(Config);
BENCHMARK(BM_UmsgSocketEcho)->Args({200, 1})->Apply(Config);
BENCHMARK(BM_BareAsioEcho)->Args({200, 3})->Apply(Config);
BENCHMARK(BM_UmsgSocketEcho)->Args({200, 3})->Apply(Config);
BENCHMARK(BM_BareAsioEcho)->Args({1200, 1})->Apply(Config);
BENCHMARK(BM_UmsgSocketEcho)->Args({1200, 1})->Apply(Config);
BENCHMARK(BM_BareAsioEcho)->Args({1200, 3})->Apply(Config);
BENCHMARK(BM_UmsgSocketEcho)->Args({1200, 3})->Apply(Config);

}  // namespace
