// Peak memory of the Updater program (its test variant) while it downloads a
// large package from the application-server stand-in, measured with
// /usr/bin/time -v:
//   updater_download_rss <Updater> <MiB>[u] ...
// Each size is served as incompressible bytes with its length announced, or
// with "u" without it (chunked). The offered MD5 is not the package's, so a
// run that receives the whole body ends at the download step (2) at the MD5
// check; a body over the Updater's 1 GiB bound is cut off and refused. The
// Updater is then ended (SIGTERM) and its figures read.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "qorupdater/qlupdatemodel.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"
#include "tests/qorupdater/updater_test_support.h"

namespace {

std::string logOf(const QString& dir) {
  std::string all;
  QDirIterator it(dir, {"Updater_*.log"}, QDir::Files);
  while (it.hasNext()) all += hxtest::readFile(it.next().toStdString());
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: updater_download_rss <Updater> <MiB>[u] ...\n");
    return 2;
  }
  const QString updater = QFileInfo(argv[1]).absoluteFilePath();
  auto& server = updtest::server();
  std::printf("| package | length announced | result | seconds | Updater max RSS |\n|---|---|---|---|---|\n");
  for (int a = 2; a < argc; ++a) {
    QString spec = argv[a];
    const bool announced = !spec.endsWith('u');
    if (!announced) spec.chop(1);
    const qint64 mib = spec.toLongLong();
    const qint64 total = mib << 20;
    const QString home = QString::fromStdString(hxtest::makeTempDir("updater-rss"));
    {
      QSettings s(home + "/.config/QorCo/Qorlen.conf", QSettings::IniFormat);
      s.setValue("currentVersion", "2.0.15");
    }
    server.reset();
    server.script("GET", updtest::kConfPath,
                  {[&] {
                    qortest::AppReply r;
                    r.body = updtest::confBody(R"("target_version":"16","version_str":"2.0.16","url":")" +
                                               server.url("/pkg/big.zip") +
                                               R"(","zip_md5":"00000000000000000000000000000000","zip_sign":"AA==")");
                    return r;
                  }()});
    qortest::AppReply big;
    big.contentType = "application/zip";
    big.contentLength = announced ? static_cast<size_t>(total) : 0;
    auto sent = std::make_shared<qint64>(0);
    auto state = std::make_shared<uint64_t>(0x9E3779B97F4A7C15ull);
    big.chunks = [sent, state, total](std::string& chunk) {
      if (*sent >= total) return false;
      const qint64 n = std::min<qint64>(total - *sent, 1 << 20);
      chunk.resize(static_cast<size_t>(n));
      uint64_t x = *state;
      for (qint64 i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&chunk[static_cast<size_t>(i)], &x, 8);
      }
      *state = x;
      *sent += n;
      return true;
    };
    server.script("GET", "/pkg/big.zip", big);

    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home);
    // No display: the window is drawn offscreen by Qt Quick's software
    // renderer.
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("QT_QUICK_BACKEND", "software");
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    e.insert("XDG_RUNTIME_DIR", home + "/run");
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) e.remove(v);
    p.setProcessEnvironment(e);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start("/usr/bin/time", {"-v", updater, "-appEnv=dev", "-brandCode=brandX", "-companyName=QorCo",
                              "-productName=Qorlen", "-langType=1"});
    if (!p.waitForStarted(10000)) return 1;
    const QString logDir = home + "/.local/share/QorCo/Qorlen/log";
    const bool ended = qortest::waitFor(
        [&] {
          return p.state() == QProcess::NotRunning || logOf(logDir).find("update step received 2") != std::string::npos;
        },
        600000) && p.state() != QProcess::NotRunning;
    const double seconds = static_cast<double>(t.elapsed()) / 1000.0;
    killProcessByName(updater);
    p.waitForFinished(30000);
    const QString report = QString::fromLocal8Bit(p.readAllStandardError());
    const auto m = QRegularExpression("Maximum resident set size \\(kbytes\\): (\\d+)").match(report);
    const std::string log = logOf(logDir);
    if (!ended) std::fprintf(stderr, "%s\n", report.toLocal8Bit().constData());
    const char* result = !ended                                               ? "ended early or not in 600 s"
                         : log.find("package refused: larger than") != std::string::npos ? "cut off at the bound"
                         : log.find("hash check failed") != std::string::npos             ? "received, MD5 refused"
                                                                                           : "download failed";
    std::printf("| %lld MiB | %s | %s | %.1f | %.0f MiB |\n", static_cast<long long>(mib), announced ? "yes" : "no",
                result, seconds, m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1.0);
    std::fflush(stdout);
    QDir(home).removeRecursively();
  }
  return 0;
}
