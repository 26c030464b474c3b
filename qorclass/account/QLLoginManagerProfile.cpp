// The user centre's side of the login manager: the profile fetched after
// every login and change, the nickname, the avatar (checked, cropped and
// uploaded, or taken over from the QR-code page), the red-point markers,
// leaving the school, and two helpers of the log upload.
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/log4z/log4z.h"
#include "qorbasekits/http/QLHttpRequest.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/mgrs/QLBackendTimeTaskMgr.h"

using nlohmann::json;

namespace {

// A member of the profile object: text, or empty (logged when present with
// another type).
bool profileText(const json& obj, const char* key, QString& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (!it->is_string()) {
    LOGFMTW("[%s] \"%s\" is not text, taken as absent", "QLLoginManager::refreshUserProfile", key);
    return false;
  }
  out = QString::fromStdString(it->get<std::string>());
  return true;
}

QString profileTextOr(const json& obj, const char* key, const QString& absent) {
  QString v;
  return profileText(obj, key, v) ? v : absent;
}

bool profileBool(const json* obj, const char* key, bool absent, const char* where) {
  if (!obj || !obj->is_object()) return absent;
  const auto it = obj->find(key);
  if (it == obj->end()) return absent;
  if (!it->is_boolean()) {
    LOGFMTW("[%s] \"%s\" is not a boolean, taken as absent", where, key);
    return absent;
  }
  return it->get<bool>();
}

constexpr qint64 kAvatarMaxPixels = 64LL * 1024 * 1024;

// A file address from QML: a local-file URL's path, or the text itself.
QString avatarLocalPath(const QString& fileUrl) {
  const QUrl url(fileUrl);
  return url.isLocalFile() ? url.toLocalFile() : fileUrl;
}

}  // namespace

void QLLoginManager::setBoolProperty(bool& field, bool value, void (QLLoginManager::*signal)()) {
  if (field == value) return;
  field = value;
  emit(this->*signal)();
}

// ---- Profile

void QLLoginManager::refreshUserProfile() {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestUserProfiles(QString::number(QLAccount::instance()->uid()),
                                [self](int status, const std::shared_ptr<json>& data, int, int) {
                                  if (self) self->handleProfileReply(status, data.get());
                                });
}

void QLLoginManager::handleProfileReply(int status, const json* data) {
  if (status != 200 || !data || !data->is_object()) return;
  const auto list = data->find("data");
  if (list == data->end() || !list->is_array() || list->empty()) return;
  const json& profile = list->front();
  if (!profile.is_object()) {
    LOGFMTW("[%s] the profile is not an object", "QLLoginManager::refreshUserProfile");
    return;
  }
  auto account = QLAccount::instance();
  QMap<QString, QString> record = QLAccount::readLoginRecord();

  QString nick;
  profileText(profile, "nickname", nick);
  account->setNickname(nick.toStdString());
  setStringProperty(nickname_, nick, &QLLoginManager::nicknameChanged);
  record.insert("nickname", nick);

  const QString url = profileTextOr(profile, "url", QString::fromLatin1(kDefaultAvatar));
  account->setAvatarUrl(url.toStdString());
  setStringProperty(avatarUrl_, url, &QLLoginManager::avatarUrlChanged);
  record.insert("url", url);

  setStringProperty(phone_, profileTextOr(profile, "phone", QString()), &QLLoginManager::phoneChanged);
  account->setPhone(phone().toStdString());
  setStringProperty(countryCode_, profileTextOr(profile, "countryCode", QString()), &QLLoginManager::countryCodeChanged);
  account->setCountryCode(countryCode_.toStdString());
  setStringProperty(email_, profileTextOr(profile, "mail", QString()), &QLLoginManager::emailChanged);
  const char* where = "QLLoginManager::refreshUserProfile";
  setBoolProperty(hasPassword_, profileBool(&profile, "hasPwd", true, where), &QLLoginManager::hasPasswordChanged);
  setStringProperty(schoolId_, profileTextOr(profile, "schoolId", QString()), &QLLoginManager::schoolIdChanged);
  setStringProperty(schoolName_, profileTextOr(profile, "schoolName", QString()), &QLLoginManager::schoolNameChanged);
  setBoolProperty(hasPersonInfoRedPoint_, profileBool(&profile, "displayOnNickName", true, where),
                  &QLLoginManager::personInfoRedPointChanged);
  setBoolProperty(hasSchoolInfoRedPoint_, profileBool(&profile, "displayOnSchool", true, where),
                  &QLLoginManager::schoolInfoRedPointChanged);

  QLAccount::writeLoginRecord(record);
}

// ---- Nickname

void QLLoginManager::modifyNickname(const QString& nickname) {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestModifyNickname(nickname, [self, nickname](int status, const std::shared_ptr<json>&, int, int) {
    if (!self) return;
    if (status == 200) {
      QLAccount::instance()->setNickname(nickname.toStdString());
      self->setStringProperty(self->nickname_, nickname, &QLLoginManager::nicknameChanged);
      QLAccount::amendLoginRecord({{QStringLiteral("nickname"), nickname}});
    }
    emit self->modifyNicknameResponse(status);
  });
}

// ---- Avatar

void QLLoginManager::checkAvatarFile(const QString& qsFileUrl) {
  const QFileInfo info(avatarLocalPath(qsFileUrl));
  if (!info.exists()) {
    emit checkAvatarLocalResponse(tr("本地文件不存在"), false);
    return;
  }
  if (info.size() >= kAvatarMaxBytes) {
    emit checkAvatarLocalResponse(tr("本地上传文件大小不能超过5M"), false);
    return;
  }
  emit checkAvatarLocalResponse(QString(), true);
}

void QLLoginManager::modifyAvatarWithLocalFile(const QString& qsFileUrl, float fScaleRatio, float fPercentX,
                                               float fPercentY, float fWidth, float fHeight, float fWindowSize) {
  const char* where = "QLLoginManager::modifyAvatarWithLocalFile";
  // NaN compares false everywhere: refused here as well.
  if (!(fWidth > 0) || !(fHeight > 0) || !(fScaleRatio > 0) || !(fWindowSize > 0)) {
    LOGFMTE("[%s] invalid parameters!", where);
    emit modifyAvatarLocalResponse(-1);
    return;
  }
  const float s = fWindowSize / std::min(fWidth, fHeight);
  const float w = s * fWidth * fScaleRatio;
  const float h = s * fHeight * fScaleRatio;
  const float side = std::max(w, h);
  const float x = (w - fWindowSize) * fPercentX;
  const float y = (h - fWindowSize) * fPercentY;
  // The crop box stays within what an image may be (a huge zoom or frame
  // from QML is refused like bad geometry).
  constexpr float kMaxSide = 32768.f;
  if (!(side <= kMaxSide) || !(fWindowSize <= kMaxSide) || !(std::abs(x) <= kMaxSide) || !(std::abs(y) <= kMaxSide)) {
    LOGFMTE("[%s] invalid parameters!", where);
    emit modifyAvatarLocalResponse(-1);
    return;
  }

  const QString path = avatarLocalPath(qsFileUrl);
  QImageReader reader(path);
  reader.setAutoTransform(false);
  // A picture whose pixels alone would take more than 256 MiB is not read.
  const QSize size = reader.size();
  if (size.isValid() && qint64(size.width()) * size.height() > kAvatarMaxPixels) {
    LOGFMTE("[%s] the picture is too large: %dx%d", where, size.width(), size.height());
    emit modifyAvatarLocalResponse(-1);
    return;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    LOGFMTE("[%s] cannot read the picture: %s", where, reader.errorString().toUtf8().constData());
    emit modifyAvatarLocalResponse(-1);
    return;
  }
  const int box = static_cast<int>(side);
  image = image.scaled(box, box, Qt::KeepAspectRatio, Qt::FastTransformation);
  const int win = static_cast<int>(fWindowSize);
  const QImage crop = image.copy(static_cast<int>(x), static_cast<int>(y), win, win);

  const QString suffix = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toUpper();
  QByteArray encoded;
  {
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, suffix.toLatin1());
    if (crop.isNull() || !writer.write(crop)) {
      LOGFMTE("[%s] cannot encode the picture as %s: %s", where, suffix.toUtf8().constData(),
              writer.errorString().toUtf8().constData());
      emit modifyAvatarLocalResponse(-1);
      return;
    }
  }

  QLHttpApi::Parts parts;
  parts.push_back(std::make_shared<QLHttpPart>(QStringLiteral("file"), encoded, QStringLiteral("filename"),
                                               QStringLiteral("image/jpeg")));
  QPointer<QLLoginManager> self(this);
  httpApi_->requestUploadPortrait(parts, [self](int status, const std::shared_ptr<json>&, int, int) {
    if (!self) return;
    if (status == 200) self->refreshUserProfile();
    emit self->modifyAvatarLocalResponse(status);
  });
}

void QLLoginManager::handleQRCodeUploadAvatar(const QString& avatarUrl) {
  setStringProperty(avatarUrl_, avatarUrl, &QLLoginManager::avatarUrlChanged);
  QLAccount::amendLoginRecord({{QStringLiteral("url"), avatarUrl}});
}

// ---- Red points and school

void QLLoginManager::requestDisplayRedPoint() {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestDisplayRedPoint([self](int, const std::shared_ptr<json>& data, int, int, const QVariantMap&) {
    if (!self) return;
    const char* where = "QLLoginManager::requestDisplayRedPoint";
    const bool nick = profileBool(data.get(), "displayOnNickName", false, where);
    const bool school = profileBool(data.get(), "displayOnSchool", false, where);
    LOGFMTD("[%s] displayRedPoint -displayOnNickName:%d,displayOnSchool:%d", where, nick ? 1 : 0, school ? 1 : 0);
    self->setBoolProperty(self->hasPersonInfoRedPoint_, nick, &QLLoginManager::personInfoRedPointChanged);
    self->setBoolProperty(self->hasSchoolInfoRedPoint_, school, &QLLoginManager::schoolInfoRedPointChanged);
  });
}

void QLLoginManager::requestUnbindSchool() {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestUnbindSchool([self](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
    if (!self) return;
    if (status == 200) {
      self->setStringProperty(self->schoolName_, QString(), &QLLoginManager::schoolNameChanged);
      LOGFMTD("[%s] unbind school succeed!", "QLLoginManager::requestUnbindSchool");
    }
    emit self->unbindSchoolResponse(status);
  });
}

// ---- Log upload helpers

void QLLoginManager::autoSubmitLogWithClose() {
  if (shell_.uploadLoginLog) shell_.uploadLoginLog();
}

void QLLoginManager::resetUploadCountTime() { QLBackendTimeTaskMgr::instance()->resetTicks(); }
