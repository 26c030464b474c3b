// The update round of the main job: the application-server stand-in offers
// the build's client version; the Updater program checks it, refuses a
// package with one byte changed, downloads and verifies the real one,
// installs it into a copy of the client's folder, restarts the client there
// and finds it on its local server. Run on an X display (tests/support/with-xvfb):
//   updater_demo <Updater> <Qorlen> <client brand file> <build version>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <cstring>

#include "qorupdater/qlupdatemodel.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"
#include "updater_test_support.h"

namespace {

struct Demo {
  QString updater, client, company, product, version;
  QString home, appDir, logDir, conf;
  int failures = 0;

  void check(bool ok, const char* what) {
    std::printf("  %-58s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
  }
  std::string log() const {
    std::string all;
    QDirIterator it(logDir, {"Updater_*.log"}, QDir::Files);
    while (it.hasNext()) all += hxtest::readFile(it.next().toStdString());
    return all;
  }
  bool waitLog(const std::string& piece, int ms = 90000) const {
    return qortest::waitFor([&] { return log().find(piece) != std::string::npos; }, ms);
  }
  std::unique_ptr<QProcess> startUpdater() const {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home);
    e.insert("QORLEN_UPDATER_APP_DIR", appDir);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) e.remove(v);
    p->setProcessEnvironment(e);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(updater, {"-appEnv=dev", "-brandCode=demo", "-companyName=" + company, "-productName=" + product,
                       "-langType=1"});
    p->waitForStarted(10000);
    return p;
  }
};

QString element(const QString& xml, const QString& name) {
  const int from = xml.indexOf("<" + name + ">") + name.size() + 2;
  return xml.mid(from, xml.indexOf("</" + name + ">") - from);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: updater_demo <Updater> <Qorlen> <brand file> <build version>\n");
    return 2;
  }
  Demo d;
  d.updater = argv[1];
  d.client = argv[2];
  const QString brand = QString::fromUtf8(updtest::readAll(argv[3]));
  d.company = element(brand, "company");
  d.product = element(brand, "product");
  d.version = argv[4];
  const QStringList parts = d.version.split('.');
  if (parts.size() < 3) return 2;
  const int third = parts[2].toInt();

  auto& server = updtest::server();
  updtest::TestLog::start();
  d.home = QString::fromStdString(hxtest::makeTempDir("updater-demo"));
  d.appDir = d.home + "/install";
  d.logDir = d.home + "/.local/share/" + d.company + "/" + d.product + "/log";
  d.conf = d.home + "/.config/" + d.company + "/" + d.product + ".conf";

  // The installed client (a copy of the build's) and its older version.
  const QByteArray program = updtest::readAll(d.client);
  const QString exe = d.appDir + "/" + d.product;
  updtest::writeFile(exe, program);
  QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
  const QString installed = QString("%1.%2.%3").arg(parts[0], parts[1]).arg(third - 1);
  QSettings(d.conf, QSettings::IniFormat).setValue("currentVersion", installed);
  const auto before = updtest::snapshot(d.appDir);

  // The package: the client's folder with the new version and its hash list.
  const QString zip = d.home + "/package.zip";
  const QString root = d.version + "/";
  const QByteArray list = "<files><file name=\"" + d.product.toUtf8() + "\" operation=\"modify\"><path></path><hash>" +
                          updtest::md5Hex(program).toUtf8() + "</hash></file></files>";
  updtest::ZipEntry clientEntry{root + d.product, program};
  clientEntry.executable = true;
  if (!updtest::makeZip(zip, {{root + "hash.xml", list}, clientEntry})) return 1;
  const QByteArray package = updtest::readAll(zip);
  QByteArray tampered = package;
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);

  qortest::AppReply conf;
  conf.body = updtest::confBody(R"("target_version":")" + std::to_string(third) + R"(","version_str":")" +
                                d.version.toStdString() + R"(","url":")" + server.url("/pkg/client.zip") +
                                R"(","zip_md5":")" + updtest::md5Hex(package).toStdString() +
                                R"(","zip_sign":")" + updtest::signB64(package) + R"(","en":"Demo release")");
  server.script("GET", updtest::kConfPath, conf);

  std::printf("\n== Updater round: installed %s, offered %s ==\n", installed.toUtf8().constData(),
              d.version.toUtf8().constData());

  // 1. A package with one byte changed is refused at the MD5.
  qortest::AppReply bad;
  bad.body = tampered.toStdString();
  server.script("GET", "/pkg/client.zip", bad);
  auto first = d.startUpdater();
  d.check(d.waitLog("need to upgrade"), "version check asks for the upgrade");
  d.check(d.waitLog("update step received 2"), "tampered package: download failed (step 2)");
  d.check(d.log().find("hash check failed, [") != std::string::npos, "tampered package: MD5 differs");
  d.check(updtest::snapshot(d.appDir) == before, "tampered package: installed folder unchanged");
  first->terminate();
  first->waitForFinished(10000);

  // 2. The real package: verified, checked, installed, the client restarted.
  qortest::AppReply good;
  good.body = package.toStdString();
  server.script("GET", "/pkg/client.zip", good);
  auto second = d.startUpdater();
  const bool finished = d.waitLog("finish window shown, button at ") && d.waitLog("update step received 10");
  std::string text = d.log();
  d.check(finished, "package verified, checked and installed (steps 1 4 6 8 10)");
  for (const char* s : {"update step received 4", "update step received 6", "update step received 8"})
    if (text.find(s) == std::string::npos) d.check(false, s);
  if (finished) {
    const size_t at = text.rfind("finish window shown, button at ") + std::strlen("finish window shown, button at ");
    const QStringList xy = QString::fromStdString(text.substr(at, text.find_first_of(" \n[", at) - at)).split(',');
    if (xy.size() == 2) QProcess::execute("xdotool", {"mousemove", xy[0], xy[1], "click", "1"});
  }
  const bool ended = second->waitForFinished(90000) && second->exitCode() == 0;
  text = d.log();
  const QRegularExpression attemptRe("checkSocketServerExists times = (\\d+)\\.");
  int attempts = 0;
  for (auto it = attemptRe.globalMatch(QString::fromStdString(text)); it.hasNext();)
    attempts = it.next().captured(1).toInt();
  d.check(ended && text.find("startTargetProcess success") != std::string::npos,
          "client restarted and found on its local server");
  d.check(!QFileInfo::exists(d.appDir + "/backup"), "backup removed after the hand-back");
  const bool written = qortest::waitFor(
      [&] { return QSettings(d.conf, QSettings::IniFormat).value("currentVersion").toString() == d.version; }, 30000);
  const QString now = QSettings(d.conf, QSettings::IniFormat).value("currentVersion").toString();
  d.check(written, "restarted client wrote its version");
  killProcessByName(exe);

  std::printf("\n  %-28s %s\n", "currentVersion before", installed.toUtf8().constData());
  std::printf("  %-28s %s\n", "currentVersion after", now.toUtf8().constData());
  std::printf("  %-28s %d\n", "probe attempts", attempts);
  std::printf("  %-28s %lld bytes\n", "package", static_cast<long long>(package.size()));
  std::printf("  %-28s %s\n", "result", d.failures ? "FAILED" : "ok");
  return d.failures ? 1 : 0;
}
