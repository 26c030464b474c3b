#include "qorclass/utils/QLSafeUrl.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/log4z/log4z.h"

bool QLSafeUrl::isOpenable(const QString& text, bool allowHttpAndMail) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return !url.host().isEmpty();
  if (!allowHttpAndMail) return false;
  if (scheme == QLatin1String("http")) return !url.host().isEmpty();
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty() && url.host().isEmpty();
  return false;
}

bool QLSafeUrl::openExternal(const QString& text, bool allowHttpAndMail) {
  if (!isOpenable(text, allowHttpAndMail)) {
    LOGFMTW("[%s] refused to open address: %.128s", "QLSafeUrl::openExternal", text.toUtf8().constData());
    return false;
  }
  return QDesktopServices::openUrl(QUrl(text, QUrl::StrictMode));
}
