#pragma once
// The signed-in user: id, access token and the few profile values shown
// before the profile is fetched again. One record per process behind a
// shared pointer; reset() swaps in a blank one while holders of the old
// pointer keep an unchanged object.
//
// The login record ("login.json", a string map under the cache's login key)
// says a user was signed in when the client last ran and restores uid,
// nickname, avatar, phone and country code at start-up. It never holds the
// token or a password.
#include <QMap>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <mutex>
#include <string>

class QLAccount {
 public:
  static const QString kLoginRecordFile;  // "login.json"

  // The process-wide record; the first call creates it from the login
  // record. Any thread.
  static std::shared_ptr<QLAccount> instance();
  // Replaces the process-wide record with a blank one. Any thread.
  static void reset();
  // A new record filled from the login record (defaults without one); what
  // the first instance() call publishes.
  static std::shared_ptr<QLAccount> load();

  QLAccount() = default;
  QLAccount(const QLAccount&) = delete;
  QLAccount& operator=(const QLAccount&) = delete;

  // Getters return copies; every accessor may run on any thread.
  qint64 uid() const;
  bool hasNick() const;
  std::string nickname() const;
  std::string token() const;
  std::string avatarUrl() const;
  std::string phone() const;
  std::string countryCode() const;

  void setUid(qint64 uid);
  void setHasNick(bool hasNick);
  void setNickname(const std::string& nickname);
  void setToken(const std::string& token);
  void setAvatarUrl(const std::string& url);
  void setPhone(const std::string& phone);
  void setCountryCode(const std::string& countryCode);

  // The login record in the data folder.
  static bool hasLoginRecord();
  static QMap<QString, QString> readLoginRecord();
  // Replaces the whole record.
  static void writeLoginRecord(const QMap<QString, QString>& record);
  // Sets the given keys and keeps the others.
  static void amendLoginRecord(const QMap<QString, QString>& changes);
  static void deleteLoginRecord();

 private:
  void loadFrom(const QMap<QString, QString>& record);

  // Guards every field below; the GUI thread writes while HTTP workers read
  // uid, token and phone for their headers and reports.
  mutable std::mutex mutex_;
  qint64 uid_ = 0;
  bool hasNick_ = false;
  std::string nickname_;
  std::string token_;
  std::string avatarUrl_;
  std::string phone_;
  std::string countryCode_;
};
