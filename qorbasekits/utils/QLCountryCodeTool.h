#pragma once
// The country picker of the login and registration screens: countries with
// their calling codes from the kit's table, sorted in Chinese or English,
// filtered and searched, and the user's own country as default.
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "qorbasekits/QorBaseKitsGlobal.h"

// One row of the table, all as text.
struct CountryRecord {
  QString tw;
  QString en;
  QString locale;
  QString zh;
  QString code;
  QString lcid;
};

class QORBASEKITS_EXPORT QLCountryCodeTool : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList countryZnAndCodeList MEMBER countryZnAndCodeList NOTIFY countryZnAndCodeListChanged)
  Q_PROPERTY(bool isChineseLang MEMBER isChineseLang NOTIFY isChineseLangChanged)
  Q_PROPERTY(int defaultCountryCodeIdx MEMBER defaultCountryCodeIdx NOTIFY defaultCountryCodeIdxChanged)

 public:
  static constexpr const char* kResource = ":/res/configuration/countryCode.json";

  explicit QLCountryCodeTool(QObject* parent = nullptr);

  Q_INVOKABLE void loadCountryCode();
  Q_INVOKABLE void loadCountryZnAndCode();
  Q_INVOKABLE QString getCountryAbbreviationByCodeV2(QString code);
  Q_INVOKABLE QString getPhonePrefixByCode(const QString& code);
  Q_INVOKABLE int findCountryZnAndCode(const QString& text);
  Q_INVOKABLE int filterCountryZnAndCode(const QString& text);
  Q_INVOKABLE int getChineseIndex();
  Q_INVOKABLE QString getDefaultCountryCode();
  Q_INVOKABLE QString getDefaultCountryCodeV2();
  // The user's nation id: the system locale's country looked up in the
  // table's abbreviations; "-1" when it has none.
  QString defaultCountryCode();

  const QVector<CountryRecord>& records() const { return records_; }

  // Test seams: where the table and the system locale come from (empty /
  // nullptr: the resource and QLocale::system()).
  static void setResourcePath(const QString& path);
  static void setSystemLocaleSource(std::function<QLocale()> source);

 signals:
  void countryZnAndCodeListChanged();
  void defaultCountryCodeIdxChanged();
  void isChineseLangChanged();

 private:
  QVector<CountryRecord> records_;
  QStringList countryZnAndCodeList;
  bool isChineseLang = true;
  int chineseIndex = -1;
  int defaultCountryCodeIdx = -1;
  int firstMatchIdx = -1;
};
