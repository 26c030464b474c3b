#pragma once
// What of a class link may go into a log or a report: the link's fields that
// are no credential (an allow-list), each other field by its name only.
//   "qlcTypeCode=1001&userId=7&sign=abc"  ->  "qlcTypeCode=1001&userId=***&sign=***"
#include <QString>

namespace QLLinkLog {
// A query, or a whole link whose query is filtered after its "?".
QString reportable(const QString& link);
}  // namespace QLLinkLog
