#include "qorclass/utils/QLLinkLog.h"

#include <QStringList>
#include <QUrlQuery>

namespace QLLinkLog {

QString reportable(const QString& link) {
  // A whole link keeps its address; only its query is filtered.
  const int q = link.indexOf(QLatin1Char('?'));
  const QString query = q < 0 ? link : link.mid(q + 1);
  const QString address = q < 0 ? QString() : link.left(q + 1);
  // Fields that tell which kind of link and class it is, never who or how
  // it signs in.
  static const QStringList kAllowed = {QStringLiteral("qlcTypeCode"), QStringLiteral("classroomNum"),
                                       QStringLiteral("role")};
  QStringList out;
  for (const QString& part : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const int eq = part.indexOf(QLatin1Char('='));
    const QString rawKey = eq < 0 ? part : part.left(eq);
    // Compared as the server reads it: percent-decoded, "+" as a blank.
    const QString key = QUrlQuery(rawKey + QStringLiteral("=")).queryItems(QUrl::FullyDecoded).value(0).first;
    const QString value = eq < 0 ? QString() : part.mid(eq + 1);
    const bool plainValue = !value.contains(QLatin1Char('%')) && value.size() <= 64;
    if (kAllowed.contains(key) && rawKey == key && plainValue) {
      out << part;
    } else {
      // The name only when it reads plainly; anything else is not echoed.
      const bool plainKey = rawKey == key && !key.isEmpty() && key.size() <= 32;
      out << (plainKey ? key : QStringLiteral("?")) + QStringLiteral("=***");
    }
  }
  return address + out.join(QLatin1Char('&'));
}

}  // namespace QLLinkLog
