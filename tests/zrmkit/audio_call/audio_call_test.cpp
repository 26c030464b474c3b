// Two audio engines joined through two real transport sessions over a lossy
// loopback turn relay: a tone captured on each side is found in the other
// side's playback, and the receiving side's statistics see the sender.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/clock_seam.h"
#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/call/ZRMCallAudioLink.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/transport/session_support.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr int64_t kA = 101;
constexpr int64_t kB = 202;
constexpr int kRate = 48000;

std::shared_ptr<ZRMAudioEngine> engineOn(stest::Peer& peer, const HXAudioDeviceCImpl* table,
                                         std::shared_ptr<ZRMCallQuality> quality) {
  auto e = ZRMAudioEngine::init();
  e->setHXAudioDeviceCImpl(table);
  e->setNetQuality(std::move(quality));
  HXDefAudioFilterConfig cfg;
  cfg.denoiseLevel = -1;  // a steady tone would be learnt as noise
  e->setDefaultAudioFilterConfig(cfg);
  peer.session->setActiveParticipants(stest::participants({kA, kB}));
  // As the call manager links them.
  auto link = std::make_shared<ZRMCallAudioLink>(peer.session, e);
  peer.session->setAudioDelegate(link);
  e->setTransportSession(link);
  e->Start();
  return e;
}

TEST(AudioCall, ToneBothWaysThroughLossyRelay) {
  ZRMDispatch::sharedInst.init(2);
  static const HXAudioDeviceCImpl* noop = getNoopImpl();
  hxtest::TurnRelay relay(2027);
  stest::IoThreads io;
  stest::Peer a(kA, {relay.address()}, io.io);
  stest::Peer b(kB, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered());
  ASSERT_TRUE(b.registered());
  hxtest::LoopbackRelay::Faults faults;
  faults.drop = 0.10;
  relay.relay().setFaults(faults);

  auto quality = std::make_shared<ZRMCallQuality>();
  quality->invalidateVideoCatonParam(std::make_shared<const std::set<int64_t>>(std::set<int64_t>{kA, kB}), kB);
  auto ea = engineOn(a, noop, nullptr);
  auto eb = engineOn(b, noop, quality);

  // The device pace is real time, so a busy machine can starve the first
  // seconds; the call goes on (at most 15 s) until the last 2 s of playback
  // on both sides carry the other side's tone.
  const int maxBuffers = 1500, window = 480 * 200;
  auto toneA = audiotest::tone(kRate, 440, 8000, 480 * maxBuffers);
  auto toneB = audiotest::tone(kRate, 660, 8000, 480 * maxBuffers);
  std::vector<int16_t> heardByA, heardByB, out(480);
  auto heardAtEnd = [&](const std::vector<int16_t>& heard, double freq) {
    return heard.size() >= static_cast<size_t>(window)
               ? audiotest::goertzel(heard.data() + heard.size() - window, window, kRate, freq)
               : 0.0;
  };
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < maxBuffers; ++i) {
    const int64_t ts = ZRMClock::nowMs();
    for (auto [engine, pcm] : {std::make_pair(ea.get(), &toneA), std::make_pair(eb.get(), &toneB)}) {
      HXAudioBuffer c;
      c.data = pcm->data() + 480 * i;
      c.size = 960;
      c.timestamp = ts;
      engine->onNewAudioRecordingData(c);
    }
    for (auto [engine, heard] : {std::make_pair(ea.get(), &heardByA), std::make_pair(eb.get(), &heardByB)}) {
      HXAudioBuffer p;
      p.data = out.data();
      p.size = 960;
      engine->onRequestAudioPlaybackData(p, nullptr);
      heard->insert(heard->end(), out.begin(), out.end());
    }
    if (i >= 400 && i % 50 == 0 && heardAtEnd(heardByB, 440) > 1e5 && heardAtEnd(heardByA, 660) > 1e5) break;
    // Device pace: one 10 ms buffer each way per 10 ms.
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  EXPECT_GT(heardAtEnd(heardByB, 440), 1e5);
  EXPECT_GT(heardAtEnd(heardByA, 660), 1e5);
  EXPECT_GT(ea->getSessionIn(kB) ? 1 : 0, 0);
  EXPECT_GT(eb->getSessionIn(kA) ? 1 : 0, 0);

  // Stop during traffic, then the statistics of B's receive side.
  ea->Stop();
  eb->Stop();
  std::promise<std::pair<int64_t, int32_t>> figures;
  ZRMDispatch::sharedInst.asyncOnQueue(quality->queue, [&] {
    const auto& r = quality->audioCatons.at(kA);
    figures.set_value({r.sessionTotal, r.count});
  });
  auto f = figures.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_GT(f.get().first, 1000);  // play time of A's audio at B
}

}  // namespace
