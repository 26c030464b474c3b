// The client's readers of outside JSON: numbers checked against the type
// they are read into (a refused one counted and logged, sampled), and JSON
// files with a key written twice refused before Qt parses them.
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorbasekits/utils/QLJsonText.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

TEST(ClientJsonNumber, IntegersOfEachTypeTakeOnlyWhatFits) {
  struct Case {
    const char* name;
    json value;
    bool intOk;
    int asInt;
    bool i64Ok;
    bool u64Ok;
  };
  const Case cases[] = {
      {"small integer", 7, true, 7, true, true},
      {"fraction truncated", 2.9, true, 2, true, true},
      {"negative fraction toward zero", -1.5, true, -1, true, false},
      {"1e300", 1e300, false, 0, false, false},
      {"-1e19 (past int64)", -1e19, false, 0, false, false},
      {"1e10 (past int)", 1e10, false, 0, true, true},
      {"int64 max", INT64_MAX, false, 0, true, true},
      {"uint64 max", UINT64_MAX, false, 0, false, true},
      {"int min", INT_MIN, true, INT_MIN, true, false},
      {"boolean", true, false, 0, false, false},
      {"text", "5", false, 0, false, false},
      {"null", nullptr, false, 0, false, false},
  };
  for (const Case& c : cases) {
    int i = -99;
    EXPECT_EQ(qljson::toNumber(c.value, i, "test", "k"), c.intOk) << c.name;
    EXPECT_EQ(i, c.intOk ? c.asInt : -99) << c.name << ": a refused value leaves the target alone";
    int64_t l = 0;
    EXPECT_EQ(qljson::toNumber(c.value, l, "test", "k"), c.i64Ok) << c.name;
    qulonglong u = 0;
    EXPECT_EQ(qljson::toNumber(c.value, u, "test", "k"), c.u64Ok) << c.name;
  }
  // A page number counted from 1: the lowest int cannot take the -1.
  EXPECT_THROW(qljson::requireNumber<int>(json(INT_MIN), "test", "page", INT_MIN + 1), qljson::BadNumber);
  EXPECT_EQ(qljson::requireNumber<int>(json(INT_MIN + 1), "test", "page", INT_MIN + 1), INT_MIN + 1);
}

TEST(ClientJsonNumber, MemberReadersTellMissingFromRefused) {
  const json o = {{"wid", 1e300}, {"n", 5}};
  int64_t v = 0;
  const uint64_t before = qljson::badFieldCount();
  EXPECT_FALSE(qljson::readNumber(o, "absent", v, "test"));
  EXPECT_EQ(qljson::badFieldCount(), before) << "a missing member is no bad field";
  EXPECT_FALSE(qljson::readNumber(o, "wid", v, "test"));
  EXPECT_EQ(qljson::badFieldCount(), before + 1);
  EXPECT_TRUE(qljson::readNumber(o, "n", v, "test"));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(qljson::memberOr<int64_t>(o, "absent", -1, "test"), -1);
  EXPECT_THROW(qljson::memberOr<int64_t>(o, "wid", -1, "test"), qljson::BadNumber);
  EXPECT_THROW(qljson::requireMember<int64_t>(o, "absent", "test"), qljson::BadNumber);
  EXPECT_THROW(qljson::requireMember<int64_t>(json::array(), "n", "test"), qljson::BadNumber);
  EXPECT_EQ(qljson::requireMember<int64_t>(o, "n", "test"), 5);
}

TEST(ClientJsonNumber, QtValuesAreCheckedTheSameWay) {
  struct Case {
    const char* name;
    QJsonValue value;
    bool ok;
    qint64 expect;
  };
  const Case cases[] = {
      {"exact large integer", QJsonValue(qint64(1) << 60), true, qint64(1) << 60},
      {"1e300", QJsonValue(1e300), false, 0},
      {"-1e19", QJsonValue(-1e19), false, 0},
      {"fraction", QJsonValue(-7.8), true, -7},
      {"text", QJsonValue(QStringLiteral("9")), false, 0},
      {"missing", QJsonObject().value("x"), false, 0},
  };
  for (const Case& c : cases) {
    qint64 v = 0;
    EXPECT_EQ(qljson::toNumber(c.value, v, "test", "k"), c.ok) << c.name;
    EXPECT_EQ(v, c.expect) << c.name;
  }
}

TEST(ClientJsonNumber, RefusalsAreCountedEveryTime) {
  const uint64_t before = qljson::badFieldCount();
  int v = 0;
  for (int i = 0; i < 200; ++i) qljson::toNumber(json(1e300), v, "test", "k");
  EXPECT_EQ(qljson::badFieldCount(), before + 200);
}

TEST(ClientJsonText, RepeatedKeysAreFoundAtAnyDepth) {
  struct Case {
    const char* text;
    bool repeated;
    const char* key;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", true, "a"},
      {R"({"x":{"a":[],"a":{}}})", true, "a"},
      {R"([{"k":1},{"k":{"q":[1,{"z":0,"z":[]}]}}])", true, "z"},
      {R"({"\u0061":1,"a":{}})", true, "a"},  // the same key once read
      {R"({"a":{"k":1},"b":{"k":2}})", false, ""},
      {R"([{"k":1},{"k":1}])", false, ""},
      {R"({"a":1,"A":2})", false, ""},
      {R"({"a":1,"b")", false, ""},  // not JSON: left to the parser
      {R"({"a":1,"a")", true, "a"},  // repeated before the text breaks off
      {"", false, ""},
  };
  for (const Case& c : cases) {
    QString key;
    EXPECT_EQ(qljson::hasRepeatedKey(QByteArray(c.text), &key), c.repeated) << c.text;
    EXPECT_EQ(key, QString::fromUtf8(c.key)) << c.text;
  }
}

TEST(ClientJsonText, ParseDocumentRefusesWhatQtWouldLeakOn) {
  QJsonParseError err{};
  const QJsonDocument bad = qljson::parseDocument(R"({"rec":{"a":1},"rec":{"b":2}})", &err);
  EXPECT_TRUE(bad.isNull());
  EXPECT_EQ(err.error, QJsonParseError::IllegalValue);
  const QJsonDocument good = qljson::parseDocument(R"({"rec":{"a":1},"other":[1,2]})", &err);
  ASSERT_TRUE(good.isObject());
  EXPECT_EQ(err.error, QJsonParseError::NoError);
  EXPECT_EQ(good.object().value("rec").toObject().value("a").toInt(), 1);
  EXPECT_TRUE(qljson::parseDocument("{", &err).isNull());
  EXPECT_NE(err.error, QJsonParseError::NoError);
  // Text Qt reads but the strict walk stops on could hide a repeated key
  // behind the point where the walk stopped, or make two keys equal.
  const char* const hidden[] = {
      "{\"a\":\"x\x1a\",\"a\":{}}",            // a raw control character, then the key again
      R"({"\ud800":[1],"\udbff":[2]})",            // lone surrogates, read alike by Qt
  };
  for (const char* text : hidden) {
    EXPECT_TRUE(qljson::parseDocument(text, &err).isNull()) << text;
    EXPECT_EQ(err.error, QJsonParseError::IllegalValue) << text;
  }
}

}  // namespace
