// The class controller with 300 students, against the client tests'
// loopback application server and a recording call manager whose callbacks
// come from a thread of their own. Times are the GUI thread's.
//
// Member list:
//   BM_FirstJoinReport   the first member report (the teacher, this client,
//                        and 300 students): items made, one full refresh
//   BM_MemberListReply   the member-list reply of 300 students handled
//   BM_SortStudents      the member panel sorted by name, ascending and
//                        descending in turn
//   BM_SearchStudents    the panel searched ("an") and restored (" ")
//   BM_RejoinStorm       all 300 students leave and come back, one report
//                        each: the reports' GUI time and the requests sent
//   BM_UnchangedStatus   a call-status report equal to the last one (the
//                        change signals it emits are counted)
// Custom signals:
//   BM_CustomSignalBurst 1,000 signals from the teacher (microphones,
//                        rewards, stage) fired at once on the library's
//                        thread while the GUI thread runs: time to the last
//                        one handled, the deepest queue seen, and stage-model
//                        rebuilds per stage signal (half of the stage signals
//                        repeat the current stage)
//   build/rel/bench/class_controller_bench
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLCallStatusDataItem.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"
#include "zrmkit/call/ZRMCallManagerDelegate.h"

using apitest::server;
using nlohmann::json;

// The controller's reply and status handlers, reached as the HTTP pool and
// the call delegate reach them on the GUI thread.
struct QLClassManCtlTestAccess {
  static void membersReply(QLClassManCtlController& c, const json& data) { c.handleMembersReply(200, data); }
  static void callStatus(QLClassManCtlController& c, std::shared_ptr<ZRMCallStatus> s) {
    c.handleCallStatusReceived(std::move(s));
  }
  static void customSignal(QLClassManCtlController& c, ZRMCustomSignal s) { c.handleCustomSignal(std::move(s)); }
};

namespace {

constexpr int64_t kSession = 5001;
constexpr int64_t kTeacher = 1000;  // this client
constexpr int kStudents = 300;
const std::string kState = "/edu_appserver/classroom/state/5001";
const std::string kMembers = "/edu_appserver/classroom/members/5001";
const std::string kMyRecord = "/edu_appserver/classroom/members/5001/1000";

const char* const kNames[] = {"Anna", "Dan", "bob", "Ali", "zoe", "Mia", "Lars", "Ivan", "Chen", "Nora"};

int64_t studentUid(int i) { return 2000 + i; }

json memberList() {
  json members = json::array();
  for (int i = 0; i < kStudents; ++i)
    members.push_back({{"uid", studentUid(i)},
                       {"nickname", std::string(kNames[i % 10]) + " " + std::to_string(i)},
                       {"roleType", 2}});
  return {{"teacher", {{"uid", kTeacher}, {"nickname", "Tan"}}}, {"members", members}};
}

std::vector<int64_t> everyone() {
  std::vector<int64_t> uids{kTeacher};
  for (int i = 0; i < kStudents; ++i) uids.push_back(studentUid(i));
  return uids;
}

class Rig {
 public:
  Rig() {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    cm_ = std::make_shared<hxtest::RecordingCallManager>();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    QLAccount::instance()->setUid(kTeacher);
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("POST", "/edu_appserver/classroom/device", apitest::ok());
    server().script("GET", "/edu_appserver/userprofile/getUserProfiles", apitest::ok());
    server().script("GET", kState, apitest::ok(R"({"courseName":"Maths","teacher":1000})"));
    server().script("GET", kMyRecord, apitest::ok(R"({"roleType":1,"nickname":"Tan"})"));
    server().script("GET", kMembers, apitest::ok(memberList().dump()));
    // One member's record (a later joiner).
    server().handle("GET", kMembers + "/", [](const hxtest::RecordedRequest&) {
      return apitest::ok(R"({"roleType":2,"nickname":"Back"})");
    });
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.showToast = [](const QString&) {};
    app_->setHooks(h);
    cc_ = app_->classManCtlController();
    auto s = app_->getClassroomSession();
    s->setSessionId(kSession);
    s->setTeacherUid(kTeacher);
  }
  ~Rig() {
    app_.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  // Up to classDataPrepared, the delegate on the call.
  bool prepare() {
    QSignalSpy prepared(cc_, &QLClassManCtlController::classDataPrepared);
    app_->setIsJoining(true);
    cc_->joinClass();
    if (!qortest::waitFor([&] { return prepared.count() == 1; })) return false;
    app_->addDelegatesToCallManager();
    return true;
  }
  // The first report and the list reply handled.
  bool enter() {
    if (!prepare()) return false;
    QSignalSpy ready(cc_, &QLClassManCtlController::courseDataReady);
    cc_->handleMembersJoined(everyone(), kSession);
    if (!qortest::waitFor([&] { return ready.count() == 1; }, 30000)) return false;
    qortest::drainEvents();
    return cc_->studentDataItemList().size() == kStudents;
  }
  size_t requestsFor(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& r : server().requests())
      if (r.path.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

  std::shared_ptr<hxtest::RecordingCallManager> cm_;
  std::unique_ptr<QLAppController> app_;
  QLClassManCtlController* cc_ = nullptr;
};

// Runs the GUI thread's events as they come (no polling pause) until pred
// holds; bounded.
template <typename Pred>
bool pumpUntil(Pred pred, int maxMs) {
  QTimer wake;  // wakes the wait now and then so the bound is checked
  wake.start(50);
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > maxMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void BM_FirstJoinReport(benchmark::State& state) {
  size_t full = 0, single = 0;
  for (auto _ : state) {
    Rig rig;
    if (!rig.prepare()) {
      state.SkipWithError("join did not prepare");
      return;
    }
    QSignalSpy ready(rig.cc_, &QLClassManCtlController::courseDataReady);
    const size_t before = rig.requestsFor(kMembers + "/");
    const std::vector<int64_t> uids = everyone();
    QElapsedTimer t;
    t.start();
    rig.cc_->handleMembersJoined(uids, kSession);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    if (!qortest::waitFor([&] { return ready.count() == 1; }, 30000)) {
      state.SkipWithError("no member list");
      return;
    }
    full = rig.requestsFor(kMembers) - rig.requestsFor(kMembers + "/");
    single = rig.requestsFor(kMembers + "/") - before;
  }
  state.counters["full_refreshes"] = static_cast<double>(full);
  state.counters["single_fetches"] = static_cast<double>(single);
}
BENCHMARK(BM_FirstJoinReport)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MemberListReply(benchmark::State& state) {
  Rig rig;
  if (!rig.enter()) {
    state.SkipWithError("class not entered");
    return;
  }
  const json data = memberList();
  for (auto _ : state) QLClassManCtlTestAccess::membersReply(*rig.cc_, data);
  state.counters["students"] = static_cast<double>(rig.cc_->studentDataItemList().size());
}
BENCHMARK(BM_MemberListReply)->Unit(benchmark::kMillisecond);

void BM_SortStudents(benchmark::State& state) {
  Rig rig;
  if (!rig.enter()) {
    state.SkipWithError("class not entered");
    return;
  }
  int type = QLClassManCtlController::ORDER_ASC;
  for (auto _ : state) {
    rig.cc_->orderInClassStudents(QLClassManCtlController::ORDER_BY_NAME, type);
    type = type == QLClassManCtlController::ORDER_ASC ? QLClassManCtlController::ORDER_DESC
                                                      : QLClassManCtlController::ORDER_ASC;
  }
}
BENCHMARK(BM_SortStudents)->Unit(benchmark::kMicrosecond);

void BM_SearchStudents(benchmark::State& state) {
  Rig rig;
  if (!rig.enter()) {
    state.SkipWithError("class not entered");
    return;
  }
  bool search = true;
  for (auto _ : state) {
    rig.cc_->searchInClassStudents(search ? "an" : " ");
    search = !search;
  }
}
BENCHMARK(BM_SearchStudents)->Unit(benchmark::kMicrosecond);

void BM_RejoinStorm(benchmark::State& state) {
  Rig rig;
  if (!rig.enter()) {
    state.SkipWithError("class not entered");
    return;
  }
  size_t requests = 0, fetches = 0;
  for (auto _ : state) {
    const size_t before = server().requests().size();
    const size_t fetchesBefore = rig.requestsFor(kMembers + "/");
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kStudents; ++i) rig.cc_->handleMembersLeaved({studentUid(i)}, kSession);
    for (int i = 0; i < kStudents; ++i) rig.cc_->handleMembersJoined({studentUid(i)}, kSession);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    // Every request of the storm answered before the next round.
    qortest::waitFor([&] { return rig.requestsFor(kMembers + "/") >= fetchesBefore + kStudents; }, 60000);
    qortest::waitFor([&] { return server().inFlight() == 0; }, 30000);
    qortest::drainEvents();
    requests = server().requests().size() - before;
    fetches = rig.requestsFor(kMembers + "/") - fetchesBefore;
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["single_fetches"] = static_cast<double>(fetches);
}
BENCHMARK(BM_RejoinStorm)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_UnchangedStatus(benchmark::State& state) {
  Rig rig;
  if (!rig.enter()) {
    state.SkipWithError("class not entered");
    return;
  }
  auto status = std::make_shared<ZRMCallStatus>();
  status->trafficIn = 1200;
  status->trafficOut = 800;
  status->bandwidthUp = 900;
  status->bandwidthDown = 1500;
  status->rtt = 40;
  QLClassManCtlTestAccess::callStatus(*rig.cc_, status);  // the last report
  // Every change signal of the status item and the controller's level.
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  const QMetaObject* mo = rig.cc_->callStatusDataItem()->metaObject();
  for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    if (m.methodType() != QMetaMethod::Signal) continue;
    const QByteArray sig = "2" + m.methodSignature();
    spies.push_back(std::make_unique<QSignalSpy>(rig.cc_->callStatusDataItem(), sig.constData()));
  }
  spies.push_back(std::make_unique<QSignalSpy>(rig.cc_, &QLClassManCtlController::networkQualityLevelChanged));
  for (auto _ : state) QLClassManCtlTestAccess::callStatus(*rig.cc_, status);
  size_t emitted = 0;
  for (const auto& s : spies) emitted += static_cast<size_t>(s->count());
  state.counters["signals_per_report"] = static_cast<double>(emitted) / state.iterations();
}
BENCHMARK(BM_UnchangedStatus)->Unit(benchmark::kMicrosecond);

ZRMCustomSignal teacherSignal(int event, const json& info) {
  ZRMCustomSignal s;
  s.fromUid = kTeacher;
  s.toUid = -1;
  s.sessionId = kSession;
  s.option = std::make_shared<json>(json{{"event", event}});
  s.info = std::make_shared<json>(info);
  return s;
}

// 1,000 signals: microphones, rewards and stage in turn; the stage changes on
// every other stage signal.
std::vector<ZRMCustomSignal> burst(int64_t firstTime) {
  std::vector<ZRMCustomSignal> out;
  int stage = 0;
  for (int i = 0; i < 1000; ++i) {
    const int64_t uid = studentUid(i % kStudents);
    switch (i % 3) {
      case 0:
        out.push_back(teacherSignal(1, {{"changedMembers", {uid}}, {"banned", i % 2 == 0}}));
        break;
      case 1:
        out.push_back(teacherSignal(5, {{"members", {uid}}, {"count", {i}}}));
        break;
      default: {
        const int group = (stage++ / 2) % 50;
        const json members = {studentUid(group * 6), studentUid(group * 6 + 1), studentUid(group * 6 + 2)};
        out.push_back(teacherSignal(6, {{"eventTime", firstTime + i}, {"members", members}, {"speaker", 0}}));
      }
    }
  }
  return out;
}

void BM_CustomSignalBurst(benchmark::State& state) {
  Rig rig;
  if (!rig.enter()) {
    state.SkipWithError("class not entered");
    return;
  }
  size_t stageSignals = 0;
  for (const auto& s : burst(0)) stageSignals += (*s.option)["event"] == 6 ? 1 : 0;
  std::atomic<int> sent{0};
  int handled = 0, deepest = 0, rebuilds = 0;
  QObject::connect(rig.cc_, &QLClassManCtlController::customSignalReceived, [&](const ZRMCustomSignal&) {
    ++handled;
    deepest = std::max(deepest, sent.load() - handled + 1);
  });
  QObject::connect(rig.cc_, &QLClassManCtlController::stageMembersRefreshed,
                   [&](QStringList, QLEnum::StageRefreshStrategy) { ++rebuilds; });
  int rounds = 0, rebuildsTotal = 0;
  for (auto _ : state) {
    const std::vector<ZRMCustomSignal> orders = burst(100000 + rounds * 10000);  // stage times go on rising
    sent = 0;
    handled = 0;
    rebuilds = 0;
    QElapsedTimer t;
    t.start();
    std::thread library([&] {
      rig.cm_->callBack([&](ZRMCallManagerDelegate& d) {
        // The class controller's delegate only (the app-command registry
        // is on the call as well).
        if (!dynamic_cast<QLClassManCtlCallDelegate*>(&d)) return;
        for (const auto& s : orders) {
          ++sent;
          d.onReceiveCustomSignal(s);
        }
      });
    });
    const bool all = pumpUntil([&] { return handled >= static_cast<int>(orders.size()); }, 60000);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    library.join();
    if (!all || sent.load() != static_cast<int>(orders.size())) {
      state.SkipWithError("not every signal handled");
      return;
    }
    ++rounds;
    rebuildsTotal += rebuilds;
  }
  state.counters["peak_queue"] = deepest;
  state.counters["stage_signals"] = static_cast<double>(stageSignals);
  state.counters["rebuilds_per_stage_signal"] = static_cast<double>(rebuildsTotal) / (rounds * stageSignals);
}
BENCHMARK(BM_CustomSignalBurst)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
