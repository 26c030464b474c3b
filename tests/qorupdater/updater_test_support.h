#pragma once
// Helpers of the updater tests: zip packages built in the test, MD5 texts,
// the conf reply, and a log file the tests read back.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

#include "support/appserver_fixture/appserver_fixture.h"

namespace updtest {

constexpr const char* kConfPath = "/edu_appserver/system/app/conf/getConfBeforeLogin";

struct ZipEntry {
  QString name;      // path in the archive; a trailing "/" makes a folder
  QByteArray data;   // file content, or the link target
  bool link = false;
  bool executable = false;
  int mode = -1;  // permission bits recorded for a file; -1: 0755 or 0644 by executable
};

// Writes the archive; false when QuaZip refused.
bool makeZip(const QString& path, const std::vector<ZipEntry>& entries);
QString md5Hex(const QByteArray& data);
// The stand-in publisher's signature of a package (base64 of the Ed25519
// signature over its SHA-256), made with the test key whose public half the
// test deployment names (qortest::AppServer::kTestPackageKey).
std::string signB64(const QByteArray& package);
QByteArray readAll(const QString& path);
void writeFile(const QString& path, const QByteArray& data);
// Every file under dir (relative path -> content), for byte comparisons.
std::map<QString, QByteArray> snapshot(const QString& dir);

// The conf reply with an upgrade record of these fields (JSON object text
// of the record's members, e.g. R"("target_version":"16")").
std::string confBody(const std::string& upgradeMembers);

// One application server for the whole test program; its deployment file is
// in place before anything reads deployment values.
qortest::AppServer& server();

// The program's log (log4z into a temporary folder), read back from a mark.
class TestLog {
 public:
  static void start();
  static size_t mark();
  static std::string since(size_t mark);
};

}  // namespace updtest
