#include "qorclass/utils/groupchat/QLGroupChatManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/utils/QLFileDownload.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/utils/QLDataPaths.h"

using nlohmann::json;

namespace {

constexpr const char* kIm = "im";
// Marks a line of the breakout room's chat.
constexpr const char* kRoom = "room";
constexpr int kRoleStudent = 2;

QString qs(const json& j) { return QString::fromStdString(j.get<std::string>()); }
QString textOf(const json& j) { return QString::fromStdString(j.dump()); }

// A string member of an object; empty when missing or of another type.
QString stringOr(const json& obj, const char* key) {
  if (!obj.is_object()) return QString();
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? qs(*it) : QString();
}

bool holdsKey(const json& p, const char* key) { return p.is_object() && p.contains(key); }

using QLDataPaths::liesIn;

}  // namespace

QLGroupChatManager::QLGroupChatManager(QObject* parent) : QObject(parent), photoDownloader_(new QLFileDownload(this)) {
  connect(photoDownloader_, &QLFileDownload::downloadFinished, this, &QLGroupChatManager::handleDownloadFinished);
  connect(photoDownloader_, &QLFileDownload::downloadError, this, &QLGroupChatManager::handlePhotoError);
}

QLGroupChatManager::~QLGroupChatManager() { delete chatFileDownloader_; }

void QLGroupChatManager::setupBuddies(const Buddies& buddies) {
  if (hasBuddies_) return;
  hasBuddies_ = true;
  buddies_ = buddies;
}

void QLGroupChatManager::registerQmlTypes() { qRegisterMetaType<QLGroupChatManager*>("QLGroupChatManager*"); }

QString QLGroupChatManager::imFilesFolder() { return QLCache::appDataPath + QStringLiteral("/Downloads/IMFiles/"); }

QString QLGroupChatManager::photoFolder() const {
  const QString storage = buddies_.storageFolder ? buddies_.storageFolder() : QString();
  return storage + QStringLiteral("/chatfile");
}

// Separators, characters Windows refuses in names, control characters and
// leading dots become "_".
QString QLGroupChatManager::fileNamePart(const QString& text) {
  static const QString reserved = QStringLiteral("<>:\"/\\|?*");
  QString out = text;
  for (QChar& ch : out)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || reserved.contains(ch)) ch = QLatin1Char('_');
  for (int i = 0; i < out.size() && out[i] == QLatin1Char('.'); ++i) out[i] = QLatin1Char('_');
  return out;
}

void QLGroupChatManager::handleTransmitJSData(const QString& text) {
  try {
    const json j = json::parse(text.toStdString());
    if (!j.is_object() || !j.contains("c") || !j.contains("a") || !j["c"].is_string() || !j["a"].is_string()) return;
    const std::string c = j["c"].get<std::string>();
    const std::string a = j["a"].get<std::string>();
    const bool hasP = j.contains("p");
    if (a == "te") {
      if (hasP) handleTokenError(j["p"]);
      return;
    }
    if (c != kIm || !hasP) return;
    const json& p = j["p"];
    if (handlePageCommon(a, p)) return;
    if (a == "speak") {
      // A class line is never taken for a room line by the members.
      QString line = text;
      if (j.contains(kRoom)) {
        json plain = j;
        plain.erase(kRoom);
        line = textOf(plain);
      }
      emit recvDataAndSyncToJS(line);
      QLWebNativeProtocol::sendProtocol(line);
    } else if (a == "blackboard") {
      openGroupSources(text, true);
    } else if (a == "notice") {
      if (holdsKey(p, "content")) emit noticeBoardOpened(qs(p["content"]));
    }
  } catch (const std::exception&) {
    LOGFMTD("[%s] parse json failed.", "QLGroupChatManager::handleTransmitJSData");
  }
}

bool QLGroupChatManager::handlePageCommon(const std::string& a, const json& p) {
  if (a == "file") {
    if (holdsKey(p, "url")) {
      const QString url = qs(p["url"]);
      LOGFMTD("parseOutlookPhoto-url: %s", url.toUtf8().constData());
      emit photoUrlRefreshed(url);
    }
    return true;
  }
  if (a == "sy") {
    if (holdsKey(p, "totalUnreadCount")) emit unreadMsgCountChanged(1);
    return true;
  }
  return false;
}

void QLGroupChatManager::handleRoomJSData(const QString& text) {
  try {
    json j = json::parse(text.toStdString());
    if (!j.is_object() || !j.contains("c") || !j.contains("a") || !j["c"].is_string() || !j["a"].is_string()) return;
    const std::string a = j["a"].get<std::string>();
    if (j["c"].get<std::string>() != kIm || !j.contains("p")) return;
    if (handlePageCommon(a, j["p"]) || a != "speak") return;
    QStringList others;
    if (!buddies_.room || !buddies_.room(others)) {
      LOGFMTW("[%s] room chat line dropped: not in a breakout room", "QLGroupChatManager::handleRoomJSData");
      return;
    }
    j[kRoom] = 1;
    const QString line = textOf(j);
    emit recvRoomDataAndSyncToJS(line);
    for (const QString& uid : others) {
      bool ok = false;
      const qint64 to = uid.toLongLong(&ok);
      if (ok && to > 0) QLWebNativeProtocol::sendProtocolByUid(line, to);
    }
  } catch (const std::exception&) {
    LOGFMTD("[%s] parse json failed.", "QLGroupChatManager::handleRoomJSData");
  }
}

void QLGroupChatManager::receiveRoomLine(const json& j, const QString& text) {
  const json remote = j.contains("remote") ? j["remote"] : json();
  const QString sender = stringOr(remote, "uid");
  QStringList others;
  if (!sender.isEmpty() && buddies_.room && buddies_.room(others) && others.contains(sender)) {
    emit recvRoomDataAndSyncToJS(text);
    return;
  }
  // A member can send many: one line in 64.
  static unsigned dropped = 0;
  if (dropped++ % 64 == 0)
    LOGFMTW("[%s] room chat line of %s dropped: not in a room with this user (1/64)",
            "QLGroupChatManager::handleTransmitSyncData", sender.toUtf8().constData());
}

void QLGroupChatManager::handleTransmitSyncData(const QString& text) {
  try {
    const json j = json::parse(text.toStdString());
    const std::string c = j.contains("c") ? j["c"].get<std::string>() : std::string();
    const std::string a = j.contains("a") ? j["a"].get<std::string>() : std::string();
    if (c != kIm || !j.contains("p")) return;
    if (a == "speak" && j.contains(kRoom)) {
      receiveRoomLine(j, text);
    } else if (a == "speak" || a == "notice") {
      emit recvDataAndSyncToJS(text);
    } else if (a == "sy") {
      if (holdsKey(j["p"], "totalUnreadCount")) emit unreadMsgCountChanged(1);
    } else if (a == "power") {
      if (buddies_.classCtl && buddies_.classCtl->currentUserRole() == kRoleStudent) emit recvDataAndSyncToJS(text);
    }
  } catch (const std::exception&) {
    LOGFMTD("[%s] parse json failed.", "QLGroupChatManager::handleTransmitSyncData");
  }
}

// Throws on a wrong type; the caller logs it.
void QLGroupChatManager::handleTokenError(const json& p) {
  const char* where = "QLGroupChatManager::handleTokenError";
  int64_t status = 0;
  if (!p.is_object() || !p.contains("status") || !p["status"].is_number()) return;
  if (!qljson::toNumber(p["status"], status, where, "status")) return;
  if (status == 867) {
    if (buddies_.sdkLogout) buddies_.sdkLogout();
  } else if (status == 869 || status == 870) {
    if (buddies_.kickOut) buddies_.kickOut(QStringLiteral("sdk/kick"), QString(), QString(), 0);
  } else if (status == 871) {
    const auto msg = p.find("msg");
    if (msg == p.end() || !msg->is_object() || !msg->contains("deviceName") || !msg->contains("ip") ||
        !msg->contains("kickTime"))
      return;
    const QString ip = qs((*msg)["ip"]);
    const QString device = qs((*msg)["deviceName"]);
    const qint64 kickTime = qljson::requireNumber<qint64>((*msg)["kickTime"], where, "kickTime");
    if (buddies_.kickOut) buddies_.kickOut(QStringLiteral("sdk/kick"), ip, device, kickTime);
  }
}

void QLGroupChatManager::updateNoticeContent(const QString& content) {
  const auto& session = buddies_.session;
  if (!buddies_.classCtl || !buddies_.classCtl->currentUserDataItem() || !session || session->sessionId() == -1)
    return;
  const QString notice = textOf(
      json{{"a", "notice"}, {"b", 1}, {"c", kIm}, {"p", json{{"content", content.toStdString()}}}, {"wid", "123"}});
  emit recvDataAndSyncToJS(QString::fromStdString(QLWebNativeProtocol::packProtocol(notice, false, {})));
  QLWebNativeProtocol::sendProtocol(notice);
  if (!buddies_.api) return;
  buddies_.api->requestEditGroupNotice(session->chatGroupId(), content, [](int status, const std::shared_ptr<json>&, int, int) {
    if (status == 200) LOGFMTD("request chat edit notice success!");
  });
}

void QLGroupChatManager::openGroupSources(const QString& text, bool /*toBlackboard*/) {
  const json j = json::parse(text.toStdString(), nullptr, false);
  if (!j.is_object()) return;
  const json p = j.contains("p") ? j["p"] : json::object();
  const QString url = stringOr(p, "url");
  QString name = stringOr(p, "name");
  const QString id = stringOr(p, "id");
  LOGFMTD("parseOutlookPhoto-url: %s", url.toUtf8().constData());
  if (id.isEmpty() || url.isEmpty()) {
    LOGFMTD("openGroupSources parse Json failed.");
    return;
  }
  // The id names the file: it may not lead elsewhere.
  if (id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')) || id.contains(QStringLiteral(".."))) {
    LOGFMTW("[%s] refused chat file id %s", "QLGroupChatManager::openGroupSources", id.toUtf8().constData());
    return;
  }
  if (name.isEmpty()) {
    const QString noQuery = url.left(url.lastIndexOf(QLatin1Char('?')) >= 0 ? url.lastIndexOf(QLatin1Char('?'))
                                                                            : url.size());
    const int dot = noQuery.lastIndexOf(QLatin1Char('.'));
    name = QStringLiteral("temp") + (dot >= 0 ? noQuery.mid(dot) : QString());
  }
  // Only the last part of the given name is used.
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
  const QString folder = imFilesFolder();
  QDir().mkpath(folder);
  const QString target = folder + id + QLatin1Char('_') + name;
  if (!liesIn(target, folder)) {
    LOGFMTW("[%s] refused chat file %s", "QLGroupChatManager::openGroupSources", target.toUtf8().constData());
    return;
  }
  if (QFileInfo::exists(target)) {
    emit photoOnBlackboardDrawed(target);
    return;
  }
  if (chatFilesInProgress_.contains(id)) return;
  chatFilesInProgress_.append(id);
  dropChatFileDownloader();
  chatFileDownloader_ = new QLFileDownload(nullptr);
  chatFileDownloader_->setDownloadDir(folder);
  chatFileId_ = id;
  connect(chatFileDownloader_, &QLFileDownload::downloadFinished, this,
          [this, id, target](const QString&, const QString& localFile) { finishChatFile(id, target, localFile); });
  connect(chatFileDownloader_, &QLFileDownload::downloadProgress, this,
          [this, id](qlonglong received, qlonglong total) { chatFileProgress(id, received, total); });
  connect(chatFileDownloader_, &QLFileDownload::downloadError, this, [this, id](const QString& message) {
    LOGFMTW("[%s] chat file %s failed: %s", "QLGroupChatManager::openGroupSources", id.toUtf8().constData(),
            message.toUtf8().constData());
    chatFilesInProgress_.removeAll(id);
  });
  chatFileDownloader_->startDownload(url);
}

// A replaced download ends with its transfer; its id may be asked for again.
void QLGroupChatManager::dropChatFileDownloader() {
  if (!chatFileDownloader_) return;
  disconnect(chatFileDownloader_, nullptr, this, nullptr);
  chatFilesInProgress_.removeAll(chatFileId_);
  chatFileDownloader_->deleteLater();
  chatFileDownloader_ = nullptr;
  chatFileId_.clear();
}

void QLGroupChatManager::finishChatFile(const QString& id, const QString& target, const QString& localFile) {
  chatFilesInProgress_.removeAll(id);
  if (localFile != target && QFileInfo(localFile).isReadable() && !QFile::rename(localFile, target))
    LOGFMTW("[%s] cannot move %s to %s", "QLGroupChatManager::openGroupSources", localFile.toUtf8().constData(),
            target.toUtf8().constData());
  emit updateIMFilesDownloadProgress(
      textOf(json{{"a", "progress"}, {"c", kIm}, {"p", json{{"id", id.toStdString()}, {"progress", 100}}}}));
  emit photoOnBlackboardDrawed(target);
}

int QLGroupChatManager::progressPercent(qint64 received, qint64 total) {
  if (total == 0) return 0;
  const qint64 percent = received * 100 / total;  // 64-bit: files above 2 GB
  if (percent < 0) return -1;
  return percent > 100 ? 100 : static_cast<int>(percent);
}

void QLGroupChatManager::chatFileProgress(const QString& id, qint64 received, qint64 total) {
  const int percent = progressPercent(received, total);
  if (percent < 0) return;
  const QString message =
      textOf(json{{"a", "progress"}, {"c", kIm}, {"p", json{{"id", id.toStdString()}, {"progress", percent}}}});
  LOGFMTD("progress json: %s", message.toUtf8().constData());
  emit updateIMFilesDownloadProgress(message);
}

void QLGroupChatManager::saveLocalPhoto(const QString& url) {
  const QString folder = photoFolder();
  QDir().mkpath(folder);
  photoQueue_.append(url);
  photoDownloader_->setDownloadDir(folder);
  if (photoQueue_.size() == 1) photoDownloader_->startDownload(url);
}

void QLGroupChatManager::handleDownloadFinished(const QString& /*remoteFile*/, const QString& localFile) {
  QFile file(localFile);
  if (file.open(QIODevice::ReadOnly)) {
    const QFileInfo info(localFile);
    const QString courseName = buddies_.session ? buddies_.session->courseName() : QString();
    const QString target = QStringLiteral("%1/%2_%3.%4")
                               .arg(info.absolutePath(), fileNamePart(courseName),
                                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")),
                                    info.suffix());
    if (liesIn(target, info.absolutePath()) && !file.rename(target))
      LOGFMTW("[%s] photo keeps its name %s", "QLGroupChatManager::handleDownloadFinished",
              localFile.toUtf8().constData());
    file.close();
  }
  emit photoDownloaded();
  startNextPhoto();
}

// A photo that could not be fetched is given up; the next one starts once
// the downloader is done with the failed transfer.
void QLGroupChatManager::handlePhotoError(const QString& message) {
  LOGFMTW("[%s] photo %s not saved: %s", "QLGroupChatManager::saveLocalPhoto",
          photoQueue_.isEmpty() ? "" : photoQueue_.first().toUtf8().constData(), message.toUtf8().constData());
  QMetaObject::invokeMethod(this, &QLGroupChatManager::startNextPhoto, Qt::QueuedConnection);
}

void QLGroupChatManager::startNextPhoto() {
  if (!photoQueue_.isEmpty()) photoQueue_.removeFirst();
  if (!photoQueue_.isEmpty()) photoDownloader_->startDownload(photoQueue_.first());
}
