#include "qorclass/utils/QLPlatformUtils.h"

#include <QFile>

namespace {

// One DMI value: the first line, without surrounding blanks. The files are
// a few bytes long; a bound keeps a strange root from feeding us more.
QString dmiValue(const QString& root, const char* name) {
  QFile f(root + QLatin1Char('/') + QLatin1String(name));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readLine(256)).trimmed();
}

}  // namespace

QString getDeviceModel(const QString& dmiRoot) {
  QString maker = dmiValue(dmiRoot, "sys_vendor");
  QString model = dmiValue(dmiRoot, "product_name");
  if (maker.isEmpty() && model.isEmpty()) {
    maker = dmiValue(dmiRoot, "board_vendor");
    model = dmiValue(dmiRoot, "product_family");
  }
  return maker + QLatin1Char(' ') + model;
}

int getWindowsVersion() { return 0; }
