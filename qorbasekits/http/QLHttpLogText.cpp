#include "qorbasekits/http/QLHttpLogText.h"

QByteArray QLHttpLogText::body(const QLHttpRequest& req, const QByteArray& data) {
  if (req.sensitiveBody()) return QByteArray("<") + QByteArray::number(data.size()) + " bytes>";
  return data;
}

QByteArray QLHttpLogText::headerValue(const QLHttpRequest& req, const QString& name, const QString& value) {
  if (name.compare(QLatin1String("atoken"), Qt::CaseInsensitive) == 0 ||
      req.maskedHeaderNames().contains(name, Qt::CaseInsensitive))
    return QByteArray("***");
  return value.toUtf8();
}
