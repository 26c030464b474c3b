// The courseware cache's file names, made from a courseware id and a page
// address that a peer or the server named: whatever they hold, the name is
// one plain file name inside the cache folder (no separator, no control
// character, never "." or ".."), and the same pair always gives it.
#include <QFileInfo>
#include <cstdint>
#include <cstdlib>

#include "qorclass/cache/courseware/QLCoursewareCacheManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const int cut = bytes.indexOf('\n');
  const QByteArray idBytes = cut < 0 ? bytes : bytes.left(cut);
  const QByteArray urlBytes = cut < 0 ? QByteArray() : bytes.mid(cut + 1);
  // With their lengths: a NUL is part of the text.
  const QString id = QString::fromUtf8(idBytes.constData(), idBytes.size());
  const QString url = QString::fromUtf8(urlBytes.constData(), urlBytes.size());
  const QString name = QLCoursewareCacheManager::cacheFileName(id, url);
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) std::abort();
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) std::abort();
  }
  if (name.contains(QLatin1String(".."))) std::abort();
  if (QLCoursewareCacheManager::cacheFileName(id, url) != name) std::abort();
  // One name inside the folder, whatever the folder.
  const QString folder = QStringLiteral("/cache/coursewareCache");
  if (QFileInfo(folder + QLatin1Char('/') + name).absolutePath() != folder) std::abort();
  return 0;
}
