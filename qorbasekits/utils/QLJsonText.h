#pragma once
// Reading JSON files with Qt's parser. Qt 5.15's QJsonDocument::fromJson
// loses memory when a key repeats with an object or array value, and a file
// with a repeated key is not one this client wrote: such text is refused
// before Qt sees it.
#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include "qorbasekits/QorBaseKitsGlobal.h"

namespace qljson {

// True when some object of text holds one key twice (keys compared after
// their escapes are read); key gets the first such key. Text that is not JSON
// is read up to where it breaks off: past that, the parser reports it.
QORBASEKITS_EXPORT bool hasRepeatedKey(const QByteArray& text, QString* key = nullptr);

// QJsonDocument::fromJson, but a document with a repeated key, or one the
// strict JSON reader refuses (raw control characters in a string, lone
// surrogate escapes: text that no writer of ours makes), is a null document
// with error set (IllegalValue, at offset 0).
QORBASEKITS_EXPORT QJsonDocument parseDocument(const QByteArray& text, QJsonParseError* error = nullptr);

}  // namespace qljson
