// The country picker's table: the shipped resource, the sorted lists, the
// lookups and the user's default country.
#include "qorbasekits/utils/QLCountryCodeTool.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <filesystem>
#include <fstream>

#include "support/test_paths.h"

namespace {

class CountryCode : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  void TearDown() override {
    QLCountryCodeTool::setSystemLocaleSource(nullptr);
    QLCountryCodeTool::setResourcePath(QString());
    QLocale::setDefault(QLocale::c());
  }
  static void nation(const char* locale) {
    QLCountryCodeTool::setSystemLocaleSource([l = QString(locale)] { return QLocale(l); });
  }
};

TEST_F(CountryCode, ShippedTableHasItsLayout) {
  QLCountryCodeTool tool;
  QFile f(QLCountryCodeTool::kResource);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonArray rows = QJsonDocument::fromJson(f.readAll()).object().value("data").toArray();
  ASSERT_EQ(rows.size(), 192);
  QSet<QString> abbreviations;
  for (const QJsonValue& v : rows) {
    const QJsonObject o = v.toObject();
    EXPECT_TRUE(o.value("code").isDouble());
    EXPECT_TRUE(o.value("lcid").isDouble());
    for (const char* k : {"tw", "en", "locale", "zh"}) EXPECT_TRUE(o.value(k).isString()) << k;
    const int code = o.value("code").toInt();
    EXPECT_GE(code, 1);
    EXPECT_LE(code, 1890);
    abbreviations.insert(o.value("locale").toString());
  }
  EXPECT_EQ(abbreviations.size(), 192);
  const QJsonObject first = rows[0].toObject();
  EXPECT_EQ(first.value("code").toInt(), 86);
  EXPECT_EQ(first.value("locale").toString(), "CN");
  EXPECT_EQ(first.value("lcid").toInt(), 45);
  ASSERT_EQ(tool.records().size(), 192);
  EXPECT_EQ(tool.records()[0].zh, QString::fromUtf8("中国"));
  EXPECT_EQ(tool.records()[0].code, "86");
}

TEST_F(CountryCode, DefaultCountryByNation) {
  struct Case {
    const char* locale;
    bool chinese;
    const char* nationId;
    QString entry;
    const char* code;
  };
  const Case cases[] = {
      {"zh_CN", true, "45", QString::fromUtf8("中国+86"), "86"},
      {"zh_CN", false, "45", "China+86", "86"},
      {"en_US", false, "244", "United States of America+1", "1"},
      {"C", true, "-1", QString::fromUtf8("中国+86"), "86"},
      {"C", false, "-1", "United States+1", "86"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.chinese ? " zh" : " en"));
    nation(c.locale);
    QLCountryCodeTool tool;
    tool.setProperty("isChineseLang", c.chinese);
    tool.loadCountryZnAndCode();
    EXPECT_EQ(tool.defaultCountryCode(), c.nationId);
    EXPECT_EQ(tool.getDefaultCountryCode(), c.entry);
    EXPECT_EQ(tool.getDefaultCountryCodeV2(), c.code);
    const QStringList list = tool.property("countryZnAndCodeList").toStringList();
    EXPECT_EQ(tool.property("defaultCountryCodeIdx").toInt(), list.indexOf(c.entry));
  }
  // In English an unknown nation's fallback is no entry of the list.
  nation("C");
  QLCountryCodeTool tool;
  tool.setProperty("isChineseLang", false);
  tool.loadCountryZnAndCode();
  EXPECT_EQ(tool.property("defaultCountryCodeIdx").toInt(), -1);
}

TEST_F(CountryCode, ListsFilterAndFind) {
  nation("zh_CN");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QLCountryCodeTool tool;
  // Construction makes Chinese the program's default locale.
  EXPECT_EQ(QLocale().language(), QLocale::Chinese);
  QStringList zh = tool.property("countryZnAndCodeList").toStringList();
  ASSERT_EQ(zh.size(), 192);
  EXPECT_EQ(tool.getChineseIndex(), 192);
  EXPECT_TRUE(zh.contains(QString::fromUtf8("中国+86")));

  tool.setProperty("isChineseLang", false);
  tool.loadCountryZnAndCode();
  const QStringList en = tool.property("countryZnAndCodeList").toStringList();
  ASSERT_EQ(en.size(), 192);
  // Sorted by the locale in effect before the call (Chinese here).
  QCollator collator{QLocale(QLocale::Chinese)};
  for (int i = 1; i < en.size(); ++i) EXPECT_LE(collator.compare(en[i - 1], en[i]), 0) << i;
  EXPECT_EQ(tool.getChineseIndex(), -1);
  EXPECT_EQ(QLocale().language(), QLocale::English);

  // Filter "chi": every entry containing it in any case, in list order; the
  // result is the first one's place in the full list.
  const int first = tool.filterCountryZnAndCode("chi");
  const QStringList filtered = tool.property("countryZnAndCodeList").toStringList();
  QStringList expect;
  for (const QString& e : en)
    if (e.contains("chi", Qt::CaseInsensitive)) expect << e;
  EXPECT_EQ(filtered, expect);
  EXPECT_TRUE(filtered.contains("China+86"));
  EXPECT_TRUE(filtered.contains("Chile+56"));
  EXPECT_EQ(first, en.indexOf(expect.first()));
  // The empty filter keeps the full list and gives 0.
  EXPECT_EQ(tool.filterCountryZnAndCode(""), 0);
  EXPECT_EQ(tool.property("countryZnAndCodeList").toStringList(), en);
  // Nothing matches: an empty list.
  EXPECT_EQ(tool.filterCountryZnAndCode("zzzz"), -1);
  EXPECT_TRUE(tool.property("countryZnAndCodeList").toStringList().isEmpty());
  tool.loadCountryZnAndCode();

  EXPECT_EQ(tool.findCountryZnAndCode("China+86"), en.indexOf("China+86"));
  EXPECT_EQ(tool.findCountryZnAndCode("china"), 38);  // case matters; absent gives 38
  EXPECT_EQ(tool.getPhonePrefixByCode("China+86"), "86");
  EXPECT_EQ(tool.getPhonePrefixByCode("China"), "");
  EXPECT_EQ(tool.getCountryAbbreviationByCodeV2("86"), "CN");
  EXPECT_EQ(tool.getCountryAbbreviationByCodeV2("1"), "CA");  // the first row with code 1
  EXPECT_EQ(tool.getCountryAbbreviationByCodeV2("99999"), "");
}

TEST_F(CountryCode, MissingOrBrokenTableGivesTheFallbacks) {
  const std::string dir = hxtest::makeTempDir("country");
  std::ofstream(dir + "/broken.json") << "{\"data\": [";
  std::ofstream(dir + "/odd.json") << R"({"data": [{"code": "x", "en": 5}, 7]})";
  nation("zh_CN");
  for (const char* f : {"/missing.json", "/broken.json"}) {
    SCOPED_TRACE(f);
    QLCountryCodeTool::setResourcePath(QString::fromStdString(dir + f));
    QLCountryCodeTool tool;
    EXPECT_TRUE(tool.records().isEmpty());
    EXPECT_TRUE(tool.property("countryZnAndCodeList").toStringList().isEmpty());
    EXPECT_EQ(tool.getDefaultCountryCode(), QString::fromUtf8("中国+86"));
    EXPECT_EQ(tool.getDefaultCountryCodeV2(), "86");
    EXPECT_EQ(tool.findCountryZnAndCode("x"), 38);
  }
  // Rows of the wrong types read as zeroes and empty names.
  QLCountryCodeTool::setResourcePath(QString::fromStdString(dir + "/odd.json"));
  QLCountryCodeTool tool;
  ASSERT_EQ(tool.records().size(), 2);
  EXPECT_EQ(tool.records()[0].code, "0");
  EXPECT_EQ(tool.records()[0].en, "");
  EXPECT_EQ(tool.records()[1].lcid, "0");
  std::filesystem::remove_all(dir);
}

}  // namespace
