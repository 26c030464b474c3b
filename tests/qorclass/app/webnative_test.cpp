// The app-command envelope, its sending and the receiver registry: packed
// texts compared whole, the bytes a call manager is handed, dispatch while
// receivers come and go, and two real facades in a call on loopback.
#include <gtest/gtest.h>

#include <QSysInfo>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "qorbasekits/utils/QLClock.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorlen_deploy_config.h"
#include "support/appcommand_bus.h"
#include "support/call_manager_fake.h"
#include "support/facade_call.h"
#include "support/wait.h"
// After the relay's header: Qt's "signals" keyword would rename its method.
#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace {

constexpr quint64 kNow = 1765000000123ull;
constexpr uint64_t kOffset = 1500;

using FrameRecorder = hxtest::FrameRecordingCallManager;

QLWebNativeContext inClass() {
  QLWebNativeContext c;
  c.sessionId = 77;
  c.lessonId = "L9";
  c.role = 1;
  c.students = {{"Bo", "1202", true, 2}, {"Cy", "1203", false, 2}};
  c.uid = 1201;
  c.nickname = "Ann";
  c.languageType = 0;
  c.net = "https://app.example";
  return c;
}

QLWebNativeContext outsideClass() {
  QLWebNativeContext c;
  c.uid = 1201;
  c.nickname = "Ann";
  return c;
}

// Sources as a test sets them, reset on exit.
class Envelope : public ::testing::Test {
 protected:
  void SetUp() override {
    QLClock::freeze(kNow);
    QLWebNativeProtocol::setServerOffsetSource([] { return kOffset; });
    use(inClass());
    QLWebNativeProtocol::setCallManagerSource([cm = cm_] { return cm; });
  }
  void TearDown() override {
    QLWebNativeProtocol::setContextSource(nullptr);
    QLWebNativeProtocol::setCallManagerSource(nullptr);
    QLWebNativeProtocol::setServerOffsetSource(nullptr);
    QLClock::unfreeze();
  }
  void use(const QLWebNativeContext& ctx) {
    QLWebNativeProtocol::setContextSource([ctx](QLWebNativeContext& out) {
      out = ctx;
      return true;
    });
  }
  std::shared_ptr<FrameRecorder> cm_ = std::make_shared<FrameRecorder>();
};

std::string fill(std::string text) {
  auto put = [&text](const std::string& key, const std::string& value) {
    for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
  };
  put("$REMOTE_TAIL", R"("os":"windows","osversion":"$OS","r":$R,"sid":"$SID","st":$ST,"uc":$UC,"uid":"1201"})");
  put("$OS", QSysInfo::prettyProductName().toStdString());
  put("$APP", QORLEN_VERSION_TEXT);
  put("$ST", std::to_string(kNow - kOffset));
  put("$LTS", std::to_string(kNow));
  return text;
}

TEST_F(Envelope, PackedTextsMatchTheirGoldenForms) {
  struct Case {
    const char* name;
    QLWebNativeContext ctx;
    const char* payload;
    bool remote;
    QMap<QString, QString> extra;
    std::string expected;  // "" : refused
  };
  const std::string remoteInClass =
      R"("remote":{"appversion":"$APP","device":"pc","lang":"zhCN","nn":"Ann",)"
      R"("os":"windows","osversion":"$OS","r":1,"sid":"77","st":$ST,"uc":2,"uid":"1201"})";
  QLWebNativeContext english = inClass();
  english.languageType = 1;
  english.nickname = "李雷";
  QLWebNativeContext system = inClass();
  system.languageType = -1;
  const std::vector<Case> cases = {
      {"keys sorted at every level", inClass(), R"({"p":{"z":1,"b":[{"y":1,"x":2}]},"c":"x","a":"y"})", true, {},
       R"({"a":"y","c":"x","p":{"b":[{"x":2,"y":1}],"z":1},)" + remoteInClass + "}"},
      {"null gives only remote", inClass(), "null", true, {}, "{" + remoteInClass + "}"},
      {"old remote replaced", inClass(), R"({"remote":"forged","c":1})", true, {}, R"({"c":1,)" + remoteInClass + "}"},
      {"outside a class, local", outsideClass(), "null", false, {},
       R"({"local":{"lang":"zhCN","lessonId":"","lts":$LTS,"net":"","nn":"Ann","r":-1,"sid":"-1","st":$ST,)"
       R"("uc":0,"uid":"1201","ul":[]}})"},
      {"local lists students, extras replace fixed keys", english, R"({"c":3,"local":{"x":1}})", false,
       {{"net", "wss://x"}, {"zz", "q"}},
       R"({"c":3,"local":{"lang":"en","lessonId":"L9","lts":$LTS,"net":"wss://x","nn":"李雷","r":1,"sid":"77",)"
       R"("st":$ST,"uc":2,"uid":"1201","ul":[{"nn":"Bo","onstage":1,"r":2,"uid":"1202"},)"
       R"({"nn":"Cy","onstage":0,"r":2,"uid":"1203"}],"zz":"q"}})"},
      {"system language is Chinese", system, "{}", true, {}, "{" + remoteInClass + "}"},
      {"array", inClass(), "[1,2]", true, {}, ""},
      {"string", inClass(), R"("text")", true, {}, ""},
      {"number", inClass(), "3", false, {}, ""},
      {"boolean", inClass(), "true", true, {}, ""},
      {"not JSON", inClass(), "{\"c\":", true, {}, ""},
      {"trailing text", inClass(), "{} {}", true, {}, ""},
  };
  for (const auto& c : cases) {
    use(c.ctx);
    EXPECT_EQ(QLWebNativeProtocol::packProtocol(QString::fromUtf8(c.payload), c.remote, c.extra), fill(c.expected))
        << c.name;
  }
}

TEST_F(Envelope, NothingIsPackedWithoutAClassController) {
  QLWebNativeProtocol::setContextSource(nullptr);
  EXPECT_EQ(QLWebNativeProtocol::packProtocol("{}", true, {}), "");
  QLWebNativeProtocol::setContextSource([](QLWebNativeContext&) { return false; });
  EXPECT_EQ(QLWebNativeProtocol::packProtocol("{}", false, {}), "");
  QLWebNativeProtocol::sendProtocol("{}");
  EXPECT_TRUE(cm_->frames().empty());
}

TEST_F(Envelope, SendsHandTheCallManagerExactlyThePackedBytes) {
  const QString payload = R"({"c":5,"a":1,"p":"é"})";
  const std::string packed = QLWebNativeProtocol::packProtocol(payload, true, {});
  ASSERT_FALSE(packed.empty());
  struct Case {
    const char* name;
    QString json;
    int64_t uid;  // -1: broadcast
    bool sent;
  };
  const std::vector<Case> cases = {
      {"broadcast", payload, -1, true},          {"unicast", payload, 1202, true},
      {"empty broadcast", "", -1, false},        {"empty unicast", "", 1202, false},
      {"unicast to uid 0", payload, 0, false},   {"array broadcast", "[1]", -1, false},
      {"number unicast", "7", 1202, false},
  };
  for (const auto& c : cases) {
    const size_t before = cm_->frames().size();
    if (c.uid < 0) QLWebNativeProtocol::sendProtocol(c.json);
    else QLWebNativeProtocol::sendProtocolByUid(c.json, c.uid);
    const auto frames = cm_->frames();
    ASSERT_EQ(frames.size(), before + (c.sent ? 1 : 0)) << c.name;
    if (!c.sent) continue;
    EXPECT_EQ(frames.back().bytes, packed) << c.name;  // no terminator, no framing
    EXPECT_EQ(frames.back().to, c.uid < 0 ? 0 : c.uid) << c.name;
  }
  // No call manager: nothing to send to, nothing thrown.
  QLWebNativeProtocol::setCallManagerSource([] { return std::shared_ptr<ZRMCallManagerProtocol>(); });
  QLWebNativeProtocol::sendProtocol(payload);
  QLWebNativeProtocol::sendProtocolByUid(payload, 1202);
  EXPECT_EQ(cm_->frames().size(), 2u);
}

// A receiver that keeps what it got and may run an action inside its call.
class Receiver : public QLWebNativeCaller {
 public:
  void onReceiveProtocol(const QString& json, int64_t sender) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      got_.push_back({json, sender});
    }
    count_.fetch_add(1);
    if (during) during();
  }
  std::vector<std::pair<QString, int64_t>> got() const {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }
  int count() const { return count_.load(); }
  std::function<void()> during;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<QString, int64_t>> got_;
  std::atomic<int> count_{0};
};

void deliver(QLWebNativeCallerManager& reg, const std::string& bytes, int64_t from) {
  reg.onAppCommandReceived(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), from);
}

TEST(WebNativeRegistry, EveryRegistrationGetsEachMessageAndRemovalTakesOne) {
  auto reg = std::make_shared<QLWebNativeCallerManager>();
  auto a = std::make_shared<Receiver>();
  auto b = std::make_shared<Receiver>();
  reg->addCaller(a);
  reg->addCaller(a);
  reg->addCaller(b);
  reg->addCaller(nullptr);  // skipped
  reg->dispatchProtocol("m1", 5);
  EXPECT_EQ(a->count(), 2);
  EXPECT_EQ(b->count(), 1);
  reg->removeCaller(a);
  reg->removeCaller(std::make_shared<Receiver>());  // never registered
  reg->dispatchProtocol("m2", 5);
  EXPECT_EQ(a->count(), 3);
  EXPECT_EQ(b->count(), 2);
  reg->removeCaller(a);
  reg->dispatchProtocol("m3", 5);
  EXPECT_EQ(a->count(), 3);
  EXPECT_EQ(b->got().back(), std::make_pair(QString("m3"), int64_t{5}));
}

TEST(WebNativeRegistry, ReceivedFramesReachReceiversWithTheSenderUnlessTheEnvelopeNamesAnother) {
  auto reg = std::make_shared<QLWebNativeCallerManager>();
  auto r = std::make_shared<Receiver>();
  reg->addCaller(r);
  struct Case {
    const char* name;
    std::string bytes;
    bool delivered;
    QString text;
  };
  const std::vector<Case> cases = {
      {"zero length", "", true, ""},
      {"not JSON", "hello {", true, "hello {"},
      {"bad UTF-8", std::string("a\xff\xfe" "b"), true, QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd" "b")},
      {"own uid", R"({"c":1,"remote":{"uid":"1201"}})", true, R"({"c":1,"remote":{"uid":"1201"}})"},
      {"no envelope", R"({"c":1})", true, R"({"c":1})"},
      {"forged uid", R"({"c":1,"remote":{"uid":"1"}})", false, ""},
      {"forged numeric uid", R"({"remote":{"uid":7}})", false, ""},
  };
  for (const auto& c : cases) {
    const int before = r->count();
    deliver(*reg, c.bytes, 1201);
    ASSERT_EQ(r->count(), before + (c.delivered ? 1 : 0)) << c.name;
    if (c.delivered) {
      EXPECT_EQ(r->got().back(), std::make_pair(c.text, int64_t{1201})) << c.name;
    }
  }
  // A null data pointer with a length is read as nothing.
  reg->onAppCommandReceived(nullptr, 4, 1201);
  EXPECT_EQ(r->got().back().first, QString());
}

TEST(WebNativeRegistry, AReceiverRemovingItselfGetsTheRunningMessageOnly) {
  auto reg = std::make_shared<QLWebNativeCallerManager>();
  auto self = std::make_shared<Receiver>();
  auto later = std::make_shared<Receiver>();
  auto next = std::make_shared<Receiver>();
  std::weak_ptr<Receiver> weakSelf = self;
  std::weak_ptr<QLWebNativeCallerManager> weakReg = reg;
  self->during = [weakReg, weakSelf, next] {
    auto rg = weakReg.lock();
    if (!rg) return;
    if (auto s = weakSelf.lock()) rg->removeCaller(s);
    rg->addCaller(next);
  };
  reg->addCaller(self);
  reg->addCaller(later);
  const std::weak_ptr<Receiver> watch = self;
  self.reset();  // the registry holds the only reference
  reg->dispatchProtocol("one", 1);
  EXPECT_TRUE(watch.expired());  // kept alive for its call, released after
  EXPECT_EQ(later->count(), 1);
  EXPECT_EQ(next->count(), 0);   // added during the dispatch: next message
  reg->dispatchProtocol("two", 1);
  EXPECT_EQ(later->count(), 2);
  EXPECT_EQ(next->count(), 1);
}

TEST(WebNativeRegistry, DispatchesWhileTheGuiThreadChangesReceivers) {
  auto reg = std::make_shared<QLWebNativeCallerManager>();
  auto steady = std::make_shared<Receiver>();
  reg->addCaller(steady);
  constexpr int kMessages = 100000;
  std::atomic<bool> done{false};
  std::thread library([&] {
    for (int i = 0; i < kMessages; ++i) reg->dispatchProtocol("m", 9);
    done = true;
  });
  int rounds = 0;
  for (; !done && rounds < 2000000; ++rounds) {
    auto r = std::make_shared<Receiver>();
    auto quitter = std::make_shared<Receiver>();
    std::weak_ptr<Receiver> w = quitter;
    std::weak_ptr<QLWebNativeCallerManager> wr = reg;
    quitter->during = [wr, w] {
      auto q = w.lock();
      auto rg = wr.lock();
      if (q && rg) rg->removeCaller(q);
    };
    reg->addCaller(r);
    reg->addCaller(quitter);
    reg->removeCaller(r);
    std::this_thread::yield();
    reg->removeCaller(quitter);  // a no-op when it left by itself
  }
  library.join();
  EXPECT_EQ(steady->count(), kMessages);
  EXPECT_GT(rounds, 0);
}

TEST(WebNativeRegistry, JoinsAndLeavesTheCallManagerKeepingItsReceivers) {
  auto cm = std::make_shared<FrameRecorder>();
  QLWebNativeProtocol::setCallManagerSource([] { return std::shared_ptr<ZRMCallManagerProtocol>(); });
  QLWebNativeCallerManager::registerToCallManager();  // no call manager: nothing
  QLWebNativeCallerManager::destroyInstance();
  QLWebNativeProtocol::setCallManagerSource([cm] { return cm; });
  auto reg = QLWebNativeCallerManager::instance();
  EXPECT_EQ(reg, QLWebNativeCallerManager::instance());
  auto r = std::make_shared<Receiver>();
  reg->addCaller(r);
  QLWebNativeCallerManager::registerToCallManager();
  ASSERT_EQ(cm->delegates().size(), 1u);
  cm->delegates()[0]->onAppCommandReceived(reinterpret_cast<const uint8_t*>("x"), 1, 3);
  EXPECT_EQ(r->count(), 1);
  QLWebNativeCallerManager::unregisterFromCallManager();
  EXPECT_EQ(cm->count("removeDelegate"), 1u);
  reg->dispatchProtocol("still", 3);
  EXPECT_EQ(r->count(), 2);
  QLWebNativeCallerManager::destroyInstance();
  EXPECT_EQ(cm->count("removeDelegate"), 2u);
  EXPECT_NE(QLWebNativeCallerManager::instance(), reg);  // a new, empty registry
  QLWebNativeCallerManager::destroyInstance();
  QLWebNativeProtocol::setCallManagerSource(nullptr);
}

// Two facades in a call: what one side packs and sends reaches the other's
// registry byte for byte, with the sender's uid.
TEST(WebNativeCall, BroadcastUnicastAndForgedSenderOverTwoFacades) {
  hxtest::FacadeCall call(31);
  std::string error;
  auto& a = call.addHost(1201, error);
  ASSERT_EQ(error, "");
  auto& b = call.addHost(1202, error);
  ASSERT_EQ(error, "");
  auto& c = call.addHost(1203, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(call.join(5252, error)) << error;

  std::vector<std::shared_ptr<Receiver>> receivers;
  std::vector<std::shared_ptr<QLWebNativeCallerManager>> registries;
  for (auto* h : {&a, &b, &c}) {
    auto reg = std::make_shared<QLWebNativeCallerManager>();
    receivers.push_back(std::make_shared<Receiver>());
    receivers.push_back(std::make_shared<Receiver>());
    reg->addCaller(receivers[receivers.size() - 2]);
    reg->addCaller(receivers.back());
    h->manager()->addDelegate(reg);
    registries.push_back(reg);
  }
  QLWebNativeContext ctx = inClass();
  QLWebNativeProtocol::setContextSource([&ctx](QLWebNativeContext& out) {
    out = ctx;
    return true;
  });
  auto am = a.manager();
  QLWebNativeProtocol::setCallManagerSource([am] { return am; });

  QLClock::freeze(kNow);  // the same "st" in the frame and in the expected text
  const QString broadcast = R"({"c":10,"a":1,"p":{"t":"画"}})";
  const std::string packed = QLWebNativeProtocol::packProtocol(broadcast, true, {});
  QLWebNativeProtocol::sendProtocol(broadcast);
  QLWebNativeProtocol::sendProtocolByUid(R"({"c":11})", 1203);
  ctx.uid = 1202;  // a frame that claims to come from b
  QLWebNativeProtocol::sendProtocol(R"({"c":12})");
  QLWebNativeProtocol::sendProtocol(R"({"c":13})");  // marks the end

  // b gets the broadcast; c gets the broadcast and the unicast; the forged
  // and the marker frames (both naming 1202) reach nobody.
  ASSERT_TRUE(hxtest::waitUntil([&] { return receivers[5]->count() >= 2 && receivers[3]->count() >= 1; }, 30000));
  // The forged frames are sent last: wait for the frame count to settle
  // through the library's own delivery of a final, valid frame.
  ctx.uid = 1201;
  QLWebNativeProtocol::sendProtocolByUid(R"({"c":14})", 1202);
  ASSERT_TRUE(hxtest::waitUntil([&] { return receivers[3]->count() >= 2; }, 30000));
  QLWebNativeProtocol::sendProtocolByUid(R"({"c":14})", 1203);
  ASSERT_TRUE(hxtest::waitUntil([&] { return receivers[5]->count() >= 3; }, 30000));

  for (int i : {2, 3}) {
    const auto got = receivers[i]->got();
    ASSERT_EQ(got.size(), 2u) << i;
    EXPECT_EQ(got[0].first.toUtf8().toStdString(), packed);
    EXPECT_EQ(got[0].second, 1201);
    EXPECT_EQ(got[1].second, 1201);
    EXPECT_TRUE(got[1].first.contains(R"("c":14)"));
  }
  for (int i : {4, 5}) {
    const auto got = receivers[i]->got();
    ASSERT_EQ(got.size(), 3u) << i;
    int whole = 0, unicast = 0, last = 0;
    for (const auto& g : got) {
      EXPECT_EQ(g.second, 1201);
      whole += g.first.toUtf8().toStdString() == packed ? 1 : 0;
      unicast += g.first.contains(R"("c":11)") ? 1 : 0;
      last += g.first.contains(R"("c":14)") ? 1 : 0;
    }
    EXPECT_EQ(whole, 1) << i;
    EXPECT_EQ(unicast, 1) << i;
    EXPECT_EQ(last, 1) << i;
  }
  EXPECT_EQ(receivers[0]->count(), 0);  // the sender gets nothing of its own

  QLWebNativeProtocol::setCallManagerSource(nullptr);
  QLWebNativeProtocol::setContextSource(nullptr);
  QLClock::unfreeze();
  for (size_t i = 0; i < registries.size(); ++i) call.hosts()[i]->manager()->removeDelegate(registries[i]);
}

// Two client sides joined by the test bus: each side's sends carry its own
// envelope and reach only the other side's registry, with its uid; a
// unicast to someone else reaches nobody; a side whose envelope names the
// other side's uid is dropped there.
TEST(WebNativeBus, EachSideReachesTheOtherWithItsOwnEnvelope) {
  QLWebNativeContext student = inClass();
  student.role = 2;
  student.uid = 1202;
  student.nickname = "Bo";
  hxtest::AppCommandBus bus(inClass(), student);
  std::shared_ptr<Receiver> got[2] = {std::make_shared<Receiver>(), std::make_shared<Receiver>()};
  for (int i = 0; i < 2; ++i) bus.side(i).registry->addCaller(got[i]);
  QLClock::freeze(kNow);
  struct Row {
    int from;
    int64_t to;  // 0: the class
    const char* payload;
    int arrivesAt;  // side index, -1: nowhere
    int64_t senderSeen;
  };
  const Row rows[] = {
      {0, 0, R"({"c":"im","a":"speak","p":{"content":"画"}})", 1, 1201},
      {1, 0, R"({"c":"rh","a":"rh","p":{"handUp":1}})", 0, 1202},
      {0, 1202, R"({"c":"cd","a":"sy","p":{"left":42}})", 1, 1201},
      {1, 1201, R"({"c":"cd","a":"st"})", 0, 1202},
      {0, 1203, R"({"c":"cd","a":"cw"})", -1, 0},  // nobody on the bus is 1203
  };
  int expected[2] = {0, 0};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.payload);
    std::string packed;
    bus.as(r.from, [&] {
      packed = QLWebNativeProtocol::packProtocol(QString::fromUtf8(r.payload), true, {});
      if (r.to == 0) QLWebNativeProtocol::sendProtocol(QString::fromUtf8(r.payload));
      else QLWebNativeProtocol::sendProtocolByUid(QString::fromUtf8(r.payload), r.to);
    });
    ASSERT_TRUE(bus.drain());
    if (r.arrivesAt >= 0) ++expected[r.arrivesAt];
    EXPECT_EQ(got[0]->count(), expected[0]);
    EXPECT_EQ(got[1]->count(), expected[1]);
    if (r.arrivesAt < 0) continue;
    const auto last = got[r.arrivesAt]->got().back();
    EXPECT_EQ(last.first.toUtf8().toStdString(), packed);  // byte for byte, the sender's envelope
    EXPECT_EQ(last.second, r.senderSeen);
    const auto env = nlohmann::json::parse(packed)["remote"];
    EXPECT_EQ(env["uid"], std::to_string(r.senderSeen));
    EXPECT_EQ(env["r"], r.from == 0 ? 1 : 2);
  }
  // The student's envelope claims the teacher: the teacher's side drops it.
  QLWebNativeContext forged = student;
  forged.uid = 1201;
  bus.setContext(1, forged);
  bus.as(1, [] { QLWebNativeProtocol::sendProtocol(R"({"c":"rh","a":"rh"})"); });
  ASSERT_TRUE(bus.drain());
  EXPECT_EQ(got[0]->count(), expected[0]);
  const auto deliveries = bus.deliveries();
  ASSERT_EQ(deliveries.size(), 6u);
  EXPECT_EQ(deliveries[4].to, -1);
  EXPECT_EQ(deliveries.back().to, 0);  // handed over, then dropped by the registry
  QLClock::unfreeze();
}

// The central controller puts the registry on the call with its own
// delegates, takes it off on leave, and feeds the envelope its session and
// account until it goes.
TEST(WebNativeWiring, ControllerRegistersTheRegistryAndFillsTheEnvelope) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  QLAccount::instance()->setUid(1001);
  QLAccount::instance()->setNickname("Me");
  apitest::server().script("POST", apitest::kClientReport, apitest::ok());
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  app->getClassroomSession()->setSessionId(5001);
  auto registry = QLWebNativeCallerManager::instance();
  auto onCall = [&] {
    for (const auto& d : cm->delegates())
      if (d.get() == registry.get()) return true;
    return false;
  };
  app->addDelegatesToCallManager();
  EXPECT_TRUE(onCall());
  const auto packed = nlohmann::json::parse(QLWebNativeProtocol::packProtocol("{}", true, {}), nullptr, false);
  ASSERT_TRUE(packed.is_object());
  EXPECT_EQ(packed["remote"]["sid"], "5001");
  EXPECT_EQ(packed["remote"]["uid"], "1001");
  EXPECT_EQ(packed["remote"]["nn"], "Me");
  app->removeDelegatesFromCallManager();
  EXPECT_FALSE(onCall());
  app.reset();
  EXPECT_EQ(QLWebNativeProtocol::packProtocol("{}", true, {}), "");  // no controller
  QLWebNativeCallerManager::destroyInstance();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
