#pragma once
// Text of bodies and headers for the request log lines. The logs are
// uploaded for diagnosis, so secrets never reach them: sensitive bodies are
// shown by size, masked header values by a placeholder.
#include <QByteArray>
#include <QString>

#include "qorbasekits/http/QLHttpRequest.h"

namespace QLHttpLogText {

// The body as logged (zero-terminated; binary bytes are kept as they are,
// cut at the first zero by the printf of the line).
QByteArray body(const QLHttpRequest& req, const QByteArray& data);
// A header value as logged.
QByteArray headerValue(const QLHttpRequest& req, const QString& name, const QString& value);

}  // namespace QLHttpLogText
