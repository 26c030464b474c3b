// The picture store on disk: names, formats by alpha, lookups under the
// other extension, received bytes and board folder removal.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "qorboardkits/buffermgr.h"
#include "support/test_paths.h"
#include "wb_fixture.h"

namespace {

QString tempBase() { return QString::fromStdString(hxtest::makeTempDir("wbstore")); }

ZRMWhiteboardElement picture(int64_t uid, int32_t eid, int64_t ts, bool alpha) {
  auto e = ZRMWhiteboardElementTestAccess::make();
  e.type = 100;
  e.uid = uid;
  e.eid = eid;
  e.ts = ts;
  e.hasAlpha = alpha;
  return e;
}

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return out;
}

QImage withAlpha() {
  QImage image(32, 16, QImage::Format_ARGB32);
  image.fill(QColor(200, 10, 10, 100));
  return image;
}

QImage opaque(int w = 32, int h = 16) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  return image;
}

QByteArray head(const QString& path, int n) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.read(n);
}

bool isWebp(const QString& path) {
  const QByteArray h = head(path, 12);
  return h.startsWith("RIFF") && h.mid(8, 4) == "WEBP";
}
bool isJpeg(const QString& path) { return head(path, 2) == QByteArray("\xff\xd8", 2); }

TEST(BufferMgrPaths, NamesFoldersAndPages) {
  const auto a = picture(12, 3, 1700000000000, false);
  const auto b = picture(1, 23, 1700000000000, false);
  EXPECT_EQ(BufferMgr::imgBufferPath("/data", &a), "/data/temp/12_3_1700000000000.jpg");
  EXPECT_NE(BufferMgr::imgBufferName(&a), BufferMgr::imgBufferName(&b));  // once the same file
  const auto c = picture(12, 3, 1700000000000, true);
  EXPECT_EQ(BufferMgr::imgBufferName(&c), "12_3_1700000000000.webp");
  const auto negative = picture(-5, -1, 0, false);
  EXPECT_EQ(BufferMgr::imgBufferName(&negative), "-5_-1_0.jpg");

  const QString base = tempBase();
  EXPECT_EQ(BufferMgr::pageBufferPath(base, 7, 2), base + "/temp/WbID-7/2");
  EXPECT_FALSE(QDir(base + "/temp").exists());  // nothing created
  EXPECT_EQ(BufferMgr::wbBufferDir(base, 7), base + "/temp/WbID-7");
  EXPECT_TRUE(QDir(base + "/temp/WbID-7").exists());
  EXPECT_EQ(BufferMgr::bufferDir(base), base + "/temp");
  BufferMgr::clearSpecificWbBuffer(base, 7);
  EXPECT_FALSE(QDir(base + "/temp/WbID-7").exists());
  EXPECT_TRUE(QDir(base + "/temp").exists());
}

TEST(BufferMgrFiles, FormatFollowsAlphaWhateverTheExtension) {
  const QString base = tempBase();
  BufferMgr::bufferDir(base);
  BufferMgr::saveImgAsBuffer(withAlpha(), base + "/temp/a.png");
  EXPECT_TRUE(isWebp(base + "/temp/a.png"));
  BufferMgr::saveImgAsBuffer(opaque(), base + "/temp/b.png");
  EXPECT_TRUE(isJpeg(base + "/temp/b.png"));

  auto e = picture(5, 1, 99, false);
  BufferMgr::saveImgBufferWithOriginData(base, &e, withAlpha());
  EXPECT_TRUE(e.hasAlpha);
  EXPECT_TRUE(isWebp(BufferMgr::imgBufferPath(base, &e)));
}

TEST(BufferMgrFiles, ReceivedBytesTable) {
  const QString base = tempBase();
  BufferMgr::bufferDir(base);
  struct Case {
    const char* name;
    QByteArray bytes;
    bool stored;
    bool alpha;
  };
  const Case cases[] = {
      {"png with alpha", encoded(withAlpha(), "PNG"), true, true},
      {"jpeg", encoded(opaque(), "JPG"), true, false},
      {"webp", encoded(withAlpha(), "WEBP"), true, true},
      {"gif is not taken", encoded(opaque(), "GIF"), false, false},
      {"not a picture", QByteArray(300, 'x'), false, false},
      {"truncated png", encoded(opaque(), "PNG").left(40), false, false},
      {"a side of 16385", encoded(opaque(16385, 1), "PNG"), false, false},
      {"a side of 16384", encoded(opaque(16384, 1), "PNG"), true, false},
  };
  int eid = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = picture(5, ++eid, 99, !c.alpha);
    EXPECT_EQ(BufferMgr::saveImgBufferWithTransData(base, &e, c.bytes), c.stored);
    EXPECT_EQ(e.hasAlpha, c.alpha);
    const QString path = BufferMgr::imgBufferPath(base, &e);
    EXPECT_EQ(QFile::exists(path), c.stored);
    if (c.stored) {
      EXPECT_TRUE(c.alpha ? isWebp(path) : isJpeg(path));
    }
  }
  auto none = picture(5, 99, 1, false);
  EXPECT_FALSE(BufferMgr::saveImgBufferWithTransData(base, &none, nullptr, 10u));
  const QByteArray jpg = encoded(opaque(), "JPG");
  const std::vector<char> raw(jpg.begin(), jpg.end());
  EXPECT_TRUE(BufferMgr::saveImgBufferWithTransData(base, &none, raw));
}

TEST(BufferMgrFiles, DetectTriesTheOtherExtension) {
  const QString base = tempBase();
  BufferMgr::bufferDir(base);
  auto e = picture(5, 1, 99, false);
  BufferMgr::saveImgBufferWithOriginData(base, &e, withAlpha());  // stored as webp
  e.hasAlpha = false;
  EXPECT_EQ(BufferMgr::detectImgBufferPath(base, &e), base + "/temp/5_1_99.webp");
  EXPECT_TRUE(e.hasAlpha);
  EXPECT_EQ(BufferMgr::detectImgBufferPath(base, &e), base + "/temp/5_1_99.webp");

  auto missing = picture(5, 2, 99, false);
  EXPECT_EQ(BufferMgr::detectImgBufferPath(base, &missing), "");
  EXPECT_TRUE(missing.hasAlpha);

  auto text = picture(5, 1, 99, false);
  text.type = 110;
  EXPECT_EQ(BufferMgr::detectImgBufferPath(base, &text), "");
  EXPECT_FALSE(text.hasAlpha);
}

TEST(BufferMgrFiles, ClearingRemovesBoardFoldersOnly) {
  const QString base = tempBase();
  BufferMgr::clearWbPagesBuffer(base);  // no temp folder: nothing happens
  EXPECT_FALSE(QDir(base + "/temp").exists());
  const QString temp = BufferMgr::bufferDir(base);
  QDir(temp).mkpath("WbID-1/inner");
  QDir(temp).mkpath("wbid-2");
  QDir(temp).mkpath("other");
  QFile f(temp + "/WbID-3");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QFile page(temp + "/WbID-1/inner/0");
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  BufferMgr::clearWbPagesBuffer(base);
  EXPECT_FALSE(QDir(temp + "/WbID-1").exists());
  EXPECT_FALSE(QDir(temp + "/wbid-2").exists());
  EXPECT_TRUE(QFile::exists(temp + "/WbID-3"));
  EXPECT_TRUE(QDir(temp + "/other").exists());
}

}  // namespace
