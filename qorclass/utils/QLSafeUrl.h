#pragma once
// Addresses that come from a server or from QML are opened in the system's
// browser only when they parse strictly as https with a host (http and
// mailto where a page needs them); anything else is refused and logged.
#include <QString>

namespace QLSafeUrl {

bool isOpenable(const QString& url, bool allowHttpAndMail = false);
// Opens an accepted address with the desktop's handler; false when refused.
bool openExternal(const QString& url, bool allowHttpAndMail = false);

}  // namespace QLSafeUrl
