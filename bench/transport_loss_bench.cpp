// Delivery under loss: one sender and two receivers, each a full transport
// session on a loopback relay that loses a share of what it forwards (half
// of it on the sender's uplink, lost for both, the rest per receiver) and
// returns uplink loss reports as a production relay does. The sender sends
// audio (one frame per 20 ms), main video at 30 frames/s with a 60 KiB key
// frame every 2 s (and on request), broadcast data twice a second and
// unicast data to each receiver once a second. With talking receivers (the
// second argument) the receivers send audio of their own too, so the
// sender's metrics hear from them. Reports per case the share of what each
// kind delivered (both receivers together; audio_groups_pct counts groups
// of four frames that arrived whole; audio_playable_pct also counts a lost
// frame whose next frame arrived, since the receiver's Opus decoder rebuilds
// it from that frame's in-band FEC), broadcast frames later than 1 s (and of
// them, broadcast_late_at_key, those sent in the tick of a key frame), the
// key frames asked for, the key-frame latency from sending to delivery
// (p50/p99, ms), the p95 latency of all video frames (ms), and the highest uplink loss and repair rate the sender's
// metrics reported while sending.
//
// Runs in real time: HALVORAN_LOSS_BENCH_SECONDS sets the seconds of traffic
// per case (default 20).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/turn_relay.h"
#include "support/wait.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

const int kQuietConsole = (g_fn_log_stdout_level = 5, 0);
constexpr int64_t kSession = 4711;
constexpr int64_t kSender = 1;
using Clock = std::chrono::steady_clock;

shared_const_buffer bytesOf(size_t n, uint32_t tag) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(tag * 7 + i);
  return shared_const_buffer(std::move(b));
}
const shared_const_buffer kAudioCtx(std::vector<uint8_t>{0x90, 0, 1});
const shared_const_buffer kVideoCtx(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
const shared_const_buffer kDataCtx(std::vector<uint8_t>{0xA1, 0, 7});

class Engines : public ZRMTransportSessionAudioDelegate,
                public ZRMTransportSessionVideoDelegate,
                public ZRMTransportSessionDataDelegate {
 public:
  void didReceiveAudioData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer&, const shared_const_buffer&,
                           int16_t seqid, int64_t from) override {
    if (from != kSender) return;  // a talking receiver's audio
    std::lock_guard<std::mutex> g(m);
    audio.insert(static_cast<uint16_t>(seqid));
  }
  int32_t requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface>, int64_t) override {
    return 1;
  }
  void didReceiveVideoData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer&,
                           const shared_const_buffer&, int16_t seqid, int64_t) override {
    std::lock_guard<std::mutex> g(m);
    video[static_cast<uint16_t>(seqid)] = Clock::now();
  }
  void askForIFrameFrom(std::shared_ptr<ZRMTransportSession>, int64_t, bool,
                        std::shared_ptr<HXVideoDecoderCapacity>) override {
    std::lock_guard<std::mutex> g(m);
    ++keyRequests;
  }
  void memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession>, int64_t,
                               std::shared_ptr<HXMemberUIOfMeInfo>) override {}
  void notifyNotSeenInUI(const std::vector<int64_t>&) override {}
  void didReceiveData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer& payload,
                      const shared_const_buffer&, int16_t seqid, int64_t) override {
    std::lock_guard<std::mutex> g(m);
    const bool isBroadcast = payload.size() >= 200;
    (isBroadcast ? broadcast : unicast).insert(static_cast<uint16_t>(seqid));
    if (isBroadcast) broadcastAt.emplace(static_cast<uint16_t>(seqid), Clock::now());
  }

  std::mutex m;
  std::set<uint16_t> audio, broadcast, unicast;
  std::map<uint16_t, Clock::time_point> broadcastAt;
  std::map<uint16_t, Clock::time_point> video;
  int keyRequests = 0;
};

struct Peer {
  Peer(int64_t uid, const std::string& relay, const std::shared_ptr<boost::asio::io_context>& io) : uid(uid) {
    session = std::make_shared<ZRMTransportSession>(0, kSession, uid, std::vector<std::string>{relay}, 100, io,
                                                    nullptr, nullptr);
    session->prepare();
    session->setAudioDelegate(engines);
    session->setVideoDelegate(engines);
    session->setDataDelegate(engines);
  }
  ~Peer() {
    auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(session->socket()->virtualSocket());
    session->close();
    auto io = vs ? vs->ioContext() : nullptr;
    for (int i = 0; io && !io->stopped() && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bool registered() const {
    return hxtest::waitUntil(
        [&] {
          const auto& info = session->socket()->relayInfo();
          return info->entry(0) && info->entry(0)->registered && session->socket()->turnRegisterRound() == -1;
        },
        10000);
  }
  int64_t uid;
  std::shared_ptr<Engines> engines = std::make_shared<Engines>();
  std::shared_ptr<ZRMTransportSession> session;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_DeliveryUnderLoss(benchmark::State& state) {
  static const bool dispatch = (ZRMDispatch::sharedInst.init(2), true);
  (void)dispatch;
  const double loss = static_cast<double>(state.range(0)) / 100.0;
  const bool talking = state.range(1) != 0;
  const char* env = std::getenv("HALVORAN_LOSS_BENCH_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 20;
  for (auto _ : state) {
    hxtest::TurnRelay relay(static_cast<uint32_t>(100 + state.range(0)));
    auto io = std::make_shared<boost::asio::io_context>();
    auto guard = boost::asio::make_work_guard(*io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([io] { io->run(); });
    {
      Peer a(kSender, relay.address(), io);
      Peer b(2, relay.address(), io);
      Peer c(3, relay.address(), io);
      if (!a.registered() || !b.registered() || !c.registered()) {
        state.SkipWithError("registration failed");
        break;
      }
      hxtest::LoopbackRelay::Faults f;
      f.fromType = 20;
      f.dropIn = 1 - std::sqrt(1 - loss);
      f.drop = f.dropIn;
      relay.relay().setFaults(f);

      std::map<uint16_t, Clock::time_point> keySent, videoSent, dataSent;
      std::set<uint16_t> dataAfterKey;  // broadcast frames sent in the tick of a key frame
      uint16_t audioSeq = 0, videoSeq = 0, dataSeq = 0, unicastSeq = 0;
      int lastKeyRequests = 0;
      int peakLossUp = -1, peakRepairRate = 0;  // the sender's, sampled once a second
      const auto start = Clock::now();
      for (int tick = 0; tick < seconds * 50; ++tick) {  // 20 ms ticks
        a.session->sendAudioData(bytesOf(60, audioSeq), kAudioCtx, audioSeq);
        if (talking) {
          b.session->sendAudioData(bytesOf(60, audioSeq + 1), kAudioCtx, audioSeq);
          c.session->sendAudioData(bytesOf(60, audioSeq + 2), kAudioCtx, audioSeq);
        }
        ++audioSeq;
        if (tick % 5 != 4) {  // 30 frames/s of 50 ticks/s, roughly
          int requests;
          {
            std::lock_guard<std::mutex> g(a.engines->m);
            requests = a.engines->keyRequests;
          }
          const bool key = videoSeq % 60 == 0 || requests != lastKeyRequests;
          lastKeyRequests = requests;
          ++videoSeq;
          if (key) keySent[videoSeq] = Clock::now();
          if (key && tick % 25 == 0) dataAfterKey.insert(static_cast<uint16_t>(dataSeq + 1));
          videoSent[videoSeq] = Clock::now();
          a.session->sendVideoData(bytesOf(key ? 60 * 1024 : 3000, videoSeq), kVideoCtx, videoSeq, key, 0);
        }
        if (tick % 25 == 0) {
          ++dataSeq;
          dataSent[dataSeq] = Clock::now();
          a.session->sendData(bytesOf(300, dataSeq), kDataCtx, dataSeq);
        }
        if (tick % 50 == 0) {
          for (int64_t to : {2, 3}) {
            ++unicastSeq;
            a.session->sendUnicastData(bytesOf(100, unicastSeq), kDataCtx, unicastSeq, to);
          }
        }
        if (tick % 50 == 49) {
          peakLossUp = std::max(peakLossUp, a.session->recentLossUp());
          peakRepairRate = std::max(peakRepairRate, a.session->suggestedRepairRate());
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (tick + 1)));
      }
      // Repairs and late copies settle.
      std::this_thread::sleep_for(std::chrono::seconds(6));

      double audio = 0, playable = 0, video = 0, broadcast = 0, unicast = 0, wholeGroups = 0, late = 0, lateAtKey = 0;
      const int groups = audioSeq / 4;
      int requests = 0;
      std::vector<double> latency, videoLatency;
      {
        // Key-frame requests reach the sender.
        std::lock_guard<std::mutex> g(a.engines->m);
        requests = a.engines->keyRequests;
      }
      for (Peer* p : {&b, &c}) {
        std::lock_guard<std::mutex> g(p->engines->m);
        audio += static_cast<double>(p->engines->audio.size());
        for (uint16_t seq = 0; seq < audioSeq; ++seq) {
          const auto& got = p->engines->audio;
          playable += got.count(seq) || got.count(static_cast<uint16_t>(seq + 1)) ? 1 : 0;
        }
        video += static_cast<double>(p->engines->video.size());
        broadcast += static_cast<double>(p->engines->broadcast.size());
        unicast += static_cast<double>(p->engines->unicast.size());
        for (int gi = 0; gi < groups; ++gi) {
          bool whole = true;
          for (int k = 0; k < 4; ++k) whole = whole && p->engines->audio.count(static_cast<uint16_t>(4 * gi + k));
          wholeGroups += whole ? 1 : 0;
        }
        for (const auto& [seq, at] : p->engines->broadcastAt) {
          auto sent = dataSent.find(seq);
          if (sent != dataSent.end() && at - sent->second > std::chrono::seconds(1)) {
            ++late;
            lateAtKey += dataAfterKey.count(seq) ? 1 : 0;
          }
        }
        for (const auto& [seq, at] : p->engines->video) {
          auto sent = videoSent.find(seq);
          if (sent != videoSent.end()) {
            videoLatency.push_back(std::chrono::duration<double, std::milli>(at - sent->second).count());
          }
        }
        for (const auto& [seq, sent] : keySent) {
          auto it = p->engines->video.find(seq);
          if (it != p->engines->video.end()) {
            latency.push_back(std::chrono::duration<double, std::milli>(it->second - sent).count());
          }
        }
      }
      state.counters["audio_pct"] = 100.0 * audio / (2.0 * audioSeq);
      state.counters["audio_playable_pct"] = 100.0 * playable / (2.0 * audioSeq);
      state.counters["audio_groups_pct"] = groups > 0 ? 100.0 * wholeGroups / (2.0 * groups) : 0;
      state.counters["broadcast_late"] = late;
      state.counters["broadcast_late_at_key"] = lateAtKey;
      state.counters["repair_rate_max"] = peakRepairRate;
      state.counters["loss_up_max"] = peakLossUp;
      state.counters["video_pct"] = 100.0 * video / (2.0 * videoSeq);
      state.counters["broadcast_pct"] = 100.0 * broadcast / (2.0 * dataSeq);
      state.counters["unicast_pct"] = 100.0 * unicast / unicastSeq;
      state.counters["key_requests"] = requests;
      state.counters["key_p50_ms"] = percentile(latency, 0.5);
      state.counters["key_p99_ms"] = percentile(latency, 0.99);
      state.counters["video_p95_ms"] = percentile(videoLatency, 0.95);
    }
    guard.reset();
    io->stop();
    for (auto& t : threads) t.join();
  }
}
BENCHMARK(BM_DeliveryUnderLoss)
    ->ArgNames({"loss", "talking"})
    ->ArgsProduct({{0, 10, 20, 30, 40}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
