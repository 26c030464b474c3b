// The client's JSON cache files (login record, per-user settings) as it
// reads them at start: any bytes in the file give some records or none, never
// a crash; a record written afterwards is there for the next reader, with
// every record the file held that survived the first read.
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>

#include "qorbasekits/cache/QLCache.h"
#include "tests/fuzz/driver/fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzclient::setUpOnce();
  static const bool ready = [] {
    QLCache::appDataPath = fuzzclient::scratchDir() + QStringLiteral("/cache");
    QLCache::appEnv = QStringLiteral("prod");
    { QLCache first(QStringLiteral("c.json")); }  // makes the folder
    return true;
  }();
  (void)ready;
  {
    QFile f(QLCache::cacheFilePath(QStringLiteral("c.json")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  QMap<QString, QMap<QString, QString>> first;
  {
    QLCache cache(QStringLiteral("c.json"));
    cache.queryAllRecordFromCache(first);
    QMap<QString, QString> login;
    cache.queryLoginCache(login);
    cache.insertOneRecordToCache(QStringLiteral("fuzz"), {{QStringLiteral("k"), QStringLiteral("v")}});
  }
  QLCache again(QStringLiteral("c.json"));
  QMap<QString, QMap<QString, QString>> second;
  again.queryAllRecordFromCache(second);
  if (second.value(QStringLiteral("fuzz")).value(QStringLiteral("k")) != QStringLiteral("v")) std::abort();
  for (auto it = first.cbegin(); it != first.cend(); ++it) {
    if (it.key() != QStringLiteral("fuzz") && second.value(it.key()) != it.value()) std::abort();
  }
  return 0;
}
