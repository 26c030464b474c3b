#pragma once
// A class on loopback for end-to-end cases: the loopback application
// server's classroom script, the real media library's call on loopback
// relays with a lavfi camera and tone devices, a student whose facade is a
// fixture host, and the teacher's client (the program's controllers), whose
// facade its holder keeps as in the program.
//
//   qortest::ClassE2eRig rig(61, {session, classNum, teacherUid, studentUid});
//   ASSERT_EQ(rig.error, "");
//   rig.cls->addMember(...); rig.app = std::make_unique<QLAppController>(...);
//
// However the case ends, the client and its facade go before the call's
// servers, the classroom's handlers before the script.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/tone_devices.h"
// clang-format on

#include <memory>
#include <string>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/own_facade.h"
#include "support/appserver_fixture/class_script.h"

namespace qortest {

struct ClassE2eIds {
  int64_t session, classNum, teacher, student;
};

class ClassE2eRig {
 public:
  // devices: the hosts' audio device table (null: the platform's);
  // cameraSource: the lavfi source the cameras capture (a name lavfi does
  // not know: no camera opens).
  ClassE2eRig(uint32_t callSeed, const ClassE2eIds& ids,
              const HXAudioDeviceCImpl* devices = hxtest::toneDeviceTable({440, 660}),
              const std::string& cameraSource = "testsrc")
      : ids(ids), fresh_((apitest::freshCase(), true)), camera(320, 240, 15, cameraSource), call(callSeed, devices) {
    student = &call.addHost(ids.student, error);
    if (!error.empty()) return;
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    teacher = &call.adoptHost(ids.teacher, QLCallMgr::instance()->kit(), error);
    if (!error.empty()) {
      teacher = nullptr;
      return;
    }
    QLAccount::instance()->setUid(ids.teacher);
    cls = std::make_unique<ClassScript>(apitest::server(), ids.session, ids.classNum);
  }
  ~ClassE2eRig() {
    app.reset();
    apitest::server().reset();
    // The holder's facade goes, and everything it made is waited for.
    if (teacher) destroyOwnFacade(call, *teacher, runEventsAtEnd);
    QLCallMgr::destroyInstance();
  }
  ClassE2eRig(const ClassE2eRig&) = delete;
  ClassE2eRig& operator=(const ClassE2eRig&) = delete;

  const ClassE2eIds ids;
  std::string error;  // empty when the call and both hosts are up

 private:
  bool fresh_;

 public:
  hxtest::LavfiCamera camera;
  hxtest::FacadeCall call;
  hxtest::FacadeHost* student = nullptr;
  hxtest::FacadeHost* teacher = nullptr;
  std::unique_ptr<ClassScript> cls;
  std::unique_ptr<QLAppController> app;
  // The end runs the GUI thread's posted events while it waits for the
  // facade's parts to go.
  bool runEventsAtEnd = true;
};

}  // namespace qortest
