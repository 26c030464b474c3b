#include "qorbasekits/utils/QLCountryCodeTool.h"

#include <QCollator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <mutex>

#include "platform/log4z/log4z.h"

// The table lives in the kit's resources; a static build must ask for them.
static void initCountryResource() { Q_INIT_RESOURCE(qorbasekits_res); }

namespace {
std::mutex g_seamLock;
QString g_resourcePath;                  // under g_seamLock
std::function<QLocale()> g_localeSource;  // under g_seamLock

QString resourcePath() {
  std::lock_guard<std::mutex> lk(g_seamLock);
  return g_resourcePath.isEmpty() ? QString::fromLatin1(QLCountryCodeTool::kResource) : g_resourcePath;
}

QLocale systemLocale() {
  std::function<QLocale()> source;
  {
    std::lock_guard<std::mutex> lk(g_seamLock);
    source = g_localeSource;
  }
  return source ? source() : QLocale::system();
}

QString numberText(const QJsonValue& v) { return QString::number(v.isDouble() ? v.toInt() : 0); }
}  // namespace

void QLCountryCodeTool::setResourcePath(const QString& path) {
  std::lock_guard<std::mutex> lk(g_seamLock);
  g_resourcePath = path;
}

void QLCountryCodeTool::setSystemLocaleSource(std::function<QLocale()> source) {
  std::lock_guard<std::mutex> lk(g_seamLock);
  g_localeSource = std::move(source);
}

QLCountryCodeTool::QLCountryCodeTool(QObject* parent) : QObject(parent) {
  initCountryResource();
  isChineseLang = true;
  loadCountryCode();
  loadCountryZnAndCode();
}

void QLCountryCodeTool::loadCountryCode() {
  records_.clear();
  QFile f(resourcePath());
  if (!f.open(QIODevice::ReadOnly)) {
    LOGFMTE("no find countryCode json!");
    return;
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    LOGFMTE("json error!");
    return;
  }
  const QJsonObject root = doc.object();
  if (!root.contains(QLatin1String("data"))) return;
  const QJsonArray rows = root.value(QLatin1String("data")).toArray();
  records_.reserve(rows.size());
  for (const QJsonValue& v : rows) {
    const QJsonObject o = v.toObject();
    CountryRecord r;
    r.tw = o.value(QLatin1String("tw")).toString();
    r.en = o.value(QLatin1String("en")).toString();
    r.locale = o.value(QLatin1String("locale")).toString();
    r.zh = o.value(QLatin1String("zh")).toString();
    r.code = numberText(o.value(QLatin1String("code")));
    r.lcid = numberText(o.value(QLatin1String("lcid")));
    records_.push_back(r);
  }
}

void QLCountryCodeTool::loadCountryZnAndCode() {
  if (records_.isEmpty()) return;
  countryZnAndCodeList.clear();
  for (const CountryRecord& r : records_)
    countryZnAndCodeList << (isChineseLang ? r.zh : r.en) + QLatin1Char('+') + r.code;
  // The list is sorted by the locale in effect before this call; the call
  // then makes the picker's language the whole program's default.
  const QLocale before;
  QLocale::setDefault(QLocale(isChineseLang ? QLocale::Chinese : QLocale::English, QLocale::AnyCountry));
  QCollator collator(before);
  std::sort(countryZnAndCodeList.begin(), countryZnAndCodeList.end(),
            [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  defaultCountryCodeIdx = countryZnAndCodeList.indexOf(getDefaultCountryCode());
  chineseIndex = isChineseLang ? countryZnAndCodeList.size() : countryZnAndCodeList.indexOf(QStringLiteral("China"));
}

QString QLCountryCodeTool::getCountryAbbreviationByCodeV2(QString code) {
  for (const CountryRecord& r : records_)
    if (r.code == code) return r.locale;
  return QString();
}

QString QLCountryCodeTool::getPhonePrefixByCode(const QString& code) {
  if (!code.contains(QLatin1Char('+'))) return QString();
  return code.section(QLatin1Char('+'), 1, 1);
}

int QLCountryCodeTool::findCountryZnAndCode(const QString& text) {
  for (int i = 0; i < countryZnAndCodeList.size(); ++i)
    if (countryZnAndCodeList.at(i).contains(text, Qt::CaseSensitive)) return i;
  return 38;
}

int QLCountryCodeTool::filterCountryZnAndCode(const QString& text) {
  firstMatchIdx = -1;
  loadCountryZnAndCode();
  QStringList matches;
  for (int i = 0; i < countryZnAndCodeList.size(); ++i) {
    if (!countryZnAndCodeList.at(i).contains(text, Qt::CaseInsensitive)) continue;
    if (matches.isEmpty()) firstMatchIdx = i;
    matches << countryZnAndCodeList.at(i);
  }
  if (!text.isEmpty()) countryZnAndCodeList = matches;
  return firstMatchIdx;
}

int QLCountryCodeTool::getChineseIndex() { return chineseIndex; }

QString QLCountryCodeTool::defaultCountryCode() {
  // Linux keeps no nation setting: the system locale's country stands for
  // it, through the table's abbreviations.
  const QString name = systemLocale().name();
  const int sep = name.indexOf(QLatin1Char('_'));
  const QString country = sep >= 0 ? name.mid(sep + 1) : QString();
  if (country.isEmpty()) return QStringLiteral("-1");
  for (const CountryRecord& r : records_) {
    // A row without a nation id names no nation.
    if (r.locale == country) return r.lcid == QLatin1String("0") ? QStringLiteral("-1") : r.lcid;
  }
  return QStringLiteral("-1");
}

QString QLCountryCodeTool::getDefaultCountryCode() {
  const QString nation = defaultCountryCode();
  for (const CountryRecord& r : records_)
    if (r.lcid == nation) return (isChineseLang ? r.zh : r.en) + QLatin1Char('+') + r.code;
  return isChineseLang ? QString::fromUtf8("中国+86") : QStringLiteral("United States+1");
}

QString QLCountryCodeTool::getDefaultCountryCodeV2() {
  const QString nation = defaultCountryCode();
  for (const CountryRecord& r : records_)
    if (r.lcid == nation) return r.code;
  return QStringLiteral("86");
}
