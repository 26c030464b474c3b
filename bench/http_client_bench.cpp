// HTTPS request cost against the loopback fixture: the first request of the
// process builds the trust store (embedded bundle + system bundle); later
// requests only pay the TCP and TLS handshake. Last, the memory a hostile
// reply costs before the client's reply bound stops it.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

namespace {

// Resident set size of the process in bytes.
long rssBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

std::string gzipOfZeros(size_t size) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[65536];
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(zeros.size(), size - done);
    done += n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, done == size ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// Peak growth of the resident set while one request meets a hostile reply:
// 0 a 50 MB body (chunked), 1 a 200 KB gzip stream inflating to 200 MB, 2 an endless
// fast body. The request fails at the reply bound; the counter shows what it
// cost on the way.
void BM_HostileReplyMemory(benchmark::State& state) {
  static hxtest::HttpsServer s;
  static const std::string bomb = gzipOfZeros(200u << 20);
  // The 50 MB body is streamed, so the fixture's own copy stays out of the figure.
  s.on("GET", "/big", [](const auto&) {
    hxtest::ScriptedReply r{200, "", "application/octet-stream", ""};
    auto sent = std::make_shared<size_t>(0);
    r.chunks = [sent](std::string& c) {
      if (*sent >= (50u << 20)) return false;
      c.assign(64 * 1024, 'x');
      *sent += c.size();
      return true;
    };
    return r;
  });
  s.on("GET", "/bomb", [](const auto&) {
    hxtest::ScriptedReply r{200, bomb, "application/octet-stream", ""};
    r.contentEncoding = "gzip";
    return r;
  });
  s.on("GET", "/endless", [](const auto&) {
    hxtest::ScriptedReply r{200, "", "application/octet-stream", ""};
    r.chunks = [](std::string& c) {
      c.assign(64 * 1024, 'x');
      return true;
    };
    return r;
  });
  const char* paths[] = {"/big", "/bomb", "/endless"};
  const char* path = paths[state.range(0)];
  long peak = 0;
  for (auto _ : state) {
    const long base = rssBytes();
    std::atomic<bool> done{false};
    std::atomic<long> top{base};
    std::thread sampler([&] {
      while (!done) {
        top = std::max(top.load(), rssBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    try {
      ZRMHttpClient::shared()->get(hxtest::HttpsServer::host(), s.port(), path, {}, 2000, 2000);
    } catch (const HttpException&) {
    }
    done = true;
    sampler.join();
    peak = std::max(peak, top.load() - base);
  }
  state.counters["rss_peak_MB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_HostileReplyMemory)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
