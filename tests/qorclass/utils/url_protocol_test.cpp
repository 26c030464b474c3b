#include "qorclass/utils/QLUrlProtocolController.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using C = QLUrlProtocolController;

// Query text and parsed fields of start links of both schemes.
TEST(UrlLink, ParsesBothSchemesAndTheirParameters) {
  struct Case {
    const char* link;
    const char* query;
    int typeCode;
    qint64 classroomNum;
    const char* userId;
    const char* sign;
  };
  const Case cases[] = {
      {"qorclass://app.qorclass?qlcTypeCode=1003&classroomNum=123456", "qlcTypeCode=1003&classroomNum=123456", 1003,
       123456, "", ""},
      {"qorlen://app.qorlen?qlcTypeCode=1001&userId=u7&name=Ann&role=s&sign=abc", 
       "qlcTypeCode=1001&userId=u7&name=Ann&role=s&sign=abc", 1001, -1, "u7", "abc"},
      // The letter before "?" is optional, and the query is after the last "?".
      {"qorclass://app.qorclas?x=1?qlcTypeCode=1003&classroomNum=9", "qlcTypeCode=1003&classroomNum=9", 1003, 9, "",
       ""},
      // Values are decoded.
      {"qorlen://app.qorlen?qlcTypeCode=1001&userId=a%20b&sign=", "qlcTypeCode=1001&userId=a%20b&sign=", 1001, -1,
       "a b", ""},
      // Trailing "?": empty query.
      {"qorclass://app.qorclass?", "", -1, -1, "", ""},
      // Type missing and a number that is not one.
      {"qorlen://app.qorlen?classroomNum=12x", "classroomNum=12x", -1, -1, "", ""},
  };
  for (const Case& c : cases) {
    const QString query = C::parseParamUrl(QString::fromUtf8(c.link));
    EXPECT_EQ(query, QString::fromUtf8(c.query)) << c.link;
    auto d = C::parseUrlParamsData(query);
    EXPECT_EQ(d->url, query);
    EXPECT_EQ(d->typeCode, c.typeCode) << c.link;
    EXPECT_EQ(d->classroomNum, c.classroomNum) << c.link;
    EXPECT_EQ(d->userId, QString::fromUtf8(c.userId)) << c.link;
    EXPECT_EQ(d->sign, QString::fromUtf8(c.sign)) << c.link;
    EXPECT_TRUE(d->valid);
  }
}

TEST(UrlLink, NecessaryParametersOfAThirdAccountLink) {
  EXPECT_TRUE(C::checkNecessaryParam("qlcTypeCode=1001&userId=u&name=n&role=r&sign=s"));
  EXPECT_FALSE(C::checkNecessaryParam("qlcTypeCode=1001&userId=u&name=n&role=r&sign="));
  EXPECT_FALSE(C::checkNecessaryParam("qlcTypeCode=1001&userId=u&name=n&role=r"));
  EXPECT_FALSE(C::checkNecessaryParam(""));
}

TEST(UrlLink, RefusedLinksParseToEmpty) {
  const QString refused[] = {
      "app.qorclass?qlcTypeCode=1003",                  // no scheme
      "https://app.qorclass?qlcTypeCode=1003",          // another scheme
      " qorclass://app.qorclass?qlcTypeCode=1003",      // not at the start
      "qorclass://app.other?qlcTypeCode=1003",
      "qorclass://app.qorclass?" + QString(5000, 'a'),  // overlong
      "",
  };
  for (const QString& link : refused) EXPECT_TRUE(C::parseParamUrl(link).isEmpty()) << link.left(60).toStdString();

  EXPECT_EQ(C::linkFromArgument("qorlen://app.qorlen?n=\xc3\xa4"), QString::fromUtf8("qorlen://app.qorlen?n=\xc3\xa4"));
  EXPECT_TRUE(C::linkFromArgument("qorlen://app.qorlen?n=\xc3").isEmpty()) << "cut UTF-8 sequence";
  EXPECT_TRUE(C::linkFromArgument("qorlen://app.qorlen?n=\xff\xfe").isEmpty());
}

TEST(UrlLink, LogTextMasksUserAndSignature) {
  struct Case {
    const char* query;
    const char* logged;
  };
  const Case cases[] = {
      {"userId=42&name=Ann&sign=s3cr3t&role=t", "userId=***&name=Ann&sign=***&role=t"},
      {"xuserId=1&sign=2", "xuserId=1&sign=***"},
      // Keys are read percent-decoded, so they are masked the same way.
      {"%73ign=SECRET&name=Ann", "%73ign=***&name=Ann"},
      {"user%49d=42&SIGN=x", "user%49d=***&SIGN=x"},
      {"sign&userId=", "sign=***&userId=***"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(C::maskedQuery(QString::fromUtf8(c.query)), QString::fromUtf8(c.logged)) << c.query;
    // What is masked is what the reader takes for the secret.
    const auto d = C::parseUrlParamsData(QString::fromUtf8(c.query));
    if (!d->sign.isEmpty()) {
      EXPECT_FALSE(C::maskedQuery(QString::fromUtf8(c.query)).contains(d->sign)) << c.query;
    }
  }
}

// Frame bytes written out by hand from the layout: A5 5A, length LE, text,
// then the two check bytes right behind it: the first two bytes of the MD5
// digest of the text (md5("ab") = 187ef443...).
TEST(UrlFrame, LayoutOnTheWire) {
  const QByteArray frame = C::buildFrame("ab");

  EXPECT_EQ(frame.toHex(), QByteArray("a55a02006162187e"));
  EXPECT_EQ(C::buildFrame(QString(1024, 'x')).size(), 1030);
  EXPECT_TRUE(C::buildFrame(QString(1025, 'x')).isEmpty());
  // Multi-byte characters count as bytes.
  EXPECT_TRUE(C::buildFrame(QString(513, QChar(0xe4))).isEmpty());
}

TEST(UrlFrame, BlockDecoding) {
  const QByteArray a = C::buildFrame("first=1");
  const QByteArray b = C::buildFrame("second=2");
  QByteArray badLength = QByteArray::fromHex("a55a0104");  // 1025
  struct Case {
    const char* name;
    QByteArray block;
    QStringList expected;
  };
  const Case cases[] = {
      {"one frame", a, {"first=1"}},
      {"two frames: both taken", a + b, {"first=1", "second=2"}},
      {"garbage before a frame", QByteArray("\x01\xa5\x02zz", 5) + a, {"first=1"}},
      {"length above 1024 skipped", badLength + a, {"first=1"}},
      {"incomplete frame", a.left(a.size() - 1), {}},
      {"empty text", C::buildFrame(""), {""}},
      {"check field of a full text wrong", C::buildFrame(QString(1024, 'q')).left(1029) + "\x01", {}},
      {"check field of a short text wrong", a.left(a.size() - 1) + "\x01", {}},
      {"check field zero", a.left(a.size() - 2) + QByteArray(2, '\0'), {}},
      {"block of 2049 bytes dropped", a + QByteArray(2049 - a.size(), '\0'), {}},
      {"1024-byte text", C::buildFrame(QString(1024, 'q')), {QString(1024, 'q')}},
  };
  for (const Case& c : cases) EXPECT_EQ(C::decodeBlock(c.block), c.expected) << c.name;
}

// Every link a sender frames reaches the receiver unchanged. Links whose
// digest starts with a NUL byte (the one below: 34 00 ...) were once dropped
// about once in 7,700.
TEST(UrlFrame, EveryTypicalLinkRoundTrips) {
  std::vector<QString> links = {
      "qlcTypeCode=1003&classroomNum=114069&userId=4212411&name=Ann&role=2&sign=1ec2cc65",
      "", QString(1024, 'q'), QString(341, QChar(0x4e2d)) + "a",
  };
  std::mt19937 rng(136);
  for (int i = 0; i < 20000; ++i) {
    links.push_back(QStringLiteral("qlcTypeCode=1003&classroomNum=%1&userId=%2&name=%3&role=%4&sign=%5")
                        .arg(rng() % 1000000)
                        .arg(rng() % 10000000)
                        .arg(i % 3 ? QStringLiteral("Ann") : QString::fromUtf8("学生%1").arg(i))
                        .arg(rng() % 3 + 1)
                        .arg(rng(), 8, 16, QLatin1Char('0')));
  }
  int lost = 0;
  for (const QString& link : links) {
    const QByteArray frame = C::buildFrame(link);
    ASSERT_EQ(frame.size(), link.toUtf8().size() + 6);
    const QStringList got = C::decodeBlock(frame);
    if (got != QStringList{link}) ++lost;
    // Each of the two check bytes counts.
    for (int k = 1; k <= 2; ++k) {
      QByteArray bad = frame;
      bad[bad.size() - k] = static_cast<char>(bad[bad.size() - k] ^ 0x40);
      EXPECT_TRUE(C::decodeBlock(bad).isEmpty());
    }
  }
  EXPECT_EQ(lost, 0);
}

TEST(UrlFrame, RandomBytesAreDroppedWithoutHarm) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    QByteArray block(static_cast<int>(rng() % 3000), '\0');
    for (auto& ch : block) ch = static_cast<char>(rng() % 4 == 0 ? 0xA5 : rng());
    if (i % 3 == 0 && block.size() > 1) block[1] = static_cast<char>(0x5A);
    C::decodeBlock(block);
    QByteArray buffer = block;
    const auto frames = C::takeFrames(buffer);
    EXPECT_LT(buffer.size(), 1030) << "what stays is at most one incomplete frame";
    for (const auto& f : frames) EXPECT_LE(f.size(), 1030);
  }
}

TEST(UrlFrame, ReceiverAnnouncesEveryFrameAndSetParamUrlParses) {
  C c;
  QStringList got;
  QObject::connect(&c, &C::urlProtocolParamReceived, [&got](const QString& q) { got << q; });
  c.processUrlProtoParamData(C::buildFrame("a=1") + C::buildFrame("b=2"));
  EXPECT_EQ(got, QStringList({"a=1", "b=2"}));
  c.setParamUrl("qorclass://app.qorclass?qlcTypeCode=1003");
  c.setParamUrl("nothing");
  EXPECT_EQ(got, QStringList({"a=1", "b=2", "qlcTypeCode=1003", ""}));
}

}  // namespace
