#include "qorclass/account/QLAccount.h"

#include "qorbasekits/cache/QLCache.h"

const QString QLAccount::kLoginRecordFile = QStringLiteral("login.json");

namespace {
// Guards the process-wide slot.
std::mutex g_slotMutex;
std::shared_ptr<QLAccount> g_slot;
}  // namespace

std::shared_ptr<QLAccount> QLAccount::instance() {
  std::lock_guard<std::mutex> lock(g_slotMutex);
  if (!g_slot) g_slot = load();
  return g_slot;
}

std::shared_ptr<QLAccount> QLAccount::load() {
  auto account = std::make_shared<QLAccount>();
  if (hasLoginRecord()) account->loadFrom(readLoginRecord());
  return account;
}

void QLAccount::reset() {
  auto fresh = std::make_shared<QLAccount>();
  std::shared_ptr<QLAccount> old;
  {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    old.swap(g_slot);
    g_slot = std::move(fresh);
  }
  // old is released here, outside the lock.
}

void QLAccount::loadFrom(const QMap<QString, QString>& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (record.contains("uid")) uid_ = record.value("uid").toLongLong();
  if (record.contains("hasNick")) hasNick_ = record.value("hasNick").toULongLong() != 0;
  if (record.contains("nickname")) nickname_ = record.value("nickname").toStdString();
  if (record.contains("url")) avatarUrl_ = record.value("url").toStdString();
  phone_ = record.value("phone").toStdString();
  countryCode_ = record.value("countryCode").toStdString();
}

qint64 QLAccount::uid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uid_;
}
bool QLAccount::hasNick() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasNick_;
}
std::string QLAccount::nickname() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nickname_;
}
std::string QLAccount::token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token_;
}
std::string QLAccount::avatarUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return avatarUrl_;
}
std::string QLAccount::phone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phone_;
}
std::string QLAccount::countryCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return countryCode_;
}

void QLAccount::setUid(qint64 uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  uid_ = uid;
}
void QLAccount::setHasNick(bool hasNick) {
  std::lock_guard<std::mutex> lock(mutex_);
  hasNick_ = hasNick;
}
void QLAccount::setNickname(const std::string& nickname) {
  std::lock_guard<std::mutex> lock(mutex_);
  nickname_ = nickname;
}
void QLAccount::setToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = token;
}
void QLAccount::setAvatarUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  avatarUrl_ = url;
}
void QLAccount::setPhone(const std::string& phone) {
  std::lock_guard<std::mutex> lock(mutex_);
  phone_ = phone;
}
void QLAccount::setCountryCode(const std::string& countryCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  countryCode_ = countryCode;
}

bool QLAccount::hasLoginRecord() { return QLCache::checkFileValid(kLoginRecordFile); }

QMap<QString, QString> QLAccount::readLoginRecord() {
  QMap<QString, QString> record;
  QLCache cache(kLoginRecordFile);
  cache.queryLoginCache(record);
  return record;
}

void QLAccount::writeLoginRecord(const QMap<QString, QString>& record) {
  QLCache cache(kLoginRecordFile);
  cache.insertLoginCache(record);
}

void QLAccount::amendLoginRecord(const QMap<QString, QString>& changes) {
  QLCache cache(kLoginRecordFile);
  QMap<QString, QString> record;
  cache.queryLoginCache(record);
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) record.insert(it.key(), it.value());
  cache.insertLoginCache(record);
}

void QLAccount::deleteLoginRecord() { QLCache::deleteCacheFile(kLoginRecordFile); }
