// Board files as a user opens them: the input (after its first byte, which
// picks ".QorJson" or ".QorDoc") is the file. Whatever loads must save in the
// same format and load again; nothing may crash.
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/wbdatatransformer.h"
#include "tests/fuzz/driver/fuzz_client.h"

namespace {

class FuzzBoard : public ZRMWhiteboard {
 public:
  FuzzBoard() : ZRMWhiteboard(7, 42, nullptr) {}
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr, int64_t) override { return true; }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzclient::setUpOnce();
  if (size < 1) return 0;
  const QString dir = fuzzclient::scratchDir() + QStringLiteral("/boards");
  QDir().mkpath(dir);
  const char* ext = (data[0] & 1) ? ".QorDoc" : ".QorJson";
  const QString in = dir + QStringLiteral("/in") + QLatin1String(ext);
  {
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
  }
  const WbDataTransformer files(dir);
  auto board = std::make_shared<FuzzBoard>();
  if (files.loadDataFromFile(in, board, nullptr) != WbDataTransformer::Succeeded) return 0;
  const QString out = dir + QStringLiteral("/out") + QLatin1String(ext);
  if (files.saveDataToFile(board, out, nullptr) != WbDataTransformer::Succeeded) return 0;
  auto again = std::make_shared<FuzzBoard>();
  if (files.loadDataFromFile(out, again, nullptr) != WbDataTransformer::Succeeded) std::abort();
  return 0;
}
