#include "qorboardkits/buffermgr.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include "platform/log4z/log4z.h"
#include "qorboardkits/core/zrmwhiteboardelement.h"

namespace {

bool storeAs(const QImage& image, const QString& path, const char* format, int quality) {
  QImageWriter writer(path, format);
  writer.setQuality(quality);
  return writer.write(image);
}

}  // namespace

QString BufferMgr::bufferDirPrivate(const QString& base) {
  static const QString format = QStringLiteral("%1/temp");
  return format.arg(base);
}

QString BufferMgr::wbBufferDirPrivate(const QString& base, int boardId) {
  static const QString format = QStringLiteral("%1/WbID-%2");
  return format.arg(bufferDirPrivate(base)).arg(boardId);
}

QString BufferMgr::bufferDir(const QString& base) {
  const QString dir = bufferDirPrivate(base);
  if (!QFileInfo::exists(dir)) QDir().mkpath(dir);
  return dir;
}

QString BufferMgr::wbBufferDir(const QString& base, int boardId) {
  const QString dir = wbBufferDirPrivate(base, boardId);
  if (!QFileInfo::exists(dir)) QDir().mkpath(dir);
  return dir;
}

QString BufferMgr::pageBufferPath(const QString& base, int boardId, int page) {
  static const QString format = QStringLiteral("%1/%2");
  return format.arg(wbBufferDirPrivate(base, boardId)).arg(page);
}

QString BufferMgr::imgBufferName(const ZRMWhiteboardElement* el) {
  auto l = el->lock();
  // Separated parts: (uid 12, eid 3) and (uid 1, eid 23) stay apart.
  return QStringLiteral("%1_%2_%3.%4")
      .arg(static_cast<qlonglong>(el->uid))
      .arg(el->eid)
      .arg(static_cast<qlonglong>(el->ts))
      .arg(el->hasAlpha ? QStringLiteral("webp") : QStringLiteral("jpg"));
}

QString BufferMgr::imgBufferPath(const QString& base, const ZRMWhiteboardElement* el) {
  static const QString format = QStringLiteral("%1/%2");
  return format.arg(bufferDirPrivate(base), imgBufferName(el));
}

QString BufferMgr::detectImgBufferPath(const QString& base, ZRMWhiteboardElement* el) {
  {
    auto l = el->lock();
    if (el->type != ElementImage) return QString();
  }
  QString path = imgBufferPath(base, el);
  if (QFileInfo::exists(path)) return path;
  {
    auto l = el->lock();
    el->hasAlpha = !el->hasAlpha;
  }
  path = imgBufferPath(base, el);
  return QFileInfo::exists(path) ? path : QString();
}

void BufferMgr::saveImgAsBuffer(const QImage& image, const QString& path) {
  if (image.hasAlphaChannel()) {
    storeAs(image, path, "webp", 75);
  } else {
    storeAs(image, path, "jpg", 60);
  }
}

void BufferMgr::saveImgBufferWithOriginData(const QString& base, ZRMWhiteboardElement* el, const QImage& image) {
  {
    auto l = el->lock();
    el->hasAlpha = image.hasAlphaChannel();
  }
  saveImgAsBuffer(image, imgBufferPath(base, el));
}

QImage BufferMgr::decodeReceived(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format().toLower();
  if (format != "jpeg" && format != "jpg" && format != "png" && format != "webp") {
    LOGFMTW("wb picture of %d bytes refused: format \"%s\"", static_cast<int>(bytes.size()), format.constData());
    return QImage();
  }
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide ||
      static_cast<qint64>(size.width()) * size.height() > kMaxPixels) {
    LOGFMTW("wb picture refused: %dx%d", size.width(), size.height());
    return QImage();
  }
  QImage image;
  if (!reader.read(&image)) return QImage();
  return image;
}

bool BufferMgr::saveImgBufferWithTransData(const QString& base, ZRMWhiteboardElement* el, const QByteArray& bytes) {
  const QImage image = decodeReceived(bytes);
  {
    auto l = el->lock();
    el->hasAlpha = !image.isNull() && image.hasAlphaChannel();
  }
  if (image.isNull()) return false;
  const QString path = imgBufferPath(base, el);
  return storeAs(image, path, image.hasAlphaChannel() ? "webp" : "jpg", -1);
}

bool BufferMgr::saveImgBufferWithTransData(const QString& base, ZRMWhiteboardElement* el,
                                           const std::vector<char>& bytes) {
  return saveImgBufferWithTransData(base, el, QByteArray(bytes.data(), static_cast<int>(bytes.size())));
}

bool BufferMgr::saveImgBufferWithTransData(const QString& base, ZRMWhiteboardElement* el, const char* data,
                                           unsigned int length) {
  if (!data || length > static_cast<unsigned int>(INT32_MAX)) return false;
  return saveImgBufferWithTransData(base, el, QByteArray(data, static_cast<int>(length)));
}

void BufferMgr::clearSpecificWbBuffer(const QString& dir) { QDir(dir).removeRecursively(); }

void BufferMgr::clearSpecificWbBuffer(const QString& base, int boardId) {
  clearSpecificWbBuffer(wbBufferDir(base, boardId));
}

void BufferMgr::clearWbPagesBuffer(const QString& base) {
  const QString temp = bufferDirPrivate(base);
  QDir dir(temp);
  if (!dir.exists()) return;
  const QStringList names = dir.entryList({QStringLiteral("WbID-*")},
                                          QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
  for (const QString& name : names) QDir(dir.filePath(name)).removeRecursively();
}
