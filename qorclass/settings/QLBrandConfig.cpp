#include "qorclass/settings/QLBrandConfig.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

namespace {

bool enabled(const QDomElement& e) {
  return e.hasAttribute("enable") && e.attribute("enable").toUpper() == QLatin1String("TRUE");
}

int languageOf(const QString& text) {
  const QString t = text.trimmed().toUpper();
  if (t == QLatin1String("ZH-CN")) return 0;
  if (t == QLatin1String("EN-US")) return 1;
  return -1;
}

// First child element whose upper-cased name is name and that has content.
QDomElement childUpper(const QDomElement& parent, const char* name) {
  for (QDomElement c = parent.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
    if (c.tagName().toUpper() == QLatin1String(name) && c.hasChildNodes()) return c;
  return {};
}

}  // namespace

QLBrandConfig::QLBrandConfig(QObject* parent) : QObject(parent) { resetDefaults(); }

void QLBrandConfig::resetDefaults() {
  m_isEnableSplashScreen = true;
  m_isCustomLanguages = false;
  m_isEnableService = true;
  m_isEnablePrivacy = true;
  m_isEnableHelp = true;
  m_isEnableInviteUrl = false;
  m_splashScreenDuration = -1;
  m_defaultLanguage = -1;
  m_brandCode = "0000000";
  m_company = "Marquel";
  m_product = "QorClass";
  m_installDir = "QorClass";
  m_classroomName = "Classroom of Tavellink";
  m_serviceUrl = "https://www.qorclass.example/terms";
  m_privacyUrl = "https://www.qorclass.example/privacy";
  m_email = "support@qorclass.example";
  m_QRCode = QString::fromUtf8("公众号：QorClass");
  m_Tel.clear();
  m_languageList = {-1};
}

bool QLBrandConfig::loadConfig(const QString& path) {
  const bool ok = parseXml(path);
  if (!ok) resetDefaults();
  return ok;
}

bool QLBrandConfig::parseXml(const QString& path) {
  QFile f(path);
  if (!f.exists() || !f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QDomDocument doc;
  // Text that is not XML leaves the defaults (Qt may keep a partial tree).
  if (!doc.setContent(&f)) return true;
  const QDomElement root = doc.documentElement();
  for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    if (!e.hasChildNodes()) continue;
    const QString name = e.tagName();
    if (name == QLatin1String("brandCode")) {
      const QString v = e.firstChild().nodeValue();
      if (!v.isEmpty()) m_brandCode = v;
    } else if (name == QLatin1String("text")) {
      for (QDomElement t = e.firstChildElement(); !t.isNull(); t = t.nextSiblingElement()) {
        const QString n = t.tagName();
        if (n == QLatin1String("company") && t.hasChildNodes()) m_company = t.text();
        else if (n == QLatin1String("product") && t.hasChildNodes()) m_product = t.text();
        else if (n == QLatin1String("installDir")) m_installDir = t.text();
        else if (n == QLatin1String("classroomName")) m_classroomName = t.text();
      }
    } else if (name == QLatin1String("splashScreen")) {
      m_isEnableSplashScreen = enabled(e);
      const QDomElement d = childUpper(e, "DURATION");
      if (m_isEnableSplashScreen && !d.isNull()) m_splashScreenDuration = d.text().toInt(nullptr, 10);
    } else if (name == QLatin1String("language")) {
      m_isCustomLanguages = enabled(e);
      if (!m_isCustomLanguages) continue;
      m_languageList.clear();
      for (QDomElement l = e.firstChildElement(); !l.isNull(); l = l.nextSiblingElement()) {
        const QString upper = l.tagName().toUpper();
        if (!upper.contains(QLatin1String("LIST")) || !l.hasChildNodes()) continue;
        const int lang = languageOf(l.text());
        m_languageList.append(lang);
        if (upper == QLatin1String("LIST0")) m_defaultLanguage = lang;
      }
    } else if (name == QLatin1String("entry")) {
      for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        if (!c.hasChildNodes()) continue;
        const QString upper = c.tagName().toUpper();
        if (upper == QLatin1String("SERVICE") || upper == QLatin1String("PRIVACY")) {
          const bool on = enabled(c);
          QString& url = upper == QLatin1String("SERVICE") ? m_serviceUrl : m_privacyUrl;
          (upper == QLatin1String("SERVICE") ? m_isEnableService : m_isEnablePrivacy) = on;
          const QDomElement u = childUpper(c, "URL");
          if (on && !u.isNull()) url = u.text();
        } else if (upper == QLatin1String("HELP")) {
          m_isEnableHelp = enabled(c);
          if (!m_isEnableHelp) continue;
          struct {
            const char* tag;
            QString* value;
          } items[] = {{"EMAIL", &m_email}, {"QRCODE", &m_QRCode}, {"TEL", &m_Tel}};
          for (auto& item : items) {
            const QDomElement h = childUpper(c, item.tag);
            if (!h.isNull()) *item.value = enabled(h) ? h.text() : QString();
          }
        }
      }
    } else if (name == QLatin1String("invite")) {
      for (QDomElement u = e.firstChildElement(); !u.isNull(); u = u.nextSiblingElement()) {
        if (u.tagName().toUpper() != QLatin1String("URL")) continue;
        m_isEnableInviteUrl = enabled(u);
        break;
      }
    }
  }
  return true;
}
