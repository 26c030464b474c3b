// Packets per second through the video and data in-queues on one thread (as
// on one strand), with no loss and with 10 % seeded loss, and what a sender's
// queue holds at the end of a pass. Video: 1200-byte frames, a key frame
// every 60; data: 600-byte broadcast frames. The clock moves 20 ms per frame
// and NACKs are answered by the out-queue through the same loss, so repair
// work is part of the figure.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <random>
#include <vector>

#include "zrmsdwan/queue/ZRMDataQueueIn.h"
#include "zrmsdwan/queue/ZRMDataQueueOut.h"
#include "zrmsdwan/queue/ZRMVideoQueueIn.h"
#include "zrmsdwan/queue/ZRMVideoQueueOut.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Only errors on the console.
const int kQuietConsole = (g_fn_log_stdout_level = 5, 0);

struct Wire {
  shared_const_buffer bytes;
  bool key;
  uint16_t seq;
};

shared_const_buffer filled(size_t n, uint32_t tag) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(tag + i * 13);
  return shared_const_buffer(std::move(b));
}

class Loss {
 public:
  explicit Loss(int percent) : percent_(percent) {}
  bool passes() { return static_cast<int>(rng_() % 100) >= percent_; }

 private:
  int percent_;
  std::mt19937 rng_{99};
};

class VideoNull : public ZRMVideoQueueInDelegate {
 public:
  bool didReceiveVideoData(const shared_const_buffer& p, const shared_const_buffer&, uint16_t, int64_t) override {
    benchmark::DoNotOptimize(p.data());
    return true;
  }
  void sendVideoNack(const ZRMNackPacket& n, int64_t, bool) override { nacks.push_back(n); }
  std::vector<ZRMNackPacket> nacks;
  void askForIFrameFrom(int64_t, bool) override {}
};

class DataNull : public ZRMDataQueueInDelegate {
 public:
  void didReceiveData(const shared_const_buffer& p, const shared_const_buffer&, uint16_t, int64_t) override {
    benchmark::DoNotOptimize(p.data());
  }
  void sendDataNack(const ZRMNackPacket& n, int64_t, bool) override { nacks.push_back(n); }
  std::vector<ZRMNackPacket> nacks;
};

void BM_VideoPayload(benchmark::State& state) {
  ZRMVideoQueueOut out;
  const shared_const_buffer ctx = filled(6, 1);
  std::vector<Wire> wire;
  for (uint16_t s = 1; s <= 2000; ++s) {
    const bool key = s % 60 == 1;
    for (auto& b : out.raptorVideoData(filled(1200, s), ctx, s, key)) wire.push_back({b, key, s});
  }
  Loss loss(static_cast<int>(state.range(0)));
  boost::asio::io_context io;
  auto sink = std::make_shared<VideoNull>();
  auto q = std::make_shared<ZRMVideoQueueIn>(nullptr, 1, sink, io);
  size_t i = 0;
  uint16_t lastSeq = 0;
  size_t framesHeld = 0, bytesHeld = 0, packets = 0;
  for (auto _ : state) {
    const Wire& w = wire[i];
    if (w.seq != lastSeq) {
      lastSeq = w.seq;
      ZRMClock::advance(20);
    }
    if (loss.passes()) {
      q->processVideoPayload(w.bytes, w.key, false);
      ++packets;
    }
    for (size_t n = 0; n < sink->nacks.size(); ++n) {
      bool key = false;
      for (const auto& b : out.processNack(sink->nacks[n], key, 1)) {
        if (loss.passes()) {
          q->processVideoPayload(b, key, false);
          ++packets;
        }
      }
    }
    sink->nacks.clear();
    if (++i == wire.size()) {
      state.PauseTiming();
      framesHeld = q->frames().size();
      bytesHeld = 0;
      for (const auto& f : q->frames())
        for (const auto& p : f->packets) bytesHeld += p->data.size();
      q = std::make_shared<ZRMVideoQueueIn>(nullptr, 1, sink, io);
      i = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.counters["frames_held"] = static_cast<double>(framesHeld);
  state.counters["bytes_held"] = static_cast<double>(bytesHeld);
}
BENCHMARK(BM_VideoPayload)->Arg(0)->Arg(10);

void BM_DataPayload(benchmark::State& state) {
  ZRMDataQueueOut out;
  const shared_const_buffer ctx = filled(3, 1);
  std::vector<Wire> wire;
  for (uint16_t s = 1; s <= 2000; ++s)
    for (auto& b : out.raptorData(filled(600, s), ctx, s, false)) wire.push_back({b, false, s});
  Loss loss(static_cast<int>(state.range(0)));
  boost::asio::io_context io;
  auto sink = std::make_shared<DataNull>();
  std::shared_ptr<ZRMDataQueueIn> q;
  // A fresh queue past its start delay.
  auto fresh = [&] {
    q = ZRMDataQueueIn::create(nullptr, 1, sink, io);
    q->processDataPayload(wire[0].bytes, false);
    ZRMClock::advance(ZRMDataQueueIn::kStartDelayMs);
    q->checkInQueue(0);
    io.restart();
    io.poll();
  };
  fresh();
  size_t i = 0;
  uint16_t lastSeq = 0;
  size_t framesHeld = 0, bytesHeld = 0, packets = 0;
  for (auto _ : state) {
    const Wire& w = wire[i];
    if (w.seq != lastSeq) {
      lastSeq = w.seq;
      ZRMClock::advance(20);
      if (w.seq % 25 == 0) q->checkIfNeedNack();  // the 500 ms timer
    }
    if (loss.passes()) {
      q->processDataPayload(w.bytes, false);
      ++packets;
    }
    for (size_t n = 0; n < sink->nacks.size(); ++n) {
      for (const auto& b : out.processDataNack(sink->nacks[n], 1, false)) {
        if (loss.passes()) {
          q->processDataPayload(b, false);
          ++packets;
        }
      }
    }
    sink->nacks.clear();
    if (++i == wire.size()) {
      state.PauseTiming();
      framesHeld = q->frames(false).size();
      bytesHeld = 0;
      for (const auto& f : q->frames(false))
        for (const auto& p : f->packets) bytesHeld += p->data.size();
      fresh();
      i = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.counters["frames_held"] = static_cast<double>(framesHeld);
  state.counters["bytes_held"] = static_cast<double>(bytesHeld);
}
BENCHMARK(BM_DataPayload)->Arg(0)->Arg(10);

}  // namespace
