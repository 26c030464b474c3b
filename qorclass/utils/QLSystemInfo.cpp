#include "qorclass/utils/QLSystemInfo.h"

#include <QFile>

#include "qorclass/utils/QLPlatformUtils.h"

namespace {
// "Name:   12345 kB" -> bytes; false when the line is not that field.
bool field(const QByteArray& line, const char* name, uint64_t& out) {
  if (!line.startsWith(name)) return false;
  QByteArray rest = line.mid(static_cast<int>(qstrlen(name))).trimmed();
  const bool kb = rest.endsWith("kB");
  if (kb) rest.chop(2);
  bool ok = false;
  const qulonglong v = rest.trimmed().toULongLong(&ok);
  if (!ok) return false;
  out = kb ? v * 1024 : v;
  return true;
}
}  // namespace

void getPhysicalMemory(uint64_t& available, uint64_t& total, const QString& memInfoPath) {
  QFile f(memInfoPath);
  if (!f.open(QIODevice::ReadOnly)) return;
  uint64_t avail = 0, tot = 0;
  bool haveAvail = false, haveTotal = false;
  // /proc files report no size: read until the end, bounded.
  const QList<QByteArray> lines = f.read(1 << 16).split('\n');
  for (const QByteArray& line : lines) {
    haveTotal = field(line, "MemTotal:", tot) || haveTotal;
    haveAvail = field(line, "MemAvailable:", avail) || haveAvail;
  }
  if (haveTotal) total = tot;
  if (haveAvail) available = avail;
}

std::string getDeviceModelString() { return getDeviceModel().toUtf8().toStdString(); }
