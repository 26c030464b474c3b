// HTTPS request cost against the loopback fixture: the first request of the
// process builds the trust store (embedded bundle + system bundle); later
// requests only pay the TCP and TLS handshake.
#include <benchmark/benchmark.h>

#include "support/https_fixture.h"
#include "zrmsdwan/http/ZRMHttpClient.h"

namespace {

hxtest::HttpsServer& server() {
  static hxtest::HttpsServer s;
  static bool init = [] {
    s.on("GET", "/ok", [](const auto&) { return hxtest::ScriptedReply{200, "ok", "text/plain", ""}; });
    return true;
  }();
  (void)init;
  return s;
}

void BM_FirstRequestBuildsStore(benchmark::State& state) {
  auto& s = server();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZRMHttpClient::shared()->get(hxtest::HttpsServer::host(), s.port(), "/ok", {}, 2000, 2000));
  }
}
BENCHMARK(BM_FirstRequestBuildsStore)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LaterRequest(benchmark::State& state) {
  auto& s = server();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZRMHttpClient::shared()->get(hxtest::HttpsServer::host(), s.port(), "/ok", {}, 2000, 2000));
  }
}
BENCHMARK(BM_LaterRequest)->Unit(benchmark::kMillisecond);

}  // namespace
