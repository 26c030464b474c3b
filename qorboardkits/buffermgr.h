#pragma once
// What a board keeps on local disk under a base folder B:
//   B/temp/<uid>_<eid>_<ts>.<jpg|webp>   picture of an image element
//   B/temp/WbID-<board id>/              one folder per board
//   B/temp/WbID-<board id>/<page>        page files
// Pictures with alpha are stored as WebP, others as JPEG; the element's
// hasAlpha flag records which. No state, no lock: a caller does not save and
// look up one element's picture on two threads at once.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

#include "qorboardkits/QorBoardKitsGlobal.h"

class ZRMWhiteboardElement;

class QORBOARDKITS_EXPORT BufferMgr {
 public:
  // Largest received picture decoded: a side and the whole area, in pixels.
  static constexpr int kMaxSide = 16384;
  static constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;

  // B/temp, created (with parents) when missing.
  static QString bufferDir(const QString& base);
  // B/temp/WbID-<id>, created (with parents) when missing.
  static QString wbBufferDir(const QString& base, int boardId);
  // B/temp/WbID-<id>/<page>; creates nothing.
  static QString pageBufferPath(const QString& base, int boardId, int page);
  // "<uid>_<eid>_<ts>.<webp|jpg>" (by hasAlpha).
  static QString imgBufferName(const ZRMWhiteboardElement* el);
  // B/temp/<name>; creates nothing.
  static QString imgBufferPath(const QString& base, const ZRMWhiteboardElement* el);
  // The existing picture file of an image element, trying the other
  // extension too (hasAlpha is left inverted after that try); "" when none
  // or for other types.
  static QString detectImgBufferPath(const QString& base, ZRMWhiteboardElement* el);
  // WebP (quality 75) with alpha, else JPEG (quality 60), whatever the
  // path's extension.
  static void saveImgAsBuffer(const QImage& image, const QString& path);
  static void saveImgBufferWithOriginData(const QString& base, ZRMWhiteboardElement* el, const QImage& image);
  // Received bytes: decoded (JPEG, PNG or WebP within the size limits) and
  // written again by their alpha at the writer's default quality. Bytes that
  // are refused write nothing. True when a file was written.
  static bool saveImgBufferWithTransData(const QString& base, ZRMWhiteboardElement* el, const QByteArray& bytes);
  static bool saveImgBufferWithTransData(const QString& base, ZRMWhiteboardElement* el,
                                         const std::vector<char>& bytes);
  static bool saveImgBufferWithTransData(const QString& base, ZRMWhiteboardElement* el, const char* data,
                                         unsigned int length);
  // Decodes received picture bytes within the limits above; a null image
  // for anything else.
  static QImage decodeReceived(const QByteArray& bytes);
  static void clearSpecificWbBuffer(const QString& dir);
  static void clearSpecificWbBuffer(const QString& base, int boardId);
  // Removes every WbID-* folder (any case) under B/temp; files stay.
  static void clearWbPagesBuffer(const QString& base);

 private:
  static QString bufferDirPrivate(const QString& base);
  static QString wbBufferDirPrivate(const QString& base, int boardId);
};
