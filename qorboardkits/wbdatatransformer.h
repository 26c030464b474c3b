#pragma once
// Saves a board's elements to a board file and loads such a file into a
// board. The file name's extension picks the format:
//
//   ".QorJson"  UTF-8 JSON in Qt's indented layout:
//                 { "MD5": <digest text>, "Whiteboard": { "Element": [ ... ] } }
//               The digest is MD5 over QJsonDocument(<"Whiteboard" object>)
//               .toJson(), so it survives a file whose whitespace was changed.
//               Its text is the digest's bytes up to the first zero byte,
//               decoded as UTF-8 (invalid bytes become U+FFFD).
//   ".QorDoc"   one base64 line of: 16 bytes MD5 of X | X, where X is the
//               XML text <Whiteboard><Element><Type/><Color/><Size/>
//               <Pattern/><Rect><X/><Y/><W/><H/></Rect><Offset><X/><Y/>
//               </Offset><Data/></Element>...</Whiteboard>.
//
// Per element: type, colour (ARGB as a signed int32), size, pattern, rect
// and offset (1/100000 of W) and "Data": base64 of the picture file for
// pictures, of the element's data bytes (float32 pairs, UTF-8 text) for the
// rest. Only finished elements (status 1) are written; loaded elements join
// the board as the local user's new elements. Pictures are read from and
// written to the picture store under the base folder (BufferMgr).
//
// Every failure is a returned ErrorFlag; nothing throws or logs.
#include <QString>

#include <initializer_list>
#include <memory>

#include "qorboardkits/QorBoardKitsGlobal.h"

class QJsonArray;
class QJsonObject;
class QXmlStreamReader;
class QXmlStreamWriter;
class ZRMWhiteboard;
class ZRMWhiteboardElement;

class QORBOARDKITS_EXPORT WbDataTransformer {
 public:
  enum ErrorFlag {
    Succeeded = 1,
    OpenFileFailed = 2,
    // Digest mismatch, no usable "Whiteboard" object or a null "MD5"; also a
    // ".QorDoc" whose verified XML is not well formed.
    VerifyFailed = 3,
    // Nothing to save, or a JSON file without elements.
    EmptyData = 4,
    // Unknown extension, or no existing file for a name without one.
    UnsupportedFile = 5,
  };

  explicit WbDataTransformer(const QString& baseDir);

  // extension: null (follow the path's extension) or ".QorJson" / ".QorDoc".
  ErrorFlag saveDataToFile(std::shared_ptr<ZRMWhiteboard> board, QString path, const char* extension) const;
  ErrorFlag loadDataFromFile(QString path, std::shared_ptr<ZRMWhiteboard> board, const char* extension) const;

 private:
  enum class Format { None, Json, Xml };
  // The final file name and its format, or the error (Algorithms of the
  // file choice: backslashes, the file name's extension, existing files).
  ErrorFlag choose(QString& path, const char* extension, Format& format) const;

  ErrorFlag saveDataToJsonFile(const std::shared_ptr<ZRMWhiteboard>& board, const QString& path) const;
  ErrorFlag saveDataToXmlFile(const std::shared_ptr<ZRMWhiteboard>& board, const QString& path) const;
  ErrorFlag loadDataFromJsonFile(const std::shared_ptr<ZRMWhiteboard>& board, const QString& path) const;
  ErrorFlag loadDataFromXmlFile(const std::shared_ptr<ZRMWhiteboard>& board, const QString& path) const;

  // JSON writers.
  void writeWbValues(QJsonArray& elements, const ZRMWhiteboardElement& el) const;
  void writeElementValues(QJsonObject& object, const ZRMWhiteboardElement& el) const;
  void writeRectValues(QJsonObject& object, const ZRMWhiteboardElement& el) const;
  void writeOffsetValues(QJsonObject& object, const ZRMWhiteboardElement& el) const;
  void writeDataValue(QJsonObject& object, const ZRMWhiteboardElement& el) const;
  void writeMd5Value(QJsonObject& root, const QByteArray& digest) const;
  // XML writers.
  void writeBasicInfo(QXmlStreamWriter& writer, const ZRMWhiteboardElement& el) const;
  void writeRectInfo(QXmlStreamWriter& writer, const ZRMWhiteboardElement& el) const;
  void writeOffsetInfo(QXmlStreamWriter& writer, const ZRMWhiteboardElement& el) const;
  void writeDataInfo(QXmlStreamWriter& writer, const ZRMWhiteboardElement& el) const;
  // XML readers; false once the reader failed or ran out of input.
  bool readRectInfo(QXmlStreamReader& reader, ZRMWhiteboardElement& el) const;
  bool readOffsetInfo(QXmlStreamReader& reader, ZRMWhiteboardElement& el) const;
  // Reads the element's integer children named in `fields`; others are skipped.
  struct IntField {
    int tag;
    int32_t ZRMWhiteboardElement::*member;
  };
  bool readIntFields(QXmlStreamReader& reader, ZRMWhiteboardElement& el, std::initializer_list<IntField> fields) const;
  // Reads on to the current element's first text (depth: how many nested
  // elements it lies in); false when the element ends first (or the input
  // fails).
  bool seekForCharacters(QXmlStreamReader& reader, int& depth) const;
  // Reads on to the current element's end tag; false when the input fails.
  bool reachToTagEnd(QXmlStreamReader& reader, int depth) const;
  // The first text of the current child, if any, leaving the reader on the
  // child's end tag; false when the input fails.
  bool childText(QXmlStreamReader& reader, QString& text, bool& hasText) const;

  // The picture bytes (pictures) or data bytes (other types) of an element.
  QByteArray elementBytes(const ZRMWhiteboardElement& el) const;
  // Stores loaded bytes into a new element and marks it finished.
  void finishLoadedElement(ZRMWhiteboardElement* el, const QByteArray& bytes) const;

  QString baseDir_;
};
