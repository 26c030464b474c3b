#include "qorbasekits/cache/QLCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstdio>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonText.h"

QString QLCache::appDataPath;
QString QLCache::appEnv;
const QString QLCache::kLoginRecordKey = QStringLiteral("QORLE_LOGIN");

namespace {

// The data folders hold the login record: only the user may enter them.
void makePrivateFolder(const QString& folder) {
  if (QFileInfo::exists(folder)) return;
  QDir().mkpath(folder);
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  const QString parent = QLCache::appDataPath;
  if (!parent.isEmpty() && folder != parent) ::chmod(QFile::encodeName(parent).constData(), 0700);
}

// Writes data to path through a temporary file in the same folder and a
// rename, so a crash mid-write leaves the old file whole. Mode 0600.
bool writeAtomically(const QString& path, const QByteArray& data) {
  const QByteArray target = QFile::encodeName(path);
  const QByteArray tmp = target + ".tmp";
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  qint64 done = 0;
  bool ok = true;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
    if (n <= 0) {
      ok = false;
      break;
    }
    done += n;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(tmp.constData(), target.constData()) == 0;
  if (!ok) ::unlink(tmp.constData());
  return ok;
}

QMap<QString, QString> toTextMap(const QVariant& v) {
  QMap<QString, QString> out;
  const QVariantMap m = v.toMap();
  for (auto it = m.cbegin(); it != m.cend(); ++it) out.insert(it.key(), it.value().toString());
  return out;
}

QVariant toVariant(const QMap<QString, QString>& record) {
  QVariantMap m;
  for (auto it = record.cbegin(); it != record.cend(); ++it) m.insert(it.key(), it.value());
  return m;
}

}  // namespace

QString QLCache::dataFolder() {
  return appEnv == QLatin1String("prod") ? appDataPath : appDataPath + QStringLiteral("/dev_");
}

QString QLCache::cacheFilePath(const QString& fileName) { return dataFolder() + "/" + fileName; }

bool QLCache::checkFileValid(const QString& fileName) { return QFileInfo::exists(cacheFilePath(fileName)); }

void QLCache::deleteCacheFile(const QString& fileName) {
  const QString path = cacheFilePath(fileName);
  const bool ok = QFile::remove(path);
  LOGFMTD("[%s] delete %s ret:%d(0-false)", "QLCache::deleteCacheFile", path.toUtf8().constData(), ok ? 1 : 0);
}

QLCache::QLCache(const QString& fileName) {
  if (appDataPath.isEmpty()) return;
  const QString folder = dataFolder();
  makePrivateFolder(folder);
  path_ = folder + "/" + fileName;
  bool ok = true;
  if (!QFileInfo::exists(path_)) {
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ok = fd >= 0;
    if (fd >= 0) ::close(fd);
  }
  if (ok)
    LOGFMTD("[%s] create %s file success!", "QLCache::QLCache", path_.toUtf8().constData());
  else
    LOGFMTE("[%s] create %s file fail!", "QLCache::QLCache", path_.toUtf8().constData());
  readCache();
}

QLCache::~QLCache() = default;

void QLCache::insertLoginCache(const QMap<QString, QString>& record) { insertOneRecordToCache(kLoginRecordKey, record); }

void QLCache::queryLoginCache(QMap<QString, QString>& out) { queryOneRecordFromCache(kLoginRecordKey, out); }

void QLCache::insertOneRecordToCache(const QString& key, const QMap<QString, QString>& record) {
  hash_.insert(key, toVariant(record));
  writeCache(hash_);
}

void QLCache::insertMultipleRecordToCache(const QMap<QString, QMap<QString, QString>>& records) {
  for (auto it = records.cbegin(); it != records.cend(); ++it) hash_.insert(it.key(), toVariant(it.value()));
  writeCache(hash_);
}

void QLCache::deleteOneRecordFromCache(const QString& key) {
  hash_.remove(key);
  writeCache(hash_);
}

void QLCache::queryOneRecordFromCache(const QString& key, QMap<QString, QString>& out) {
  auto it = hash_.constFind(key);
  if (it == hash_.constEnd()) return;
  const QMap<QString, QString> rec = toTextMap(it.value());
  for (auto r = rec.cbegin(); r != rec.cend(); ++r) out.insert(r.key(), r.value());
}

void QLCache::queryAllRecordFromCache(QMap<QString, QMap<QString, QString>>& out) {
  for (auto it = hash_.cbegin(); it != hash_.cend(); ++it) out[it.key()] = toTextMap(it.value());
}

void QLCache::readCache() {
  if (path_.isEmpty()) return;
  QFile f(path_);
  if (!f.open(QIODevice::ReadOnly)) {
    qDebug() << "[readCache]" << f.errorString();
    return;
  }
  // The file is UTF-8; bytes that are not become replacement characters
  // instead of costing the whole record.
  const QByteArray utf8 = QString::fromUtf8(f.readAll()).toUtf8();
  QJsonParseError err{};
  // A key written twice is refused as a broken file.
  const QJsonDocument doc = qljson::parseDocument(utf8, &err);
  if (doc.isNull()) {
    qDebug() << "[readCache]" << err.errorString();
    return;
  }
  hash_.clear();
  const QJsonObject o = doc.object();
  for (auto it = o.begin(); it != o.end(); ++it) hash_.insert(it.key(), it.value().toObject().toVariantMap());
}

void QLCache::writeCache(const QHash<QString, QVariant>& records) {
  if (path_.isEmpty()) return;
  QJsonObject o;
  for (auto it = records.cbegin(); it != records.cend(); ++it) o.insert(it.key(), QJsonObject::fromVariantMap(it.value().toMap()));
  writeAtomically(path_, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void QLCache::printCache(const QHash<QString, QVariant>& records) {
  QJsonObject o;
  for (auto it = records.cbegin(); it != records.cend(); ++it) o.insert(it.key(), QJsonObject::fromVariantMap(it.value().toMap()));
  qDebug() << "[printCache]" << QJsonDocument(o).toJson(QJsonDocument::Compact);
}
