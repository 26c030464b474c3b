// The base kit's HTTP client against the loopback HTTPS server: small
// requests per second at concurrency 2, and the peak memory of a 100 MB
// download (the client holds the whole body before writing it) beside a
// reference that streams the body to disk as it arrives; and the time and
// peak memory growth until a hostile server's endless reply head ends in the
// error callback (run one form per process: peak RSS only grows).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>

#include "qorbasekits/http/QLHttp.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/hostile_https.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "qorbasekits_http_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

qortest::AppServer& server() {
  static qortest::AppServer s;
  return s;
}

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void configure(QLHttpManager& m) {
  m.setCaCertificatesPath(QString::fromStdString(qortest::AppServer::caFile()),
                          {QString::fromStdString(qortest::AppServer::caSha256())});
}

void BM_SmallRequests(benchmark::State& state) {
  app();
  server().script("GET", "/edu_appserver/ping", qortest::AppReply{200, R"({"code":0})"});
  QLHttpManager mgr;
  configure(mgr);
  mgr.start();
  const QString url = QString::fromStdString(server().url("/edu_appserver/ping"));
  const int batch = 50;
  for (auto _ : state) {
    int done = 0;
    for (int i = 0; i < batch; ++i) {
      auto r = std::make_shared<QLHttpRequest>();
      r->setupData(Get, url, "", {}, {});
      r->setJsonReplyCbFunc([&done](int, std::shared_ptr<nlohmann::json>) { ++done; });
      mgr.appendRequest(r);
    }
    qortest::waitFor([&] { return done == batch; }, 60000);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t kBig = 100u * 1024 * 1024;

void scriptBig() {
  static bool done = false;
  if (done) return;
  server().script("GET", "/edu_appserver/big", qortest::AppReply{200, std::string(kBig, 'b'), "application/octet-stream"});
  done = true;
}

// Reference: the body goes to the file as it arrives.
void BM_Download100MB_Streamed(benchmark::State& state) {
  app();
  scriptBig();
  const std::string dir = hxtest::makeTempDir("bench-dl");
  QNetworkAccessManager nam;
  QSslConfiguration ssl;
  ssl.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(qortest::AppServer::caFile())));
  const long before = peakRssKb();
  for (auto _ : state) {
    QNetworkRequest req(QUrl(QString::fromStdString(server().url("/edu_appserver/big"))));
    req.setSslConfiguration(ssl);
    QFile out(QString::fromStdString(dir + "/streamed.bin"));
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QNetworkReply* reply = nam.get(req);
    reply->setReadBufferSize(1 << 20);
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
    qortest::waitFor([&] { return reply->isFinished(); }, 120000);
    out.write(reply->readAll());
    reply->deleteLater();
  }
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peakRssKb() - before) / 1024.0;
}
BENCHMARK(BM_Download100MB_Streamed)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Download100MB_QLHttp(benchmark::State& state) {
  app();
  scriptBig();
  const std::string dir = hxtest::makeTempDir("bench-dl");
  QLHttpManager mgr;
  configure(mgr);
  mgr.start();
  const long before = peakRssKb();
  for (auto _ : state) {
    bool done = false;
    auto r = std::make_shared<QLHttpRequest>(DownloadFile);
    r->setupDataForDownload(Get, QString::fromStdString(server().url("/edu_appserver/big")), "", {},
                            QString::fromStdString(dir + "/held.bin"));
    r->setDownloadFileReplyCbFunc([&done](int, int) { done = true; });
    mgr.appendRequest(r);
    qortest::waitFor([&] { return done; }, 120000);
  }
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peakRssKb() - before) / 1024.0;
}
// Registered after the streamed reference: peak RSS only grows, so the order
// keeps the reference's figure clean.
BENCHMARK(BM_Download100MB_QLHttp)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The reply heads: 0 an endless header line, 1 endless header lines.
void BM_HostileHead(benchmark::State& state) {
  app();
  static hxtest::HostileHttpsServer hostile;
  const char* form = state.range(0) == 0 ? "/longline" : "/manylines";
  QLHttpManager mgr;
  mgr.setCaCertificatesPath(QString::fromStdString(qortest::AppServer::caFile()),
                            {QString::fromStdString(qortest::AppServer::caSha256())});
  mgr.start();
  const long before = peakRssKb();
  int libCode = -1;
  for (auto _ : state) {
    bool done = false;
    auto r = std::make_shared<QLHttpRequest>();
    r->setupData(Get, QString::fromStdString(hostile.url(form)), "", {}, {});
    r->setRawDataReplyCbFunc([&](int, const QByteArray&, int code) {
      libCode = code;
      done = true;
    });
    mgr.appendRequest(r);
    qortest::waitFor([&] { return done; }, 60000);
  }
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peakRssKb() - before) / 1024.0;
  state.counters["lib_code"] = libCode;
}
BENCHMARK(BM_HostileHead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
