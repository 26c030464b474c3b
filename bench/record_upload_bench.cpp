// Uploading a finished recording of 200 MiB over loopback HTTPS.
//
// BM_UploadInPieces: the client's upload controller (registration, 40
// pieces of 5 MiB read on the dispatcher and sent one at a time, merge)
// against the application-server fixture's upload server.
// BM_PlainMultipartPost: the same file as one multipart POST, streamed from
// the file by Qt's network access manager (what a plain client would do), to
// the same server.
//
// Each run is a child process of its own (the server stays in the parent,
// which keeps every request it received), so its figures are the client's
// alone: MB/s over the upload, the resident memory before it and the peak
// during it (the kernel's high-water mark, reset at the start).
//   build/rel/bench/record_upload_bench
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/record/QLRecordUploadController.h"
#include "qorclass/record/record_fakes.h"
#include "qorclass/settings/QLSettings.h"
#include "support/appserver_fixture/upload_server.h"
#include "support/test_paths.h"

namespace {

using apitest::server;
using qortest::UploadServer;

constexpr int64_t kFileBytes = 200LL * 1024 * 1024;

struct RunResult {
  int ok = 0;
  double seconds = 0;
  long rssBeforeKb = 0;
  long peakKb = 0;
};

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, k.size(), k) == 0) return std::stol(line.substr(k.size()));
  return 0;
}

// Resets the peak resident size (VmHWM) to the current one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const std::string& bigFile() {
  static const std::string path = [] {
    const std::string p = hxtest::makeTempDir("upl-bench") + "/recording.mp4";
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 rng(7);
    std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
    for (int64_t done = 0; done < kFileBytes; done += 1 << 20) {
      for (auto& v : chunk) v = rng();
      out.write(reinterpret_cast<const char*>(chunk.data()), 1 << 20);
    }
    return p;
  }();
  return path;
}

std::unique_ptr<UploadServer>& uploadSlot() {
  static std::unique_ptr<UploadServer> s;
  return s;
}
UploadServer& uploadServer() { return *uploadSlot(); }

// A server that has seen nothing yet: no requests kept, no tasks.
void serverReady() {
  server().reset();
  uploadSlot() = std::make_unique<UploadServer>(server());
  server().script("POST", apitest::kClientReport, apitest::ok());
}

// --- Child side

void clientSetUp() {
  QLSettings::instance()->environmentConfig();
  QLCache::appEnv = "dev";
  QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("upl-bench-data"));
  QLAccount::reset();
  QLClock::unfreeze();
  hxSetServerDelta(0);
  QLServerClock::setOffsetSource(&hxServerDelta);
  auto cm = std::make_shared<rectest::VideoCallManager>();
  auto login = std::make_shared<rectest::SignedInLogin>();
  QLCallMgr::setKitFactory([cm, login] { return std::unique_ptr<HXKit>(new rectest::SignedInKit(cm, login)); });
}

RunResult uploadInPieces(const std::string& path) {
  RunResult r;
  clientSetUp();
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLRecordUploadController* up = app->recordUploadController();
  QEventLoop loop;
  QObject::connect(up, &QLRecordUploadController::uploadComplete, &loop, [&] {
    r.ok = 1;
    loop.quit();
  });
  QObject::connect(up, &QLRecordUploadController::uploadFailed, &loop, &QEventLoop::quit);
  QTimer::singleShot(600000, &loop, &QEventLoop::quit);
  r.rssBeforeKb = statusKb("VmRSS");
  resetPeak();
  QElapsedTimer t;
  t.start();
  up->addRecording(QString::fromStdString(path), kFileBytes, 5001, "L1", "S1", 1000, 61000);
  loop.exec();
  r.seconds = t.nsecsElapsed() / 1e9;
  r.peakKb = statusKb("VmHWM");
  QLCallMgr::destroyInstance();
  return r;
}

RunResult plainPost(const std::string& path, const std::string& url) {
  RunResult r;
  QNetworkAccessManager nam;
  QUrl u(QString::fromStdString(url));
  QUrlQuery q;
  q.addQueryItem("taskId", "task-plain");
  q.addQueryItem("length", QString::number(kFileBytes));
  q.addQueryItem("startPos", "0");
  q.addQueryItem("endPos", QString::number(kFileBytes - 1));
  q.addQueryItem("piece", "1");
  q.addQueryItem("pieces", "1");
  u.setQuery(q);
  QNetworkRequest req(u);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(qortest::AppServer::caFile())));
  req.setSslConfiguration(ssl);

  r.rssBeforeKb = statusKb("VmRSS");
  resetPeak();
  QElapsedTimer t;
  t.start();
  auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart part;
  part.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QVariant(R"(form-data; name="qorle_file"; filename="qorle_file")"));
  part.setHeader(QNetworkRequest::ContentTypeHeader, QVariant("video/x-mpeg"));
  auto* file = new QFile(QString::fromStdString(path), multi);
  if (!file->open(QIODevice::ReadOnly)) return r;
  part.setBodyDevice(file);
  multi->append(part);
  QNetworkReply* reply = nam.post(req, multi);
  multi->setParent(reply);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(600000, &loop, &QEventLoop::quit);
  loop.exec();
  r.seconds = t.nsecsElapsed() / 1e9;
  r.peakKb = statusKb("VmHWM");
  r.ok = reply->isFinished() && reply->error() == QNetworkReply::NoError &&
         reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
  delete reply;
  return r;
}

// --- Parent side

RunResult runChild(bool pieces) {
  const std::string path = bigFile();
  const std::string url = server().url(UploadServer::kPiece);
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int argc = 1;
    char name[] = "record_upload_bench";
    char* argv[] = {name, nullptr};
    RunResult r;
    {
      QCoreApplication app(argc, argv);
      r = pieces ? uploadInPieces(path) : plainPost(path, url);
    }
    if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  RunResult r;
  if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = RunResult{};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return r;
}

void report(benchmark::State& state, double seconds, long peakGrowthKb, long before) {
  state.counters["MB_per_s"] = kFileBytes / 1e6 / seconds;
  state.counters["rss_before_MiB"] = before / 1024.0;
  state.counters["peak_growth_MiB"] = peakGrowthKb / 1024.0;
}

void BM_UploadInPieces(benchmark::State& state) {
  double seconds = 0;
  long growth = 0, before = 0;
  for (auto _ : state) {
    serverReady();
    const RunResult r = runChild(true);
    const auto t = uploadServer().taskFor(bigFile());
    if (!r.ok || !t.merged || t.mergedSha256 != UploadServer::fileSha256Hex(bigFile())) {
      state.SkipWithError("upload did not complete with the file's hash");
      return;
    }
    state.SetIterationTime(r.seconds);
    seconds += r.seconds;
    growth = std::max(growth, r.peakKb - r.rssBeforeKb);
    before = r.rssBeforeKb;
  }
  report(state, seconds / state.iterations(), growth, before);
  state.counters["pieces"] = static_cast<double>(QLRecordUploadController::piecesOf(kFileBytes));
}
BENCHMARK(BM_UploadInPieces)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PlainMultipartPost(benchmark::State& state) {
  double seconds = 0;
  long growth = 0, before = 0;
  for (auto _ : state) {
    serverReady();
    uploadServer().adopt("task-plain", bigFile(), kFileBytes);
    const RunResult r = runChild(false);
    const auto t = uploadServer().taskFor(bigFile());
    if (!r.ok || t.piecesReceived != 1) {
      state.SkipWithError("plain POST not accepted");
      return;
    }
    state.SetIterationTime(r.seconds);
    seconds += r.seconds;
    growth = std::max(growth, r.peakKb - r.rssBeforeKb);
    before = r.rssBeforeKb;
  }
  report(state, seconds / state.iterations(), growth, before);
}
BENCHMARK(BM_PlainMultipartPost)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  server();  // the server and the client's deployment values, before any child
  serverReady();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(bigFile().c_str());
  return 0;
}
