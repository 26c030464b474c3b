// The web tools' protocol as the client takes it: messages of the other
// members (on a student from the teacher's side, on a teacher from the
// students'), from each kind of sender, and messages of the tool pages. The
// first byte picks the path and the sender; then either a message built from
// the bytes (known commands, every number from the edges of the integer
// types) or the bytes as text. Nothing may crash, throw or reach undefined
// behaviour; a refused number is a bad field, not a cast.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "tests/fuzz/driver/fuzz_client.h"
#include "tests/fuzz/driver/fuzz_json.h"

namespace {

constexpr qint64 kTeacher = 1201;
constexpr qint64 kAssistant = 1209;
constexpr qint64 kStudent = 1202;
constexpr qint64 kPainter = 1203;
const qint64 kSenders[] = {kTeacher, kAssistant, kStudent, kPainter, 4444, 0};

// Page downloads ("df", QR code pictures) fetch addresses: not exercised.
const char* const kCommands[] = {"cd", "rp", "mq", "ct", "cs", "media", "qr", "im", "x"};
const char* const kActions[] = {"st", "cw", "sy", "sd", "ou", "sw", "hw", "ct", "rw", "mv", "os", "ds", "te", "in"};

struct Model {
  int role = 1;
  WebNativeProtocolViewModel vm;
  Model() {
    WebNativeProtocolViewModel::Services s;
    s.currentRole = [this] { return role; };
    s.currentPaintAuth = [] { return false; };
    s.memberRole = [](qint64 uid) {
      if (uid == kTeacher) return 1;
      if (uid == kAssistant) return 3;
      if (uid == kStudent || uid == kPainter) return 2;
      return -1;
    };
    s.memberPaintAuth = [](qint64 uid) { return uid == kPainter; };
    s.token = [] { return QStringLiteral("tok"); };
    s.lessonId = [] { return QStringLiteral("L9"); };
    s.serverBase = [] { return QStringLiteral("http://127.0.0.1:9"); };
    s.appDir = [] { return fuzzclient::scratchDir(); };
    s.dataPath = [] { return fuzzclient::scratchDir(); };
    s.requestStuUpDown = [](const QString&, bool) {};
    s.sdkLogout = [] {};
    s.kickOut = [](const QString&, const QString&, const QString&, qint64) {};
    s.reportCoursewareEvent = [](bool, const QString&, quint64) {};
    s.registry = [] { return std::make_shared<QLWebNativeCallerManager>(); };
    vm.setServices(std::move(s));
  }
};

nlohmann::json built(fuzzjson::Input& in) {
  static const char* const kPageKeys[] = {"page", "ratio", "tx", "ty", "tWidth", "tHeight", "progress", "self",
                                          "status", "w", "h", "subTitleShow"};
  nlohmann::json m = nlohmann::json::object();
  m["c"] = kCommands[in.byte() % (sizeof kCommands / sizeof kCommands[0])];
  m["a"] = kActions[in.byte() % (sizeof kActions / sizeof kActions[0])];
  if (in.flag()) m["wid"] = in.value();
  if (in.flag()) m["b"] = in.value();
  nlohmann::json p = in.object(kPageKeys);
  if (in.flag()) {
    static const char* const kPc[] = {"tx", "ty", "tWidth", "tHeight"};
    p["pc"] = in.object(kPc);
  }
  if (in.flag()) {
    static const char* const kMsg[] = {"kickTime"};
    nlohmann::json msg = in.object(kMsg);
    msg["ip"] = "i";
    msg["deviceName"] = "d";
    p["msg"] = msg;
  }
  if (in.flag()) {
    p["type"] = "pdf";
    p["sourceId"] = "s";
    p["sourceName"] = "n";
    p["sourceList"] = nlohmann::json::array({"u"});
  }
  if (in.flag()) p["uids"] = nlohmann::json::array({"1202", in.value()});
  m["p"] = p;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzclient::setUpOnce();
  fuzzclient::setUpEnvelope();
  if (size < 2) return 0;
  static Model* model = new Model();
  const uint8_t how = data[0];
  fuzzjson::Input in(data + 1, size - 1);
  std::string text;
  if (how & 0x80) {
    text = built(in).dump();
  } else {
    text = in.rest();
    if (text.find("df") != std::string::npos) return 0;  // no downloads
  }
  const QString q = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  const qint64 sender = kSenders[(how >> 2) % (sizeof kSenders / sizeof kSenders[0])];
  WebNativeProtocolViewModel::resetCloudDiskOpenTime();
  switch (how & 3) {
    case 0:
      model->role = 2;
      model->vm.receiveTeacherData(q, sender);
      break;
    case 1:
      model->role = 1;
      model->vm.recvStudentData(q, sender);
      break;
    case 2:
      model->role = 3;  // the assistant's page: downloads are not its to ask
      model->vm.recvJsDataAndSendOut(q, how & 0x40);
      model->vm.recvJsDataWithQRCodeAvatarInfo(q);
      break;
    default: {
      model->role = 2;
      // Exact for any text, a NUL included (what UTF-8 can carry of it).
      const QByteArray utf8 = q.toUtf8();
      if (model->vm.decodeString(model->vm.encodeString(q)) != QString::fromUtf8(utf8.constData(), utf8.size()))
        std::abort();
      model->vm.decodeString(q);
      break;
    }
  }
  // The stored tool messages must not grow without bound.
  if ((how & 0x3c) == 0) model->vm.resetRecvData();
  fuzzclient::drain();
  return 0;
}
