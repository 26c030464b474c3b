#pragma once
// Small records (string maps under a record key) kept in one JSON file per
// instance in the client's data folder, and the two process-wide values that
// place every data file: the data folder and the server environment.
#include <QHash>
#include <QMap>
#include <QString>
#include <QVariant>

#include "qorbasekits/QorBaseKitsGlobal.h"

class QORBASEKITS_EXPORT QLCache {
 public:
  // Set once at start-up, before any instance or data path is made.
  static QString appDataPath;
  static QString appEnv;
  static const QString kLoginRecordKey;  // "QORLE_LOGIN"

  explicit QLCache(const QString& fileName);
  ~QLCache();
  QLCache(const QLCache&) = delete;
  QLCache& operator=(const QLCache&) = delete;

  // appDataPath for the "prod" line, appDataPath + "/dev_" for every other.
  static QString dataFolder();
  static QString cacheFilePath(const QString& fileName);
  static bool checkFileValid(const QString& fileName);
  static void deleteCacheFile(const QString& fileName);

  void insertLoginCache(const QMap<QString, QString>& record);
  void queryLoginCache(QMap<QString, QString>& out);

  // Replaces the whole record, then rewrites the file.
  void insertOneRecordToCache(const QString& key, const QMap<QString, QString>& record);
  void insertMultipleRecordToCache(const QMap<QString, QMap<QString, QString>>& records);
  void deleteOneRecordFromCache(const QString& key);
  // Copies the record's values (as text) into out; out is unchanged when the
  // record is absent.
  void queryOneRecordFromCache(const QString& key, QMap<QString, QString>& out);
  void queryAllRecordFromCache(QMap<QString, QMap<QString, QString>>& out);

  void readCache();
  void writeCache(const QHash<QString, QVariant>& records);
  void printCache(const QHash<QString, QVariant>& records);

 private:
  QString path_;  // empty: no data folder, nothing is read or written
  QHash<QString, QVariant> hash_;
};
