// App commands as a member's client sends them: the envelope check of the
// receiver registry (does the envelope name another sender?), then every
// receiver registered with it: the class controller's (hand-ups, the seat
// area), the class view model's (layout commands), the tool pages' and the
// breakout rooms'. The first byte picks the sender the call names; then
// either a command built from the bytes (every number at the edges of the
// integer types) or the bytes as they came. Nothing may crash or reach
// undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qorclass/classmanagecontrol/QLClassMainCtrlWebNativeCaller.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "tests/fuzz/driver/fuzz_client.h"
#include "tests/fuzz/driver/fuzz_json.h"

namespace {

const int64_t kSenders[] = {1201, 1202, 2002, 0, -1, INT64_MAX};

struct Receivers {
  std::shared_ptr<QLWebNativeCallerManager> registry = std::make_shared<QLWebNativeCallerManager>();
  std::shared_ptr<QLClassMainCtrlWebNativeCaller> classCaller = QLClassMainCtrlWebNativeCaller::create();
  std::shared_ptr<ClassViewModel> layout = std::make_shared<ClassViewModel>();
  WebNativeProtocolViewModel tools;
  QLSubClassroomMgr rooms{nullptr};
  Receivers() {
    registry->addCaller(classCaller);
    registry->addCaller(layout);
    WebNativeProtocolViewModel::Services s;
    s.currentRole = [] { return 2; };
    s.memberRole = [](qint64 uid) { return uid == 1201 ? 1 : 2; };
    s.memberPaintAuth = [](qint64) { return false; };
    s.currentPaintAuth = [] { return false; };
    s.registry = [r = registry] { return r; };
    tools.setServices(std::move(s));
    tools.starStudentToolCaller();
    QObject::connect(classCaller.get(), &QLClassMainCtrlWebNativeCaller::appProtocolReceived, &rooms,
                     &QLSubClassroomMgr::handleAppProtocolReceived);
  }
};

std::string built(fuzzjson::Input& in, int64_t sender) {
  static const char* const kC[] = {"rh", "ds", "video", "privateChat", "cd", "rp", "mq", "cs", "requestSyncData",
                                   "classData"};
  static const char* const kA[] = {"rh", "sw", "hw", "rw", "sy", "bg", "ed", "st", "cw"};
  static const char* const kP[] = {"handUp", "f", "tx", "ty", "tWidth", "tHeight", "hidden", "videoLayoutAuto"};
  nlohmann::json m = nlohmann::json::object();
  m["c"] = kC[in.byte() % (sizeof kC / sizeof kC[0])];
  m["a"] = kA[in.byte() % (sizeof kA / sizeof kA[0])];
  if (in.flag()) m["wid"] = in.value();
  nlohmann::json p = in.object(kP);
  if (in.flag()) p["uid"] = "2001";
  if (in.flag()) p["uids"] = nlohmann::json::array({in.value(), "2002"});
  m["p"] = p;
  if (in.flag()) {
    nlohmann::json remote = {{"st", in.value()}};
    remote["uid"] = in.flag() ? nlohmann::json(std::to_string(sender)) : in.value();
    m["remote"] = remote;
  }
  return m.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzclient::setUpOnce();
  fuzzclient::setUpEnvelope();
  if (size < 1) return 0;
  static Receivers* r = new Receivers();
  const int64_t sender = kSenders[(data[0] & 0x7f) % (sizeof kSenders / sizeof kSenders[0])];
  fuzzjson::Input in(data + 1, size - 1);
  const std::string text = (data[0] & 0x80) ? built(in, sender) : in.rest();
  r->registry->onAppCommandReceived(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                                    sender);
  fuzzclient::drain();
  r->tools.resetRecvData();
  return 0;
}
