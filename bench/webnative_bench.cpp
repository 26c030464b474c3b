// App commands between class members.
//
// BM_LocalRepack: the local envelope of a 1 KB payload in a class of 300
// students, as every tool message received pays for it on the library's
// thread: the client's context (a copy taken under its lock, as the central
// controller's source hands it to threads other than the GUI thread) and
// the packing with its byte-ordered keys. BM_RemotePack for comparison.
//
// BM_TenUnicastsStall: ten unicasts in a row from the GUI thread over the
// real library in a call of three facades (loopback login server, signal
// and media relays). The library keeps 100 ms between unicasts, and the
// sends block the caller: the time the calling thread is held, in all and
// for the longest single send.
//   build/rel/bench/webnative_bench
#include <benchmark/benchmark.h>

// Before Qt's headers: the call fixture has members named as Qt's keywords.
#include "support/facade_call.h"

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qorclass/utils/QLWebNativeProtocol.h"

namespace {

QLWebNativeContext classOf(int students) {
  QLWebNativeContext c;
  c.sessionId = 5001;
  c.lessonId = "L-20261215-0930";
  c.role = 1;
  c.uid = 1000;
  c.nickname = "Teacher Tan";
  c.languageType = 0;
  c.net = "https://app.example";
  for (int i = 0; i < students; ++i)
    c.students.push_back({"Student " + std::to_string(i), std::to_string(2000 + i), i % 7 == 0, 2});
  return c;
}

// A tool message of about 1 KB (a drawing stroke with its points).
QString payload1k() {
  QString points;
  for (int i = 0; points.size() < 900; ++i) points += QString("[%1,%2],").arg(100 + i * 3).arg(200 + i * 2);
  points.chop(1);
  return QString(R"({"c":10,"a":1,"p":{"t":"line","w":3,"color":"#ff3300","pts":[%1]}})").arg(points);
}

struct LockedContext {
  std::mutex mu;
  QLWebNativeContext ctx;
};

void installContext(const std::shared_ptr<LockedContext>& state) {
  QLWebNativeProtocol::setContextSource([state](QLWebNativeContext& out) {
    std::lock_guard<std::mutex> g(state->mu);
    out = state->ctx;
    return true;
  });
  QLWebNativeProtocol::setServerOffsetSource([] { return uint64_t{1500}; });
}

void pack(benchmark::State& state, bool remote) {
  auto ctx = std::make_shared<LockedContext>();
  ctx->ctx = classOf(static_cast<int>(state.range(0)));
  installContext(ctx);
  const QString json = payload1k();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = QLWebNativeProtocol::packProtocol(json, remote, {});
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["payload_B"] = json.toUtf8().size();
  state.counters["packed_B"] = static_cast<double>(bytes);
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  QLWebNativeProtocol::setContextSource(nullptr);
}

void BM_LocalRepack(benchmark::State& state) { pack(state, false); }
BENCHMARK(BM_LocalRepack)->Arg(0)->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_RemotePack(benchmark::State& state) { pack(state, true); }
BENCHMARK(BM_RemotePack)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_TenUnicastsStall(benchmark::State& state) {
  hxtest::FacadeCall call(41);
  std::string error;
  auto& a = call.addHost(1000, error);
  if (error.empty()) call.addHost(2000, error);
  if (error.empty()) call.addHost(2001, error);
  if (!error.empty() || !call.join(5001, error)) {
    state.SkipWithError(("call: " + error).c_str());
    return;
  }
  auto ctx = std::make_shared<LockedContext>();
  ctx->ctx = classOf(300);
  installContext(ctx);
  auto am = a.manager();
  QLWebNativeProtocol::setCallManagerSource([am] { return am; });
  const QString json = R"({"c":31,"a":1,"p":{"handUp":1}})";
  double longest = 0;
  for (auto _ : state) {
    // Out of the pacing window of the previous round.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < 10; ++i) {
      QElapsedTimer one;
      one.start();
      QLWebNativeProtocol::sendProtocolByUid(json, i % 2 ? 2001 : 2000);
      longest = std::max(longest, one.nsecsElapsed() / 1e6);
    }
    state.SetIterationTime(all.nsecsElapsed() / 1e9);
  }
  state.counters["longest_send_ms"] = longest;
  QLWebNativeProtocol::setCallManagerSource(nullptr);
  QLWebNativeProtocol::setContextSource(nullptr);
}
BENCHMARK(BM_TenUnicastsStall)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
