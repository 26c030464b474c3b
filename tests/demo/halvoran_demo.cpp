// End-to-end run of the library on 127.0.0.1, with a short report on stdout:
//   1. login at the loopback API server through the login manager;
//   2. two session sockets meet at a loopback relay;
//   3. video-like frames go from A to B as RaptorQ packets in umsg datagrams
//      while the relay loses 20% of what it forwards; B decodes every frame
//      and compares it with what A sent.
// Exit status 0 when every step held, 1 otherwise. Every wait is bounded and
// an alarm ends a run that still hangs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/login_fixture.h"
#include "support/loopback_relay.h"
#include "support/test_paths.h"
#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMServerClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kAlarmSec = 50;
constexpr int kWaitMs = 10000;

constexpr int64_t kUidA = 100001;  // logs in; B is kUidA + 1
constexpr int64_t kRid = 2026;
constexpr uint64_t kSession = 424242;
constexpr uint32_t kRelaySeed = 20;

// umsg types of this program: a member's greeting and one FEC packet.
constexpr uint8_t kHelloType = 1;
constexpr uint8_t kFecType = 2;

constexpr int kFrames = 100;
constexpr int kKeyFrameEvery = 25;
constexpr size_t kFrameBytes = 6 * 1024;
constexpr size_t kKeyFrameBytes = 60 * 1024;
constexpr uint16_t kSymbolSize = 1024;
constexpr int kRepairRate = 50;
constexpr double kDrop = 0.2;
constexpr int kFrameIntervalMs = 8;
constexpr int kBurst = 16;  // datagrams sent back to back before a 1 ms pause

bool waitUntil(const std::function<bool()>& cond, int timeoutMs = kWaitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool check(bool ok, const char* what) {
  if (!ok) std::printf("  FAILED: %s\n", what);
  return ok;
}

// Frame i: a key frame every kKeyFrameEvery frames, bytes from a generator
// seeded with i, so the receiver can rebuild what the sender coded.
std::vector<uint8_t> makeFrame(int i) {
  std::vector<uint8_t> bytes(i % kKeyFrameEvery == 0 ? kKeyFrameBytes : kFrameBytes);
  std::mt19937 gen(static_cast<uint32_t>(i) * 2654435761u + 1);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen() >> 24);
  return bytes;
}

// Source symbols of block sbn of a packet's buffer, by the partition the
// encoder uses: the first (Kt mod Z) blocks hold one symbol more.
uint32_t blockSourceSymbols(const ZRMRaptorPacket& p, uint8_t sbn) {
  const uint32_t kt = (p.transferLength + p.symbolSize - 1) / p.symbolSize;
  return kt / p.blockCount + (sbn < kt % p.blockCount ? 1 : 0);
}

// ---------------------------------------------------------------- step 1

bool loginStep() {
  std::printf("[1] login at the loopback API server\n");
  const std::string dir = hxtest::makeTempDir("demo-account") + "/";
  hxtest::LoginServer server;
  std::printf("  API server https://127.0.0.1:%d, account directory %s\n", server.api().port(), dir.c_str());
  bool ok = true;
  {
    hxtest::RegistrationHarness h(server.options(), dir);
    hxtest::CallbackProbe probe;
    const auto t0 = Clock::now();
    h.manager().login(kUidA, kRid, "demo-secret", {}, probe.cb());
    const std::optional<int> code = probe.wait(kWaitMs);
    const ZRMAccount account = h.manager().account();
    const int64_t delta = static_cast<int64_t>(hxServerDelta());
    std::printf("  result %d after %.1f ms, uid %lld, key %zu bytes, token %s\n", code.value_or(-999), msSince(t0),
                static_cast<long long>(account.uid), account.ikey.size(), account.token.empty() ? "missing" : "set");
    std::printf("  clock offset (local - server) %lld ms; server clock runs %lld ms ahead\n",
                static_cast<long long>(delta), static_cast<long long>(ZRMClock::serverNowMs() - ZRMClock::nowMs()));
    ok &= check(code == 0 && h.manager().isLogin(), "login succeeded");
    ok &= check(account.uid == kUidA && account.ikey == server.key(), "account holds the uid and the server's key");
    ok &= check(std::llabs(delta + server.skewMs.load()) < 1000, "offset matches the server's skew");
  }
  // The archive outlives the manager; read it back as a restart would.
  const std::string path = dir + ZRMAccountArchive::kFileName;
  struct stat st {};
  ZRMAccount restored;
  const bool written = stat(path.c_str(), &st) == 0;
  const bool readBack = written && ZRMAccountArchive(dir).unArchive(restored);
  std::printf("  account archive %s written (%lld bytes), read back uid %lld\n", ZRMAccountArchive::kFileName,
              static_cast<long long>(written ? st.st_size : 0), static_cast<long long>(restored.uid));
  ok &= check(readBack && restored.uid == kUidA && restored.ikey == server.key(), "archive written and readable");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ok;
}

// ---------------------------------------------------------------- steps 2, 3

// B's side: gathers the packets of each frame and decodes a frame once every
// block has as many symbols as it has source symbols (again on each later
// packet while decoding fails).
class FrameReceiver : public AsyncUdpSocketDelegate {
 public:
  struct Frame {
    std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;
    std::map<uint8_t, uint32_t> perBlock;  // packets held per block
    bool decoded = false;
    bool matches = false;
  };

  void receivedUmsg(std::shared_ptr<VirtualChannel>, std::shared_ptr<ZRMUdpMessage> message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++datagrams_;
    if (!message) return;
    if (message->type != kFecType) return;
    auto packet = ZRMRaptorPacket::initWithData(message->payload);
    if (!packet) {
      ++malformed_;
      return;
    }
    Frame& f = frames_[packet->seqid];
    if (f.decoded) return;
    ++f.perBlock[packet->sbn];
    f.packets.push_back(packet);
    if (!decodable(f)) return;
    const shared_const_buffer out = ZRMRaptor::decode(f.packets);
    if (out.empty()) {
      ++failedAttempts_;
      return;
    }
    const std::vector<uint8_t> expected = makeFrame(packet->seqid);
    f.decoded = true;
    f.matches = out.size() == expected.size() && std::memcmp(out.data(), expected.data(), out.size()) == 0;
    lastDecode_ = Clock::now();
  }

  static bool decodable(const Frame& f, uint32_t extra = 0) {
    const ZRMRaptorPacket& p = *f.packets.front();
    for (uint8_t sbn = 0; sbn < p.blockCount; ++sbn) {
      auto it = f.perBlock.find(sbn);
      if (it == f.perBlock.end() || it->second < blockSourceSymbols(p, sbn) + extra) return false;
    }
    return true;
  }

  std::mutex mutex_;
  std::map<uint16_t, Frame> frames_;
  size_t datagrams_ = 0, malformed_ = 0, failedAttempts_ = 0;
  Clock::time_point lastDecode_{};
};

// A's side only hears B's greeting.
class HelloCounter : public AsyncUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<VirtualChannel>, std::shared_ptr<ZRMUdpMessage> message) override {
    if (message && message->type == kHelloType) ++hellos;
  }
  std::atomic<int> hellos{0};
};

std::shared_ptr<ZRMUdpMessage> umsg(uint8_t type, uint64_t from, uint64_t dest, shared_const_buffer payload,
                                    ZRMRelayDetail& relay) {
  auto m = std::make_shared<ZRMUdpMessage>(type, from, kSession, dest, std::move(payload));
  m->seq = relay.sendSeq++;
  m->tid = relay.index;
  m->time = static_cast<uint16_t>(ZRMClock::serverNowMs());
  return m;
}

bool relayStep() {
  std::printf("[2] two clients meet at a loopback relay\n");
  hxtest::LoopbackRelay relay(kRelaySeed);
  auto a = ClientVirtualUdpSocket::createForSession();
  auto b = ClientVirtualUdpSocket::createForSession();
  auto hearA = std::make_shared<HelloCounter>();
  auto hearB = std::make_shared<FrameReceiver>();
  auto relayA = relay.makeRelayDetail();
  auto relayB = relay.makeRelayDetail();
  a->startForUdp(kSession, hearA);
  b->startForUdp(kSession, hearB);
  a->addRelays({relayA});
  b->addRelays({relayB});
  bool ok = check(waitUntil([&] {
                    return relayA->resolvedAddress() == "127.0.0.1" && relayB->resolvedAddress() == "127.0.0.1";
                  }),
                  "relay address resolved by both clients");

  // Each member greets the relay so it learns both; A's greeting finds no
  // one yet, B's reaches A.
  const uint64_t uidB = kUidA + 1;
  if (ok) {
    relayA->channel()->write(umsg(kHelloType, kUidA, 0, shared_const_buffer::EMPTY, *relayA));
    ok = check(waitUntil([&] { return relay.members(kSession).size() == 1; }), "relay learned A");
  }
  if (ok) {
    relayB->channel()->write(umsg(kHelloType, uidB, 0, shared_const_buffer::EMPTY, *relayB));
    ok = check(waitUntil([&] { return hearA->hellos.load() == 1; }), "A heard B through the relay");
  }
  std::printf("  relay %s, A port %u, B port %u, members %zu\n", relay.address().c_str(), a->localPort(),
              b->localPort(), relay.members(kSession).size());
  if (!ok) {
    a->close();
    b->close();
    return false;
  }

  std::printf("[3] %d frames A -> B, RaptorQ symbols of %u bytes, repair rate %d, relay drops %.0f%%\n", kFrames,
              kSymbolSize, kRepairRate, kDrop * 100);
  const hxtest::LoopbackRelay::Stats before = relay.stats();
  hxtest::LoopbackRelay::Faults faults;
  faults.drop = kDrop;
  relay.setFaults(faults);

  size_t sentDatagrams = 0, sentBytes = 0, frameBytes = 0;
  double encodeMs = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kFrames && ok; ++i) {
    const auto frameStart = Clock::now();
    const std::vector<uint8_t> frame = makeFrame(i);
    frameBytes += frame.size();
    const auto packets = ZRMRaptor::encode(shared_const_buffer(frame), kSymbolSize, kRepairRate);
    encodeMs += msSince(frameStart);
    ok = check(!packets.empty(), "frame encoded");
    for (const auto& p : packets) {
      p->seqid = static_cast<uint16_t>(i);
      auto m = umsg(kFecType, kUidA, uidB, p->toData(), *relayA);
      sentBytes += m->umsgSize();
      relayA->channel()->write(m);
      if (++sentDatagrams % kBurst == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_until(frameStart + std::chrono::milliseconds(kFrameIntervalMs));
  }
  const double sendMs = msSince(t0);

  // Every datagram reaches the relay and is dropped or forwarded there, and
  // every forwarded one reaches B, unless the kernel loses some on a busy
  // machine (UDP, even on loopback): those are counted, not failures.
  auto relaySettled = [&] {
    const auto s = relay.stats();
    return s.received - before.received >= sentDatagrams &&
           (s.sent - before.sent) + (s.dropped - before.dropped) >= s.received - before.received;
  };
  waitUntil(relaySettled, 3000);
  const hxtest::LoopbackRelay::Stats after = relay.stats();
  const size_t atRelay = after.received - before.received;
  const size_t forwarded = after.sent - before.sent, dropped = after.dropped - before.dropped;
  waitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(hearB->mutex_);
        return hearB->datagrams_ >= forwarded;
      },
      3000);
  // A closed socket's threads stop a moment later; none may outlive the run.
  a->close();
  b->close();
  std::weak_ptr<boost::asio::io_context> ioA = a->ioContext(), ioB = b->ioContext();
  a.reset();
  b.reset();
  relayA.reset();  // the relay entries hold the sockets' channels
  relayB.reset();
  ok &= check(waitUntil([&] { return ioA.expired() && ioB.expired(); }), "socket threads ended after close");

  std::lock_guard<std::mutex> lock(hearB->mutex_);
  int decoded = 0, mismatched = 0, short_ = 0, stuck = 0;
  for (const auto& [seq, f] : hearB->frames_) {
    if (f.decoded) {
      ++decoded;
      mismatched += f.matches ? 0 : 1;
    } else if (FrameReceiver::decodable(f, 2)) {
      ++stuck;  // two symbols over the need in every block, still not decoded
    }
  }
  short_ = kFrames - decoded - stuck;
  const double totalMs = hearB->lastDecode_ > t0
                             ? std::chrono::duration<double, std::milli>(hearB->lastDecode_ - t0).count()
                             : sendMs;
  std::printf("  frames: %d sent (%d key frames), %d decoded and identical, %d mismatched, %d short of symbols\n",
              kFrames, (kFrames + kKeyFrameEvery - 1) / kKeyFrameEvery, decoded - mismatched, mismatched, short_);
  std::printf("  datagrams: %zu sent by A (%zu bytes for %zu frame bytes), %zu reached the relay, %zu dropped "
              "there (%.1f%%), %zu forwarded, %zu received by B\n",
              sentDatagrams, sentBytes, frameBytes, atRelay, dropped, 100.0 * dropped / std::max<size_t>(atRelay, 1),
              forwarded, hearB->datagrams_);
  std::printf("  decoder: %zu failed attempts (retried on the next packet); encoder: %.1f ms in total\n",
              hearB->failedAttempts_, encodeMs);
  std::printf("  time: %.0f ms sending, %.0f ms from the first send to the last decode\n", sendMs, totalMs);

  ok &= check(mismatched == 0, "every decoded frame equals the frame sent");
  ok &= check(stuck == 0, "every frame with enough symbols decoded");
  ok &= check(hearB->malformed_ == 0, "every datagram held a valid packet");
  ok &= check(decoded >= kFrames * 9 / 10, "at least 90% of the frames decoded");
  ok &= check(std::fabs(static_cast<double>(dropped) / std::max<size_t>(atRelay, 1) - kDrop) < 0.05,
              "relay dropped its share");
  return ok;
}

}  // namespace

int main() {
  alarm(kAlarmSec);  // a run that still hangs is ended by SIGALRM
  const auto t0 = Clock::now();
  const std::string logDir = hxtest::makeTempDir("demo-log") + "/";
  set_fn_log_path_pre(logDir);
  g_fn_log_stdout_level = 5;  // the library's console shows errors only
  std::printf("halvoran end-to-end demonstration on 127.0.0.1 (library log in %s, kept after a failure)\n",
              logDir.c_str());

  bool ok = loginStep();
  ok = relayStep() && ok;

  std::printf("%s in %.0f ms\n", ok ? "PASSED" : "FAILED", msSince(t0));
  std::fflush(stdout);
  std::error_code ec;
  if (ok) std::filesystem::remove_all(logDir, ec);
  return ok ? 0 : 1;
}
