// Board files: the file choice by name, the JSON and XML forms against the
// golden files of tests/data/whiteboard (written by make_golden.py from
// values, not by this code), round trips and damaged or malformed files.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <set>

#include "qorboardkits/buffermgr.h"
#include "qorboardkits/wbdatatransformer.h"
#include "support/test_paths.h"
#include "wb_fixture.h"

namespace {

using WbFile = WbDataTransformer;
using FileBoard = std::shared_ptr<wbtest::TestBoard>;

constexpr int64_t kFileSelf = 4242;

QString fileTemp(const char* tag) { return QString::fromStdString(hxtest::makeTempDir(tag)); }
QString golden(const char* name) {
  return QString::fromStdString(hxtest::testDataDir()) + QStringLiteral("/whiteboard/") + QLatin1String(name);
}

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}
void putFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

ZRMWhiteboardElement::Bytes fileFloats(const std::vector<std::pair<float, float>>& pts) {
  ZRMWhiteboardElement::Bytes b;
  for (const auto& p : pts) wbpoints::append(b, p.first, p.second);
  return b;
}
ZRMWhiteboardElement::Bytes fileUtf8(const char* s) {
  return ZRMWhiteboardElement::Bytes(s, s + std::strlen(s));
}

struct FileElementValues {
  int32_t type;
  uint32_t color;
  int32_t size;
  int32_t pattern;
  int32_t rect[4];
  int32_t offset[2];
  ZRMWhiteboardElement::Bytes data;
};

// The elements of make_golden.py (doodle and text).
FileElementValues goldenDoodle(int32_t size = 2, int32_t pattern = 1) {
  return {1, 0xff000000u, size, pattern, {10000, 20000, 30000, 5000}, {0, 0},
          fileFloats({{0.1f, 0.2f}, {0.15f, 0.25f}, {0.3f, 0.2f}})};
}
FileElementValues goldenText() {
  return {110, 0xffff0000u, 24, 1, {5000, 60000, 40000, 8000}, {120, -340}, fileUtf8("Hello \xe6\x9d\xbf")};
}

ZRMWhiteboardElementPtr addFileElement(const FileBoard& board, const FileElementValues& v, int32_t status = 1) {
  auto e = board->addElement();
  auto l = e->lock();
  e->type = v.type;
  e->color = v.color;
  e->size = v.size;
  e->pattern = v.pattern;
  e->rx = v.rect[0];
  e->ry = v.rect[1];
  e->rw = v.rect[2];
  e->rh = v.rect[3];
  e->ox = v.offset[0];
  e->oy = v.offset[1];
  e->data = v.data;
  e->status = status;
  return e;
}

void expectFileElement(const ZRMWhiteboardElementPtr& e, const FileElementValues& v) {
  ASSERT_TRUE(e);
  const auto s = e->snapshot();
  EXPECT_EQ(s.type, v.type);
  EXPECT_EQ(s.color, v.color);
  EXPECT_EQ(s.size, v.size);
  EXPECT_EQ(s.pattern, v.pattern);
  EXPECT_EQ(s.rx, v.rect[0]);
  EXPECT_EQ(s.ry, v.rect[1]);
  EXPECT_EQ(s.rw, v.rect[2]);
  EXPECT_EQ(s.rh, v.rect[3]);
  EXPECT_EQ(s.ox, v.offset[0]);
  EXPECT_EQ(s.oy, v.offset[1]);
  EXPECT_EQ(s.data, v.data);  // bytes, so floats compare bit for bit
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.uid, kFileSelf);
}

FileBoard fileBoard() { return std::make_shared<wbtest::TestBoard>(7, kFileSelf); }

// A ".QorJson" text for a given "Whiteboard" object with its correct digest
// (the digest text: bytes before the first zero, as UTF-8).
QByteArray signedJson(const QJsonObject& whiteboard) {
  const QByteArray d = QCryptographicHash::hash(QJsonDocument(whiteboard).toJson(), QCryptographicHash::Md5);
  QJsonObject root;
  root.insert("MD5", QString::fromUtf8(d.constData(), static_cast<int>(qstrnlen(d.constData(), 16))));
  root.insert("Whiteboard", whiteboard);
  return QJsonDocument(root).toJson();
}
QJsonObject wbWith(const QJsonArray& elements) { return QJsonObject{{"Element", elements}}; }

// A ".QorDoc" text around the given XML.
QByteArray signedXml(const QByteArray& xml) {
  return (QCryptographicHash::hash(xml, QCryptographicHash::Md5) + xml).toBase64();
}

// --- file choice ----------------------------------------------------------

TEST(BoardFileChoice, NameExtensionAndExistingFilesTable) {
  struct Case {
    const char* what;
    const char* path;       // under the temp folder
    const char* extension;  // argument, or null
    const char* existing;   // made before the save ("" none)
    int result;
    const char* written;  // file holding the board afterwards ("" none)
    char format;          // 'j' JSON, 'x' XML
  };
  const Case cases[] = {
      {"json by name", "/a/lesson.QorJson", nullptr, "", 1, "/a/lesson.QorJson", 'j'},
      {"xml by name", "/a/lesson.QorDoc", nullptr, "", 1, "/a/lesson.QorDoc", 'x'},
      {"backslashes become slashes", "\\a\\lesson.QorJson", nullptr, "", 1, "/a/lesson.QorJson", 'j'},
      {"no extension, nothing there", "/a/lesson", nullptr, "", 5, "", 'j'},
      {"no extension, json there", "/a/lesson", nullptr, "/a/lesson.QorJson", 1, "/a/lesson.QorJson", 'j'},
      {"no extension, xml there", "/a/lesson", nullptr, "/a/lesson.QorDoc", 1, "/a/lesson.QorDoc", 'x'},
      {"dotted folder, nothing there", "/my.files/lesson", nullptr, "", 5, "", 'j'},
      {"dotted folder, json there", "/my.files/lesson", nullptr, "/my.files/lesson.QorJson", 1,
       "/my.files/lesson.QorJson", 'j'},
      {"dotted folder kept with an extension", "/my.files/lesson", ".QorDoc", "/my.files/lesson.QorDoc", 1,
       "/my.files/lesson.QorDoc", 'x'},
      {"extension replaces the name's", "/a/lesson.QorDoc", ".QorJson", "/a/lesson.QorJson", 1,
       "/a/lesson.QorJson", 'j'},
      {"extension argument, file missing", "/a/lesson", ".QorJson", "", 5, "", 'j'},
      {"unknown extension argument", "/a/lesson.QorJson", ".txt", "", 5, "", 'j'},
      {"other case", "/a/lesson.qorjson", nullptr, "", 5, "", 'j'},
      {"other extension", "/a/lesson.txt", nullptr, "", 5, "", 'j'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dir = fileTemp("wbfile-choice");
    QDir().mkpath(dir + "/a");
    QDir().mkpath(dir + "/my.files");
    if (*c.existing) putFile(dir + c.existing, "old");
    auto board = fileBoard();
    addFileElement(board, goldenDoodle());
    const QString path = dir + QString::fromLatin1(c.path);
    EXPECT_EQ(WbFile(dir).saveDataToFile(board, path, c.extension), c.result);
    if (*c.written) {
      const QByteArray bytes = fileBytes(dir + c.written);
      if (c.format == 'j') {
        EXPECT_TRUE(bytes.startsWith("{")) << bytes.left(20).constData();
      } else {
        EXPECT_TRUE(QByteArray::fromBase64(bytes).mid(16).startsWith("<?xml")) << bytes.left(20).constData();
      }
      // Read back through the same name.
      auto back = fileBoard();
      EXPECT_EQ(WbFile(dir).loadDataFromFile(path, back, c.extension), 1);
      EXPECT_EQ(back->totalElementsCount(), 1u);
    }
    // Nothing was cut at the folder's dot.
    EXPECT_FALSE(QFile::exists(dir + "/my.QorJson"));
    EXPECT_FALSE(QFile::exists(dir + "/my.QorDoc"));
  }
}

TEST(BoardFileChoice, LoadingAMissingNamedFileFailsToOpen) {
  const QString dir = fileTemp("wbfile-missing");
  auto board = fileBoard();
  EXPECT_EQ(WbFile(dir).loadDataFromFile(dir + "/none.QorJson", board, nullptr), WbFile::OpenFileFailed);
  EXPECT_EQ(WbFile(dir).loadDataFromFile(dir + "/none.QorDoc", board, nullptr), WbFile::OpenFileFailed);
  EXPECT_EQ(board->totalElementsCount(), 0u);
}

// --- saving what the board holds --------------------------------------------

TEST(BoardFileSave, EmptyBoardLeavesTheFileAndOnlyFinishedElementsAreWritten) {
  const QString dir = fileTemp("wbfile-empty");
  for (const char* name : {"/b.QorJson", "/b.QorDoc"}) {
    SCOPED_TRACE(name);
    putFile(dir + name, "keep me");
    EXPECT_EQ(WbFile(dir).saveDataToFile(fileBoard(), dir + name, nullptr), WbFile::EmptyData);
    EXPECT_EQ(fileBytes(dir + name), QByteArray("keep me"));

    // Selected, drawing and removed elements are not written.
    auto board = fileBoard();
    addFileElement(board, goldenDoodle(), 3);
    addFileElement(board, goldenDoodle(), 2);
    addFileElement(board, goldenText(), 4);
    ASSERT_EQ(WbFile(dir).saveDataToFile(board, dir + name, nullptr), WbFile::Succeeded);
    auto back = fileBoard();
    const auto r = WbFile(dir).loadDataFromFile(dir + name, back, nullptr);
    EXPECT_EQ(back->totalElementsCount(), 0u);
    if (QByteArray(name).endsWith("Json")) {
      EXPECT_EQ(r, WbFile::EmptyData);
      const auto root = QJsonDocument::fromJson(fileBytes(dir + name)).object();
      EXPECT_TRUE(root["Whiteboard"].toObject()["Element"].isArray());
      EXPECT_TRUE(root["Whiteboard"].toObject()["Element"].toArray().isEmpty());
    } else {
      EXPECT_EQ(r, WbFile::Succeeded);
    }
  }
}

TEST(BoardFileSave, UnwritableFileFailsToOpen) {
  const QString dir = fileTemp("wbfile-ro");
  auto board = fileBoard();
  addFileElement(board, goldenDoodle());
  EXPECT_EQ(WbFile(dir).saveDataToFile(board, dir + "/no/such/folder/x.QorJson", nullptr), WbFile::OpenFileFailed);
  EXPECT_EQ(WbFile(dir).saveDataToFile(board, dir + "/no/such/folder/x.QorDoc", nullptr), WbFile::OpenFileFailed);
}

// --- golden files ------------------------------------------------------------

TEST(BoardFileGolden, WritesTheGoldenBytes) {
  // JSON: its digest starts with a zero byte (an empty "MD5"); XML: one line.
  struct Case {
    const char* file;
    FileElementValues doodle;
  };
  const Case cases[] = {{"zero-md5.QorJson", goldenDoodle(103)}, {"lesson.QorDoc", goldenDoodle()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString dir = fileTemp("wbfile-golden");
    auto board = fileBoard();
    addFileElement(board, c.doodle);
    addFileElement(board, goldenText());
    const QString out = dir + "/out" + QString::fromLatin1(std::strchr(c.file, '.'));
    ASSERT_EQ(WbFile(dir).saveDataToFile(board, out, nullptr), WbFile::Succeeded);
    EXPECT_EQ(fileBytes(out), fileBytes(golden(c.file)));
  }
  EXPECT_TRUE(QJsonDocument::fromJson(fileBytes(golden("zero-md5.QorJson"))).object()["MD5"].toString().isEmpty());
}

TEST(BoardFileGolden, LoadsFilesOfOtherClients) {
  struct Case {
    const char* file;
    std::vector<FileElementValues> elements;  // type 100: picture checked apart
  };
  const FileElementValues picture{100, 0xff000000u, 2, 1, {20000, 30000, 16000, 16000}, {0, 0}, {}};
  const Case cases[] = {
      {"lesson.QorJson", {goldenDoodle(2, 213), goldenText(), picture}},
      {"zero-md5.QorJson", {goldenDoodle(103), goldenText()}},
      {"lesson.QorDoc", {goldenDoodle(), goldenText()}},
      {"picture.QorDoc", {picture}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString dir = fileTemp("wbfile-load");
    auto board = fileBoard();
    ASSERT_EQ(WbFile(dir).loadDataFromFile(golden(c.file), board, nullptr), WbFile::Succeeded);
    const auto list = board->totalElements();
    ASSERT_EQ(list.size(), c.elements.size());
    for (size_t i = 0; i < list.size(); ++i) {
      expectFileElement(list[i], c.elements[i]);
      if (c.elements[i].type != 100) {
        EXPECT_FALSE(list[i]->snapshot().hasImgBuffer);
        continue;
      }
      // The 8 x 8 red picture, stored again under the element's new name.
      EXPECT_TRUE(list[i]->snapshot().hasImgBuffer);
      const QImage img(BufferMgr::imgBufferPath(dir, list[i].get()));
      ASSERT_FALSE(img.isNull());
      EXPECT_EQ(img.size(), QSize(8, 8));
      const QColor px = img.pixelColor(4, 4);
      EXPECT_GT(px.red(), 180);
      EXPECT_LT(px.green(), 60);
    }
  }
}

// --- round trips -------------------------------------------------------------

TEST(BoardFileRoundTrip, BothFormatsKeepEveryStoredField) {
  const FileElementValues values[] = {
      goldenDoodle(5, 2),
      goldenText(),
      {20, 0x80123456u, 7, 3, {-100, 2, 99999, 123456}, {-5, 7}, {}},
      // Awkward floats: denormal, negative zero, a NaN pattern.
      {1, 0u, 1, 1, {0, 0, 1, 1}, {0, 0}, fileFloats({{1e-40f, -0.0f}, {std::nanf("7"), 3.4e38f}})},
  };
  for (const char* name : {"/r.QorJson", "/r.QorDoc"}) {
    SCOPED_TRACE(name);
    const QString dir = fileTemp("wbfile-trip");
    auto board = fileBoard();
    for (const auto& v : values) addFileElement(board, v);
    ASSERT_EQ(WbFile(dir).saveDataToFile(board, dir + name, nullptr), WbFile::Succeeded);
    // Loading twice adds every element twice, each with a new eid.
    auto back = fileBoard();
    ASSERT_EQ(WbFile(dir).loadDataFromFile(dir + name, back, nullptr), WbFile::Succeeded);
    ASSERT_EQ(WbFile(dir).loadDataFromFile(dir + name, back, nullptr), WbFile::Succeeded);
    const auto list = back->totalElements();
    ASSERT_EQ(list.size(), 8u);
    std::set<int32_t> eids;
    for (size_t i = 0; i < list.size(); ++i) {
      expectFileElement(list[i], values[i % 4]);
      eids.insert(list[i]->snapshot().eid);
    }
    EXPECT_EQ(eids.size(), 8u);
  }
}

TEST(BoardFileRoundTrip, PicturesTravelInsideTheFile) {
  for (const char* name : {"/p.QorJson", "/p.QorDoc"}) {
    SCOPED_TRACE(name);
    const QString dir = fileTemp("wbfile-pic");
    auto board = fileBoard();
    auto pic = addFileElement(board, {100, 0xff000000u, 2, 1, {1000, 1000, 20000, 10000}, {0, 0}, {}});
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 128));
    BufferMgr::bufferDir(dir);
    BufferMgr::saveImgBufferWithOriginData(dir, pic.get(), image);
    ASSERT_TRUE(QFile::exists(BufferMgr::imgBufferPath(dir, pic.get())));
    // A picture whose file is gone travels without bytes.
    addFileElement(board, {100, 0xff000000u, 2, 1, {0, 0, 100, 100}, {0, 0}, {}});
    // A large noisy one (a long base64 text in one value).
    auto big = addFileElement(board, {100, 0xff000000u, 2, 1, {0, 50000, 50000, 37500}, {0, 0}, {}});
    QImage noise(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
      for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, x % 256, y % 256));
    BufferMgr::saveImgBufferWithOriginData(dir, big.get(), noise);
    const qint64 bigBytes = QFileInfo(BufferMgr::imgBufferPath(dir, big.get())).size();
    ASSERT_GT(bigBytes, 100000);
    ASSERT_EQ(WbFile(dir).saveDataToFile(board, dir + name, nullptr), WbFile::Succeeded);

    const QString other = fileTemp("wbfile-pic-b");
    auto back = fileBoard();
    ASSERT_EQ(WbFile(other).loadDataFromFile(dir + name, back, nullptr), WbFile::Succeeded);
    const auto list = back->totalElements();
    ASSERT_EQ(list.size(), 3u);
    const auto first = list[0]->snapshot();
    EXPECT_TRUE(first.hasImgBuffer);
    EXPECT_TRUE(first.hasAlpha);
    const QImage img(BufferMgr::imgBufferPath(other, list[0].get()));
    ASSERT_EQ(img.size(), QSize(40, 20));
    EXPECT_NEAR(img.pixelColor(20, 10).green(), 200, 12);
    EXPECT_NEAR(img.pixelColor(20, 10).alpha(), 128, 12);
    const auto second = list[1]->snapshot();
    EXPECT_EQ(second.type, 100);
    EXPECT_FALSE(second.hasImgBuffer);
    EXPECT_TRUE(list[2]->snapshot().hasImgBuffer);
    const QImage bigBack(BufferMgr::imgBufferPath(other, list[2].get()));
    ASSERT_EQ(bigBack.size(), QSize(800, 600));
    // Twice JPEG-coded noise: compare a block's mean green, not pixels.
    double mean = 0, want = 0;
    for (int y = 300; y < 364; ++y)
      for (int x = 400; x < 464; ++x) {
        mean += bigBack.pixelColor(x, y).green();
        want += noise.pixelColor(x, y).green();
      }
    EXPECT_NEAR(mean / 4096, want / 4096, 6);
  }
}

// --- damaged and malformed files ----------------------------------------------

TEST(BoardFileDamage, JsonTable) {
  const QByteArray good = fileBytes(golden("zero-md5.QorJson"));
  ASSERT_FALSE(good.isEmpty());
  const QJsonObject goodWb = QJsonDocument::fromJson(good).object()["Whiteboard"].toObject();
  QByteArray reformatted = QJsonDocument::fromJson(good).toJson(QJsonDocument::Compact);
  reformatted.replace(",", " ,\n\t");
  QByteArray changed = good;
  changed.replace("\"Size\": 103", "\"Size\": 104");
  QByteArray nullMd5 = good;
  nullMd5.replace("\"MD5\": \"\"", "\"MD5\": null");
  QByteArray noMd5 = good;
  noMd5.replace("\"MD5\": \"\",", "");  // absent reads as "", which this digest has
  QByteArray wrongMd5 = good;
  wrongMd5.replace("\"MD5\": \"\"", "\"MD5\": \"x\"");
  const QByteArray xmlAsJson = fileBytes(golden("lesson.QorDoc"));
  QByteArray keyTwice = good;
  keyTwice.insert(good.indexOf('{') + 1, "\"MD5\": {}, ");

  struct Case {
    const char* what;
    QByteArray file;
    int result;
    size_t added;
  };
  const Case cases[] = {
      {"golden", good, 1, 2},
      {"whitespace changed by hand", reformatted, 1, 2},
      {"a value changed", changed, 3, 0},
      {"null MD5", nullMd5, 3, 0},
      {"absent MD5 (digest text empty)", noMd5, 1, 2},
      {"wrong MD5", wrongMd5, 3, 0},
      {"no Whiteboard", signedJson(goodWb).replace("Whiteboard", "Whiteboarx"), 3, 0},
      {"Whiteboard not an object", "{\"MD5\": \"\", \"Whiteboard\": [1]}", 3, 0},
      {"a .QorDoc named .QorJson", xmlAsJson, 4, 0},
      {"a key written twice", keyTwice, 4, 0},
      {"array root", "[{\"MD5\": \"\"}]", 4, 0},
      {"not JSON", "\x01\x02{{{", 4, 0},
      {"empty file", "", 4, 0},
      {"no Element array", signedJson(QJsonObject{{"Other", 1}}), 4, 0},
      {"empty Element array", signedJson(wbWith({})), 4, 0},
      {"Element not an array", signedJson(QJsonObject{{"Element", 3}}), 4, 0},
      {"entries that are no objects or empty", signedJson(wbWith({1, "x", QJsonObject(), QJsonArray()})), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dir = fileTemp("wbfile-json");
    putFile(dir + "/d.QorJson", c.file);
    auto board = fileBoard();
    EXPECT_EQ(WbFile(dir).loadDataFromFile(dir + "/d.QorJson", board, nullptr), c.result);
    EXPECT_EQ(board->totalElementsCount(), c.added);
  }
}

TEST(BoardFileDamage, JsonValuesOfTheWrongKindLoadAsZero) {
  const QJsonObject element{
      {"Type", "1"},                              // string
      {"Size", 2.5},                              // fraction
      {"Pattern", QJsonValue()},                  // null
      {"Rect", QJsonObject{{"X", 10}, {"W", true}}},  // Y, H missing; W a bool
      {"Offset", "5"},                            // not an object: offsets stay
      {"Data", "zczM!!PQ==\n*"},                  // junk around base64 of 3 bytes
  };  // and no "Color": fully transparent
  const QString dir = fileTemp("wbfile-kind");
  putFile(dir + "/k.QorJson", signedJson(wbWith({element})));
  auto board = fileBoard();
  ASSERT_EQ(WbFile(dir).loadDataFromFile(dir + "/k.QorJson", board, nullptr), WbFile::Succeeded);
  ASSERT_EQ(board->totalElementsCount(), 1u);
  const auto s = board->elementAt(0)->snapshot();
  EXPECT_EQ(s.type, 0);
  EXPECT_EQ(s.color, 0u);
  EXPECT_EQ(s.size, 0);
  EXPECT_EQ(s.pattern, 0);
  EXPECT_EQ(s.rx, 10);
  EXPECT_EQ(s.ry, 0);
  EXPECT_EQ(s.rw, 0);
  EXPECT_EQ(s.rh, 0);
  EXPECT_EQ(s.ox, 0);
  EXPECT_EQ(s.oy, 0);
  EXPECT_EQ(s.data, (ZRMWhiteboardElement::Bytes{0xcd, 0xcc, 0xcc, 0x3d}));
  EXPECT_EQ(s.status, 1);
}

TEST(BoardFileDamage, PictureBytesThatAreNoPictureLeaveNoBuffer) {
  const QJsonObject element{{"Type", 100}, {"Data", QString::fromLatin1(QByteArray("not a picture").toBase64())}};
  const QString dir = fileTemp("wbfile-nopic");
  putFile(dir + "/n.QorJson", signedJson(wbWith({element})));
  auto board = fileBoard();
  ASSERT_EQ(WbFile(dir).loadDataFromFile(dir + "/n.QorJson", board, nullptr), WbFile::Succeeded);
  ASSERT_EQ(board->totalElementsCount(), 1u);
  EXPECT_FALSE(board->elementAt(0)->snapshot().hasImgBuffer);
  EXPECT_FALSE(QFile::exists(BufferMgr::imgBufferPath(dir, board->elementAt(0).get())));
}

TEST(BoardFileDamage, AnyChangedXmlByteFailsTheDigest) {
  const QByteArray decoded = QByteArray::fromBase64(fileBytes(golden("lesson.QorDoc")));
  ASSERT_GT(decoded.size(), 100);
  const QString dir = fileTemp("wbfile-xmlbyte");
  // Every byte of digest and text in turn.
  for (int i = 0; i < decoded.size(); ++i) {
    QByteArray bad = decoded;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    putFile(dir + "/x.QorDoc", bad.toBase64());
    auto board = fileBoard();
    ASSERT_EQ(WbFile(dir).loadDataFromFile(dir + "/x.QorDoc", board, nullptr), WbFile::VerifyFailed) << i;
    ASSERT_EQ(board->totalElementsCount(), 0u) << i;
  }
  struct Case {
    const char* what;
    QByteArray file;
  };
  const Case cases[] = {
      {"truncated base64", fileBytes(golden("lesson.QorDoc")).left(200)},
      {"shorter than a digest", QByteArray("AAEC")},
      {"empty", QByteArray()},
      {"a .QorJson named .QorDoc", fileBytes(golden("zero-md5.QorJson"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    putFile(dir + "/x.QorDoc", c.file);
    auto board = fileBoard();
    EXPECT_EQ(WbFile(dir).loadDataFromFile(dir + "/x.QorDoc", board, nullptr), WbFile::VerifyFailed);
    EXPECT_EQ(board->totalElementsCount(), 0u);
  }
}

TEST(BoardFileDamage, XmlLayoutTable) {
  const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const QByteArray full =
      "<Element><Type>20</Type><Color>-1</Color><Size>4</Size><Pattern>2</Pattern>"
      "<Rect><X>1</X><Y>2</Y><W>3</W><H>4</H></Rect><Offset><X>5</X><Y>6</Y></Offset>"
      "<Data>AQID</Data></Element>";
  struct Case {
    const char* what;
    QByteArray xml;
    int result;
    size_t added;
    // Fields of the first element: type, colour, size, rect x, w, offset y.
    int32_t type;
    uint32_t color;
    int32_t size;
    int32_t rx, rw, oy;
  };
  const Case cases[] = {
      {"plain", head + "<Whiteboard>" + full + "</Whiteboard>", 1, 1, 20, 0xffffffffu, 4, 1, 3, 6},
      {"indented, no declaration",
       "<Whiteboard>\n  <Element>\n    <Type>20</Type>\n    <Rect>\n      <W>9</W>\n    </Rect>\n  "
       "</Element>\n</Whiteboard>\n",
       1, 1, 20, 0xff000000u, 2, 0, 9, 0},
      {"missing values keep the defaults", "<Whiteboard><Element><Type>1</Type><Color/><Size></Size></Element>"
                                           "</Whiteboard>",
       1, 1, 1, 0xff000000u, 2, 0, 2, 0},
      {"Length, unknown tags, Offset W and nested text",
       "<Whiteboard><Other><Element><Type>5</Type></Element></Other><Element><Length>9</Length><Foo><Type>7</Type>"
       "</Foo><Type><b>30</b></Type><Offset><W>8</W><Y>-4</Y></Offset><Size>x1</Size></Element></Whiteboard>",
       1, 1, 30, 0xff000000u, 0, 0, 2, -4},
      {"another root is passed over", "<Board><Element><Type>1</Type></Element></Board>", 1, 0, 0, 0, 0, 0, 0, 0},
      {"empty", "", 3, 0, 0, 0, 0, 0, 0, 0},
      {"truncated after one element", head + "<Whiteboard>" + full + "<Element><Type>1</Ty", 3, 1, 20, 0xffffffffu,
       4, 1, 3, 6},
      {"truncated inside a rect", head + "<Whiteboard><Element><Rect><X>1", 3, 0, 0, 0, 0, 0, 0, 0},
      {"mismatched tags", "<Whiteboard><Element><Type>1</Size></Element></Whiteboard>", 3, 0, 0, 0, 0, 0, 0, 0},
      {"not XML", "\x01\x02 <<<>>", 3, 0, 0, 0, 0, 0, 0, 0},
      {"two roots", "<Whiteboard>" + full + "</Whiteboard><Whiteboard>" + full + "</Whiteboard>", 3, 1, 20,
       0xffffffffu, 4, 1, 3, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dir = fileTemp("wbfile-xml");
    putFile(dir + "/l.QorDoc", signedXml(c.xml));
    auto board = fileBoard();
    EXPECT_EQ(WbFile(dir).loadDataFromFile(dir + "/l.QorDoc", board, nullptr), c.result);
    ASSERT_EQ(board->totalElementsCount(), c.added);
    if (!c.added) continue;
    const auto s = board->elementAt(0)->snapshot();
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.color, c.color);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.rx, c.rx);
    EXPECT_EQ(s.rw, c.rw);
    EXPECT_EQ(s.oy, c.oy);
    EXPECT_EQ(s.status, 1);
  }
}

}  // namespace
