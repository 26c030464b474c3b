#include "qorboardkits/wbdatatransformer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstring>

#include "qorbasekits/utils/QLJsonText.h"
#include "qorboardkits/buffermgr.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/core/zrmwhiteboardelement.h"

namespace {

const char kJsonExt[] = ".QorJson";
const char kXmlExt[] = ".QorDoc";

// Tag names of the XML form and their codes; "Length" is known but unused.
enum TagCode {
  TagUnknown = 0,
  TagType = 1,
  TagColor = 2,
  TagSize = 3,
  TagPattern = 4,
  TagRect = 5,
  TagX = 6,
  TagY = 7,
  TagW = 8,
  TagH = 9,
  TagOffset = 10,
  TagData = 11,
  TagLength = 12,
};

// Built at library load, read-only afterwards (any thread).
const QMap<QString, int> tagCodeMap = {
    {QStringLiteral("Type"), TagType},     {QStringLiteral("Color"), TagColor},
    {QStringLiteral("Size"), TagSize},     {QStringLiteral("Pattern"), TagPattern},
    {QStringLiteral("Rect"), TagRect},     {QStringLiteral("X"), TagX},
    {QStringLiteral("Y"), TagY},           {QStringLiteral("W"), TagW},
    {QStringLiteral("H"), TagH},           {QStringLiteral("Offset"), TagOffset},
    {QStringLiteral("Data"), TagData},     {QStringLiteral("Length"), TagLength},
};

int tagCode(const QXmlStreamReader& reader) { return tagCodeMap.value(reader.name().toString(), TagUnknown); }

// The digest as stored in "MD5": its bytes before the first zero byte, read
// as UTF-8.
QString digestText(const QByteArray& digest) {
  return QString::fromUtf8(digest.constData(), static_cast<int>(qstrnlen(digest.constData(), digest.size())));
}

QByteArray jsonDigest(const QJsonObject& whiteboard) {
  return QCryptographicHash::hash(QJsonDocument(whiteboard).toJson(), QCryptographicHash::Md5);
}

// Missing, fractional or non-number values read as 0.
int32_t jsonInt(const QJsonObject& object, const char* key) { return object.value(QLatin1String(key)).toInt(0); }

int32_t textInt(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  return ok ? v : 0;
}

bool writeAll(QFile& file, const QByteArray& bytes) {
  return file.write(bytes) == bytes.size() && file.flush();
}

// The reader ran out of input or met malformed text.
bool failed(const QXmlStreamReader& reader) {
  return reader.hasError() || reader.tokenType() == QXmlStreamReader::Invalid;
}

}  // namespace

WbDataTransformer::WbDataTransformer(const QString& baseDir) : baseDir_(baseDir) {}

// ---------------------------------------------------------------------------
// File choice

WbDataTransformer::ErrorFlag WbDataTransformer::choose(QString& path, const char* extension, Format& format) const {
  format = Format::None;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Only the file name's dot counts: "<dir>/my.files/lesson" has none.
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  int dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot <= slash) dot = -1;

  if (extension) {
    if (std::strcmp(extension, kJsonExt) == 0) {
      format = Format::Json;
    } else if (std::strcmp(extension, kXmlExt) == 0) {
      format = Format::Xml;
    } else {
      return UnsupportedFile;
    }
    if (dot >= 0) path.truncate(dot);
    path += QLatin1String(extension);
    if (!QFileInfo::exists(path)) {
      format = Format::None;
      return UnsupportedFile;
    }
    return Succeeded;
  }

  if (dot < 0) {
    const QString json = path + QLatin1String(kJsonExt);
    const QString xml = path + QLatin1String(kXmlExt);
    if (QFileInfo::exists(json)) {
      path = json;
      format = Format::Json;
    } else if (QFileInfo::exists(xml)) {
      path = xml;
      format = Format::Xml;
    } else {
      return UnsupportedFile;
    }
    return Succeeded;
  }

  const QStringRef suffix = path.midRef(dot);
  if (suffix == QLatin1String(kJsonExt)) {
    format = Format::Json;
  } else if (suffix == QLatin1String(kXmlExt)) {
    format = Format::Xml;
  } else {
    return UnsupportedFile;
  }
  return Succeeded;
}

WbDataTransformer::ErrorFlag WbDataTransformer::saveDataToFile(std::shared_ptr<ZRMWhiteboard> board, QString path,
                                                               const char* extension) const {
  Format format;
  const ErrorFlag chosen = choose(path, extension, format);
  if (chosen != Succeeded) return chosen;
  if (!board) return EmptyData;
  return format == Format::Json ? saveDataToJsonFile(board, path) : saveDataToXmlFile(board, path);
}

WbDataTransformer::ErrorFlag WbDataTransformer::loadDataFromFile(QString path, std::shared_ptr<ZRMWhiteboard> board,
                                                                 const char* extension) const {
  Format format;
  const ErrorFlag chosen = choose(path, extension, format);
  if (chosen != Succeeded) return chosen;
  if (!board) return EmptyData;
  return format == Format::Json ? loadDataFromJsonFile(board, path) : loadDataFromXmlFile(board, path);
}

// ---------------------------------------------------------------------------
// Element bytes

QByteArray WbDataTransformer::elementBytes(const ZRMWhiteboardElement& el) const {
  if (el.type == ElementImage) {
    QFile file(BufferMgr::imgBufferPath(baseDir_, &el));
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
  }
  return QByteArray(reinterpret_cast<const char*>(el.data.data()), static_cast<int>(el.data.size()));
}

void WbDataTransformer::finishLoadedElement(ZRMWhiteboardElement* el, const QByteArray& bytes) const {
  int32_t type;
  {
    auto l = el->lock();
    type = el->type;
    if (type != ElementImage && !bytes.isEmpty()) {
      el->data.assign(reinterpret_cast<const uint8_t*>(bytes.constData()),
                      reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
    }
  }
  // A picture counts as buffered only once its file was written (into the
  // store's folder, made when missing).
  bool stored = false;
  if (type == ElementImage && !bytes.isEmpty()) {
    BufferMgr::bufferDir(baseDir_);
    stored = BufferMgr::saveImgBufferWithTransData(baseDir_, el, bytes);
  }
  auto l = el->lock();
  if (stored) el->hasImgBuffer = true;
  el->status = StatusNormal;
}

// ---------------------------------------------------------------------------
// JSON

void WbDataTransformer::writeRectValues(QJsonObject& object, const ZRMWhiteboardElement& el) const {
  QJsonObject rect;
  rect.insert(QStringLiteral("X"), el.rx);
  rect.insert(QStringLiteral("Y"), el.ry);
  rect.insert(QStringLiteral("W"), el.rw);
  rect.insert(QStringLiteral("H"), el.rh);
  object.insert(QStringLiteral("Rect"), rect);
}

void WbDataTransformer::writeOffsetValues(QJsonObject& object, const ZRMWhiteboardElement& el) const {
  QJsonObject offset;
  offset.insert(QStringLiteral("X"), el.ox);
  offset.insert(QStringLiteral("Y"), el.oy);
  object.insert(QStringLiteral("Offset"), offset);
}

void WbDataTransformer::writeDataValue(QJsonObject& object, const ZRMWhiteboardElement& el) const {
  object.insert(QStringLiteral("Data"), QString::fromLatin1(elementBytes(el).toBase64()));
}

void WbDataTransformer::writeElementValues(QJsonObject& object, const ZRMWhiteboardElement& el) const {
  object.insert(QStringLiteral("Type"), el.type);
  object.insert(QStringLiteral("Color"), static_cast<int32_t>(el.color));
  object.insert(QStringLiteral("Size"), el.size);
  object.insert(QStringLiteral("Pattern"), el.pattern);
  writeRectValues(object, el);
  writeOffsetValues(object, el);
  writeDataValue(object, el);
}

void WbDataTransformer::writeWbValues(QJsonArray& elements, const ZRMWhiteboardElement& el) const {
  QJsonObject object;
  writeElementValues(object, el);
  elements.append(object);
}

void WbDataTransformer::writeMd5Value(QJsonObject& root, const QByteArray& digest) const {
  root.insert(QStringLiteral("MD5"), digestText(digest));
}

WbDataTransformer::ErrorFlag WbDataTransformer::saveDataToJsonFile(const std::shared_ptr<ZRMWhiteboard>& board,
                                                                   const QString& path) const {
  const ZRMWhiteboardElementList list = board->totalElements();
  if (list.empty()) return EmptyData;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return OpenFileFailed;

  QJsonArray elements;
  for (const auto& e : list) {
    if (!e) continue;
    const ZRMWhiteboardElement el = e->snapshot();
    if (el.status != StatusNormal) continue;
    writeWbValues(elements, el);
  }
  QJsonObject whiteboard;
  whiteboard.insert(QStringLiteral("Element"), elements);
  QJsonObject root;
  root.insert(QStringLiteral("Whiteboard"), whiteboard);
  writeMd5Value(root, jsonDigest(whiteboard));
  return writeAll(file, QJsonDocument(root).toJson()) ? Succeeded : OpenFileFailed;
}

WbDataTransformer::ErrorFlag WbDataTransformer::loadDataFromJsonFile(const std::shared_ptr<ZRMWhiteboard>& board,
                                                                     const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return OpenFileFailed;
  // A key written twice is refused like any broken file.
  const QJsonObject root = qljson::parseDocument(file.readAll()).object();
  file.close();
  if (root.isEmpty()) return EmptyData;

  const QJsonObject whiteboard = root.value(QStringLiteral("Whiteboard")).toObject();
  const QJsonValue md5 = root.value(QStringLiteral("MD5"));
  if (whiteboard.isEmpty() || md5.isNull()) return VerifyFailed;
  if (md5.toString() != digestText(jsonDigest(whiteboard))) return VerifyFailed;

  const QJsonArray elements = whiteboard.value(QStringLiteral("Element")).toArray();
  if (elements.isEmpty()) return EmptyData;

  for (const QJsonValue& entry : elements) {
    const QJsonObject object = entry.toObject();
    if (object.isEmpty()) continue;
    const ZRMWhiteboardElementPtr el = board->addElement();
    if (!el) continue;
    {
      auto l = el->lock();
      el->type = jsonInt(object, "Type");
      el->color = static_cast<uint32_t>(jsonInt(object, "Color"));
      el->size = jsonInt(object, "Size");
      el->pattern = jsonInt(object, "Pattern");
      const QJsonObject rect = object.value(QStringLiteral("Rect")).toObject();
      if (!rect.isEmpty()) {
        el->rx = jsonInt(rect, "X");
        el->ry = jsonInt(rect, "Y");
        el->rw = jsonInt(rect, "W");
        el->rh = jsonInt(rect, "H");
      }
      const QJsonObject offset = object.value(QStringLiteral("Offset")).toObject();
      if (!offset.isEmpty()) {
        el->ox = jsonInt(offset, "X");
        el->oy = jsonInt(offset, "Y");
      }
    }
    // Characters outside the base64 alphabet are skipped.
    const QByteArray bytes = QByteArray::fromBase64(object.value(QStringLiteral("Data")).toString().toUtf8());
    finishLoadedElement(el.get(), bytes);
  }
  return Succeeded;
}

// ---------------------------------------------------------------------------
// XML

void WbDataTransformer::writeBasicInfo(QXmlStreamWriter& writer, const ZRMWhiteboardElement& el) const {
  writer.writeTextElement(QStringLiteral("Type"), QString::number(el.type));
  writer.writeTextElement(QStringLiteral("Color"), QString::number(static_cast<int32_t>(el.color)));
  writer.writeTextElement(QStringLiteral("Size"), QString::number(el.size));
  writer.writeTextElement(QStringLiteral("Pattern"), QString::number(el.pattern));
}

void WbDataTransformer::writeRectInfo(QXmlStreamWriter& writer, const ZRMWhiteboardElement& el) const {
  writer.writeStartElement(QStringLiteral("Rect"));
  writer.writeTextElement(QStringLiteral("X"), QString::number(el.rx));
  writer.writeTextElement(QStringLiteral("Y"), QString::number(el.ry));
  writer.writeTextElement(QStringLiteral("W"), QString::number(el.rw));
  writer.writeTextElement(QStringLiteral("H"), QString::number(el.rh));
  writer.writeEndElement();
}

void WbDataTransformer::writeOffsetInfo(QXmlStreamWriter& writer, const ZRMWhiteboardElement& el) const {
  writer.writeStartElement(QStringLiteral("Offset"));
  writer.writeTextElement(QStringLiteral("X"), QString::number(el.ox));
  writer.writeTextElement(QStringLiteral("Y"), QString::number(el.oy));
  writer.writeEndElement();
}

void WbDataTransformer::writeDataInfo(QXmlStreamWriter& writer, const ZRMWhiteboardElement& el) const {
  writer.writeTextElement(QStringLiteral("Data"), QString::fromLatin1(elementBytes(el).toBase64()));
}

WbDataTransformer::ErrorFlag WbDataTransformer::saveDataToXmlFile(const std::shared_ptr<ZRMWhiteboard>& board,
                                                                  const QString& path) const {
  const ZRMWhiteboardElementList list = board->totalElements();
  if (list.empty()) return EmptyData;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return OpenFileFailed;

  QByteArray xml;
  QXmlStreamWriter writer(&xml);
  writer.setCodec("utf-8");
  writer.setAutoFormatting(false);
  writer.writeStartDocument();
  writer.writeStartElement(QStringLiteral("Whiteboard"));
  for (const auto& e : list) {
    if (!e) continue;
    const ZRMWhiteboardElement el = e->snapshot();
    if (el.status != StatusNormal) continue;
    writer.writeStartElement(QStringLiteral("Element"));
    writeBasicInfo(writer, el);
    writeRectInfo(writer, el);
    writeOffsetInfo(writer, el);
    writeDataInfo(writer, el);
    writer.writeEndElement();
  }
  writer.writeEndElement();
  writer.writeEndDocument();

  const QByteArray digest = QCryptographicHash::hash(xml, QCryptographicHash::Md5);
  return writeAll(file, (digest + xml).toBase64()) ? Succeeded : OpenFileFailed;
}

bool WbDataTransformer::seekForCharacters(QXmlStreamReader& reader, int& depth) const {
  depth = 0;
  if (reader.isEndElement()) return false;
  while (!reader.isCharacters()) {
    reader.readNext();
    if (failed(reader) || reader.atEnd()) return false;
    if (reader.isStartElement()) {
      ++depth;
    } else if (reader.isEndElement()) {
      if (depth == 0) return false;
      --depth;
    }
  }
  return true;
}

bool WbDataTransformer::reachToTagEnd(QXmlStreamReader& reader, int depth) const {
  if (reader.isEndElement()) return true;
  for (;;) {
    reader.readNext();
    if (failed(reader) || reader.atEnd()) return false;
    if (reader.isStartElement()) {
      ++depth;
    } else if (reader.isEndElement()) {
      if (depth == 0) return true;
      --depth;
    }
  }
}

namespace {

// The next child start element of the current element: true with the reader
// on it; false at the parent's end tag (ok) or when the input fails (!ok).
bool nextChild(QXmlStreamReader& reader, bool& ok) {
  for (;;) {
    reader.readNext();
    if (failed(reader) || reader.atEnd()) {
      ok = false;
      return false;
    }
    if (reader.isStartElement()) return true;
    if (reader.isEndElement()) {
      ok = true;
      return false;
    }
  }
}

}  // namespace

bool WbDataTransformer::childText(QXmlStreamReader& reader, QString& text, bool& hasText) const {
  hasText = false;
  // Text inside nested elements is taken too; the walk to the child's end
  // tag then starts at the depth where it was found.
  int depth = 0;
  if (seekForCharacters(reader, depth)) {
    text = reader.text().toString();
    hasText = true;
  } else if (failed(reader) || reader.atEnd()) {
    return false;
  }
  return reachToTagEnd(reader, depth);
}

bool WbDataTransformer::readIntFields(QXmlStreamReader& reader, ZRMWhiteboardElement& el,
                                      std::initializer_list<IntField> fields) const {
  bool ok = true;
  while (nextChild(reader, ok)) {
    const int code = tagCode(reader);
    const IntField* field = nullptr;
    for (const IntField& f : fields)
      if (f.tag == code) field = &f;
    if (field) {
      QString text;
      bool hasText;
      if (!childText(reader, text, hasText))
        return false;
      if (!hasText) continue;
      const int32_t v = textInt(text);
      auto l = el.lock();
      el.*(field->member) = v;
    } else if (!reachToTagEnd(reader, 0)) {
      return false;
    }
  }
  return ok;
}

bool WbDataTransformer::readRectInfo(QXmlStreamReader& reader, ZRMWhiteboardElement& el) const {
  return readIntFields(reader, el,
                       {{TagX, &ZRMWhiteboardElement::rx},
                        {TagY, &ZRMWhiteboardElement::ry},
                        {TagW, &ZRMWhiteboardElement::rw},
                        {TagH, &ZRMWhiteboardElement::rh}});
}

bool WbDataTransformer::readOffsetInfo(QXmlStreamReader& reader, ZRMWhiteboardElement& el) const {
  return readIntFields(reader, el, {{TagX, &ZRMWhiteboardElement::ox}, {TagY, &ZRMWhiteboardElement::oy}});
}

WbDataTransformer::ErrorFlag WbDataTransformer::loadDataFromXmlFile(const std::shared_ptr<ZRMWhiteboard>& board,
                                                                    const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return OpenFileFailed;
  const QByteArray decoded = QByteArray::fromBase64(file.readAll());
  file.close();
  if (decoded.size() < 16) return VerifyFailed;
  const QByteArray xml = decoded.mid(16);
  if (QCryptographicHash::hash(xml, QCryptographicHash::Md5) != decoded.left(16)) return VerifyFailed;

  QXmlStreamReader reader(xml);
  // One element: its children in any order; false when the input failed.
  auto readElement = [&](ZRMWhiteboardElement* el) -> bool {
    QByteArray bytes;
    bool ok = true;
    while (nextChild(reader, ok)) {
      const int code = tagCode(reader);
      bool good = true;
      if (code == TagRect) {
        good = readRectInfo(reader, *el) && reachToTagEnd(reader, 0);
      } else if (code == TagOffset) {
        good = readOffsetInfo(reader, *el) && reachToTagEnd(reader, 0);
      } else if (code >= TagType && code <= TagPattern) {
        QString text;
        bool hasText;
        good = childText(reader, text, hasText);
        if (good && hasText) {
          const int32_t v = textInt(text);
          auto l = el->lock();
          if (code == TagType) el->type = v;
          if (code == TagColor) el->color = static_cast<uint32_t>(v);
          if (code == TagSize) el->size = v;
          if (code == TagPattern) el->pattern = v;
        }
      } else if (code == TagData) {
        QString text;
        bool hasText;
        good = childText(reader, text, hasText);
        if (good && hasText) bytes = QByteArray::fromBase64(text.toUtf8());
      } else {
        good = reachToTagEnd(reader, 0);
      }
      if (!good) return false;
    }
    if (!ok) return false;
    finishLoadedElement(el, bytes);
    return true;
  };

  // The root's children: "Element"s are read, anything else passed over.
  auto readWhiteboard = [&]() -> bool {
    bool ok = true;
    while (nextChild(reader, ok)) {
      if (reader.name() != QLatin1String("Element")) {
        if (!reachToTagEnd(reader, 0)) return false;
        continue;
      }
      const ZRMWhiteboardElementPtr el = board->addElement();
      if (!el) return false;
      if (!readElement(el.get())) {
        // A half-read element is not kept.
        board->delElement(el);
        return false;
      }
    }
    return ok;
  };

  bool good = true;
  while (good && !reader.atEnd()) {
    reader.readNext();
    if (failed(reader)) {
      good = false;
      break;
    }
    if (!reader.isStartDocument()) continue;
    // Top-level elements: "Whiteboard" is read, others passed over.
    for (;;) {
      reader.readNext();
      if (reader.isEndDocument()) break;
      if (failed(reader) || reader.atEnd()) {
        good = false;
        break;
      }
      if (!reader.isStartElement()) continue;
      const bool read = reader.name() == QLatin1String("Whiteboard") ? readWhiteboard() : reachToTagEnd(reader, 0);
      if (!read) {
        good = false;
        break;
      }
    }
  }
  // The digest matched but the XML is not well formed: what was read before
  // the fault stays on the board.
  return good ? Succeeded : VerifyFailed;
}
