#include "updater_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include "platform/log4z/log4z.h"
#include "support/test_paths.h"

namespace updtest {

bool makeZip(const QString& path, const std::vector<ZipEntry>& entries) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QuaZip zip(path);
  if (!zip.open(QuaZip::mdCreate)) return false;
  for (const auto& e : entries) {
    QuaZipNewInfo info(e.name);
    if (e.link) info.externalAttr = static_cast<quint32>(S_IFLNK | 0777) << 16;
    else if (e.name.endsWith('/')) info.externalAttr = static_cast<quint32>(S_IFDIR | 0755) << 16;
    else if (e.mode >= 0) info.externalAttr = static_cast<quint32>(S_IFREG | e.mode) << 16;
    else info.externalAttr = static_cast<quint32>(S_IFREG | (e.executable ? 0755 : 0644)) << 16;
    QuaZipFile f(&zip);
    if (!f.open(QIODevice::WriteOnly, info)) return false;
    if (!e.name.endsWith('/') && f.write(e.data) != e.data.size()) return false;
    f.close();
    if (f.getZipError() != 0) return false;
  }
  zip.close();
  return zip.getZipError() == 0;
}

std::string signB64(const QByteArray& package) {
  // The test publisher's key; its public half is kTestPackageKey.
  static const char kTestPackagePrivateKey[] =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEIGssSXiu7P71GI3kANbaLivD8mNzb0aNe9y1L4xgnya5\n"
      "-----END PRIVATE KEY-----\n";
  BIO* bio = BIO_new_mem_buf(kTestPackagePrivateKey, -1);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  const QByteArray digest = QCryptographicHash::hash(package, QCryptographicHash::Sha256);
  unsigned char sig[64];
  size_t len = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(digest.constData()),
                                 static_cast<size_t>(digest.size())) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return std::string();
  return QByteArray(reinterpret_cast<const char*>(sig), static_cast<int>(len)).toBase64().toStdString();
}

QString md5Hex(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
}

std::map<QString, QByteArray> snapshot(const QString& dir) {
  std::map<QString, QByteArray> out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    out[QDir(dir).relativeFilePath(p)] = readAll(p);
  }
  return out;
}

std::string confBody(const std::string& upgradeMembers) {
  return R"({"code":0,"response":{"appType":"windows","confKey":"k","upgrade_windows":{)" + upgradeMembers + "}}}";
}

qortest::AppServer& server() {
  static qortest::AppServer* s = qortest::AppServer::newForWholeRun();
  return *s;
}

namespace {
std::string g_logPath;
}

void TestLog::start() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string dir = hxtest::makeTempDir("updater-log");
    auto* log = ILog4zManager::getInstance();
    log->setLoggerPath(LOG4Z_MAIN_LOGGER_ID, dir);
    log->setLoggerName(LOG4Z_MAIN_LOGGER_ID, "UpdaterTest");
    log->setLoggerLevel(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_DEBUG);
    log->start();
    g_logPath = dir;
  });
}

static std::string logText() {
  ILog4zManager::getInstance()->flush();
  std::string all;
  QDirIterator it(QString::fromStdString(g_logPath), {"*.log"}, QDir::Files);
  while (it.hasNext()) all += hxtest::readFile(it.next().toStdString());
  return all;
}

size_t TestLog::mark() { return logText().size(); }
std::string TestLog::since(size_t mark) {
  const std::string all = logText();
  return mark < all.size() ? all.substr(mark) : std::string();
}

}  // namespace updtest
