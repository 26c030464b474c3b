// What the updater reads from its server and its package: the upgrade
// information reply (first byte even), or a package (first byte odd) whose
// entry names and hash list come from the input: text up to the first NUL is
// the hash list, each following line an entry name. The package is
// extracted and its hash list checked against it and the installed files;
// nothing may crash, and no file may appear outside the extraction folder.
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <string>

#include "qorupdater/qlupdatemodel.h"
#include "tests/fuzz/driver/fuzz_client.h"
#include "zrmsdwan/utils/ZRMJson.h"

namespace {

QString root() { return fuzzclient::scratchDir() + QStringLiteral("/updater"); }

QLUpdateModel& model() {
  // Destroyed at exit: its HTTP thread is stopped before the process ends.
  static std::unique_ptr<QLUpdateModel> m = [] {
    QLUpdateOptions o;
    o.appDir = root() + QStringLiteral("/app");
    o.productName = QStringLiteral("QorlenFuzz");
    o.companyName = QStringLiteral("QorlenFuzz");
    QDir().mkpath(o.appDir + QStringLiteral("/bin"));
    for (const char* f : {"/bin/u.dll", "/a.dll"}) {
      QFile file(o.appDir + QLatin1String(f));
      if (file.open(QIODevice::WriteOnly)) file.write("A");
    }
    // Qt's network set-up made here first: its globals then outlive the
    // model, whose HTTP thread may still be starting when the run ends.
    { QNetworkAccessManager warm; }
    auto model = std::make_unique<QLUpdateModel>(o);
    // The steps are only announced: no download, installation or restart.
    QObject::disconnect(model.get(), &QLUpdateModel::updateStepChanged, model.get(),
                        &QLUpdateModel::slotUpdateStepChanged);
    return model;
  }();
  return *m;
}

// Every file under the scratch root outside the extraction folder.
QStringList filesOutside(const QString& extractDir) {
  QStringList out;
  QDirIterator it(root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    if (!extractDir.isEmpty() && f.startsWith(extractDir + QLatin1Char('/'))) continue;
    out << f;
  }
  out.sort();
  return out;
}

bool writeZip(const QString& path, const QByteArray& hashList, const QList<QByteArray>& names) {
  QuaZip zip(path);
  if (!zip.open(QuaZip::mdCreate)) return false;
  auto add = [&zip](const QString& name, const QByteArray& data) {
    QuaZipNewInfo info(name);
    info.externalAttr = static_cast<quint32>((name.endsWith('/') ? S_IFDIR | 0755 : S_IFREG | 0644)) << 16;
    QuaZipFile f(&zip);
    if (!f.open(QIODevice::WriteOnly, info)) return;
    if (!name.endsWith('/')) f.write(data);
    f.close();
  };
  add(QStringLiteral("9.9.9/hash.xml"), hashList);
  for (const QByteArray& n : names) add(QString::fromUtf8(n), "B");
  zip.close();
  return zip.getZipError() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzclient::setUpOnce();
  if (size < 1) return 0;
  QLUpdateModel& m = model();
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    if (hxjson::nestingDepth(rest) > hxjson::kMaxDepth) return 0;  // the HTTP client refuses these
    auto reply = std::make_shared<nlohmann::json>(nlohmann::json::parse(rest, nullptr, false));
    if (reply->is_discarded()) return 0;
    m.handleConfReply(200, reply);
    QLUpdateModel::getFixedVersionNum(m.upgradeInfo().target_version);
    QLUpdateModel::packageFileName(m.upgradeInfo().url);
    fuzzclient::drain();
    return 0;
  }
  const QByteArray bytes = QByteArray::fromStdString(rest);
  const int nul = bytes.indexOf('\0');
  const QByteArray hashList = nul < 0 ? bytes : bytes.left(nul);
  QList<QByteArray> names;
  if (nul >= 0) {
    for (const QByteArray& n : bytes.mid(nul + 1).split('\n'))
      if (!n.isEmpty() && names.size() < 16) names << n;
  }
  const QString updates = root() + QStringLiteral("/updates");
  QDir().mkpath(updates);
  const QString zip = updates + QStringLiteral("/9.9.9.zip");
  const QStringList before = filesOutside(QString());
  if (!writeZip(zip, hashList, names)) {
    QFile::remove(zip);
    return 0;
  }
  m.setDownloadFilePath(zip);
  m.startExtract();
  const QString extractDir = m.extractDir();
  QStringList after = filesOutside(extractDir);
  after.removeAll(zip);  // the extraction removes it; a failed open may not
  if (after != before) std::abort();
  if (!m.hashFilePath().isEmpty()) m.startCheck();
  fuzzclient::drain();
  QDir(extractDir).removeRecursively();
  QFile::remove(zip);
  return 0;
}
