#include "zrmsdwan/ZRMSdwan.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "zrmsdwan/ZRMServiceFactory.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/http/ZRMHttpApi.h"
#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/relay/ZRMUdpTester.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"
#include "zrmsdwan/utils/HXDebugConfig.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/fn_log.h"

using nlohmann::json;

namespace {

constexpr int64_t kRelayRefreshGateMs = 7200000;   // two hours
constexpr int64_t kRelayRefreshTimerMs = 7201000;  // two hours and one second
constexpr size_t kMaxRelaysPerUse = 8;

// Process-wide settings of the relay lists. The facade installs the default
// list before any transport registers; deployments replace the fallback
// lists and the private-network relay. The built-in values are loopback
// endpoints so that an unconfigured build never sends anywhere else.
struct RelaySettings {
  std::mutex mu;
  std::vector<std::string> defaults;
  std::vector<std::string> fallbackProd = {"127.0.0.11:443",   "127.0.0.12:443",   "127.0.0.13:443",
                                           "127.0.0.14:19001", "127.0.0.15:19001", "127.0.0.16:443",
                                           "127.0.0.17:19001", "127.0.0.18:443"};
  std::vector<std::string> fallbackOther = {"127.0.0.21:19001", "127.0.0.22:19001", "127.0.0.23:19001",
                                            "127.0.0.24:19001"};
  std::string privateNetworkRelay = "127.0.0.1:19001";
};

// Never destroyed: reply handlers on detached HTTP threads may read it while
// the process exits.
RelaySettings& relaySettings() {
  static RelaySettings* s = new RelaySettings();
  return *s;
}

std::vector<std::string> firstOf(const std::vector<std::string>& list, size_t n) {
  return std::vector<std::string>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size())));
}

std::shared_ptr<json> responseOf(const ZRMApiBody& body) {
  const auto* p = std::get_if<std::shared_ptr<json>>(&body);
  return p ? *p : nullptr;
}

// The published process-wide transport: an unregistered one from load time.
std::shared_ptr<ZRMSdwan>& sharedSlot() {
  static std::shared_ptr<ZRMSdwan> slot = ZRMSdwan::create(ZRMRegisterOption::fromAppId(""), "");
  return slot;
}
const bool kPublishedAtLoad = (sharedSlot(), true);

}  // namespace

// A work guard whose state the worker threads can read while close() drops
// it from another thread.
struct ZRMSdwan::Work {
  explicit Work(boost::asio::io_context& io) : guard(io.get_executor()) {}
  WorkGuard guard;
  std::atomic<bool> holds{true};
};

// ---------------------------------------------------------------------------
// Creation and the process-wide instance
// ---------------------------------------------------------------------------

ZRMSdwan::ZRMSdwan(Token, std::shared_ptr<sdwan_service_factory> factory)
    : serviceFactory(factory ? std::move(factory) : std::make_shared<def_service_factory>()),
      option(ZRMRegisterOption::fromAppId("")) {}

ZRMSdwan::~ZRMSdwan() {
  (void)kPublishedAtLoad;
  closeImpl(false);
  if (httpApi) httpApi->detachOptions();
}

std::shared_ptr<ZRMSdwan> ZRMSdwan::create(const ZRMRegisterOption& options, const std::string& dataDir) {
  return createWithServiceFactory(nullptr, options, dataDir);
}

std::shared_ptr<ZRMSdwan> ZRMSdwan::createWithServiceFactory(std::shared_ptr<sdwan_service_factory> factory,
                                                             const ZRMRegisterOption& options,
                                                             const std::string& dataDir) {
  auto sdwan = std::make_shared<ZRMSdwan>(Token{}, std::move(factory));
  if (!options.appId.empty()) sdwan->registerWithOption(options, dataDir);
  return sdwan;
}

ZRMSdwan& ZRMSdwan::sharedSDK() { return *sharedSDKPtr(); }

std::shared_ptr<ZRMSdwan> ZRMSdwan::sharedSDKPtr() { return std::atomic_load(&sharedSlot()); }

std::string ZRMSdwan::appId() { return option.appId; }

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

void ZRMSdwan::registerWithOption(const ZRMRegisterOption& options, std::string dir) {
  set_fn_log_path_pre(dir);
  std::printf("ONLY FIRST VALUE ACTIVE: set fn log pre to %s\n", dir.c_str());
  std::fflush(stdout);

  std::lock_guard<std::mutex> reg(registerMu_);
  if (registered) {
    HXLOGW("ZRMSdwan has already registered, cannot register again!");
    return;
  }
  dataDir = std::move(dir);
  if (options.appId.empty()) {
    option = ZRMRegisterOption::fromAppId("demo");
  } else {
    option = options;
  }

  // Publish this transport unless a registered one is already published.
  {
    auto current = sharedSDKPtr();
    if (!current || !current->registered) std::atomic_store(&sharedSlot(), shared_from_this());
  }

  if (option.appId == "demo") {
    if (g_fn_log_stdout_level == 0) g_fn_log_stdout_level = 3;
    std::printf("ONLY FIRST VALUE ACTIVE: DEMO app. Set fn log stdout level to %d\n", g_fn_log_stdout_level);
  } else if (g_fn_log_stdout_level == 0 && !dataDir.empty()) {
    // A value of the wrong JSON type reads as 0 (with a warning), so the
    // registration always completes.
    const int64_t level = HXDebugConfig::instance().getNumber("fnlog_stdout_level");
    g_fn_log_stdout_level = level == 0 ? 4 : static_cast<int>(level);
    std::printf("ONLY FIRST VALUE ACTIVE: set fn log stdout level to %d\n", g_fn_log_stdout_level);
  }
  std::fflush(stdout);

  if (!dataDir.empty() && ::access(dataDir.c_str(), W_OK) != 0) {
    HXLOGW("data directory %s is not writable: relay lists and accounts will not be kept", dataDir.c_str());
  }

  // The metrics read their debug switches through the transport's reader.
  hxmetrix::setDebugConfigReader(
      [](const char* key) { return static_cast<int>(HXDebugConfig::instance().getNumber(key)); });

  ZRMDispatch::sharedInst.init(2);
  relayArchive.directory = dataDir;

  auto self = shared_from_this();
  uiApplication = serviceFactory->createUIApplication(*this);
  httpApi = serviceFactory->createHttpApi(option);
  httpApi->init();
  networkState = serviceFactory->createNetworkState(*this);
  loginManager = serviceFactory->createLoginManager(*this);
  loginManager->addDelegate(self);
  signalManager = serviceFactory->createSignalManager(*this);
  {
    std::lock_guard<std::recursive_mutex> g(relayLock);
    relayArchive.unArchiveSessionRelays(sessionRelays);
  }
  loginManager->init();
  udpTester = serviceFactory->createUdpTester();
  // Every service object exists from here on.
  registered = 1;

  std::vector<std::string> udp;
  {
    std::lock_guard<std::recursive_mutex> g(relayLock);
    relayArchive.unArchiveUdpRelays(udpRelays);
    udp = udpRelays;
  }
  if (!udp.empty()) {
    udpTester->testRelays(udp);
  } else {
    auto& s = relaySettings();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.defaults.empty()) s.defaults.push_back(s.privateNetworkRelay);
  }

  if (loginManager->isLogin()) {
    std::weak_ptr<ZRMSdwan> weak = self;
    makeSureRelay([weak] {
      if (auto s = weak.lock()) s->getSessionRelays();
    });
  }
  HXLOGI("QorVision kit version %s with env %s register finished.", ZRMDeviceInfo::sharedInst.get_sdk_version().c_str(),
         option.env.c_str());
}

// ---------------------------------------------------------------------------
// Login hook
// ---------------------------------------------------------------------------

void ZRMSdwan::onKick(const ZRMKickInfo&) {}

void ZRMSdwan::onLoginFailed(int) {}

void ZRMSdwan::onLogout() {
  if (signalManager) signalManager->onLogout();
}

void ZRMSdwan::onLogin(int step) {
  if (step != 2 && step != 6) return;
  const ZRMAccount account = loginManager->account();
  HXLOGI("%lld on login, step:%d", static_cast<long long>(account.uid), step);
  std::weak_ptr<ZRMSdwan> weak = shared_from_this();
  makeSureRelay([weak] {
    if (auto s = weak.lock()) s->getSessionRelays();
  });
  updateRelayList();
}

// ---------------------------------------------------------------------------
// Relay lists
// ---------------------------------------------------------------------------

void ZRMSdwan::setDefaultRelays(const std::vector<std::string>& relays) {
  auto& s = relaySettings();
  std::lock_guard<std::mutex> g(s.mu);
  s.defaults = relays;
}

std::vector<std::string> ZRMSdwan::defaultRelays() {
  auto& s = relaySettings();
  std::lock_guard<std::mutex> g(s.mu);
  return s.defaults;
}

std::vector<std::string> ZRMSdwan::fallbackRelays(bool prod) {
  auto& s = relaySettings();
  std::lock_guard<std::mutex> g(s.mu);
  return prod ? s.fallbackProd : s.fallbackOther;
}

void ZRMSdwan::setFallbackRelays(bool prod, const std::vector<std::string>& relays) {
  auto& s = relaySettings();
  std::lock_guard<std::mutex> g(s.mu);
  (prod ? s.fallbackProd : s.fallbackOther) = relays;
}

std::string ZRMSdwan::privateNetworkRelay() {
  auto& s = relaySettings();
  std::lock_guard<std::mutex> g(s.mu);
  return s.privateNetworkRelay;
}

void ZRMSdwan::setPrivateNetworkRelay(const std::string& relay) {
  auto& s = relaySettings();
  std::lock_guard<std::mutex> g(s.mu);
  s.privateNetworkRelay = relay;
}

std::vector<std::string> ZRMSdwan::sessionRelayList() {
  std::lock_guard<std::recursive_mutex> g(relayLock);
  return sessionRelays;
}

std::vector<std::string> ZRMSdwan::udpRelayList() {
  std::lock_guard<std::recursive_mutex> g(relayLock);
  return udpRelays;
}

bool ZRMSdwan::relayListOf(const std::shared_ptr<json>& value, std::vector<std::string>& out) {
  if (!value || !value->is_array()) {
    HXLOGW("relay reply: type must be array, but is %s", value ? value->type_name() : "null");
    return false;
  }
  std::vector<std::string> list;
  list.reserve(value->size());
  for (const auto& v : *value) {
    if (!v.is_string()) {
      HXLOGW("relay reply: type must be string, but is %s", v.type_name());
      return false;
    }
    list.push_back(v.get<std::string>());
  }
  out = std::move(list);
  return true;
}

bool ZRMSdwan::makeSureRelay(std::function<void()> continuation) {
  HXLOGI("check relay");
  bool sessionEmpty, udpEmpty;
  {
    std::lock_guard<std::recursive_mutex> g(relayLock);
    sessionEmpty = sessionRelays.empty();
    udpEmpty = udpRelays.empty();
  }
  bool pending = false;
  if (sessionEmpty) {
    pending = true;
    auto self = shared_from_this();
    const bool prod = option.env == "prod";
    httpApi->getSessionRelayList(loginManager->account(),
                                 [self, prod, continuation](std::shared_ptr<json>, int32_t status, ZRMApiBody body,
                                                            int32_t) {
                                   self->onSessionRelayReply(FetchAttempt::kFirst, prod, continuation, status,
                                                             responseOf(body));
                                 });
  }
  if (udpEmpty) {
    initUdpRelays();
    lastRelayUpdateMs = static_cast<uint64_t>(ZRMClock::nowMs());
  }
  if (pending) {
    lastRelayUpdateMs = static_cast<uint64_t>(ZRMClock::nowMs());
    return false;
  }
  if (continuation) continuation();
  return true;
}

void ZRMSdwan::onSessionRelayReply(FetchAttempt attempt, bool prod, std::function<void()> continuation,
                                   int32_t status, const std::shared_ptr<json>& response) {
  if (status == 200) {
    std::vector<std::string> list;
    if (!relayListOf(response, list)) return;
    {
      std::lock_guard<std::recursive_mutex> g(relayLock);
      sessionRelays = list;
      HXLOGI("get session relay success. %s\n", response->dump().c_str());
      relayArchive.archiveSessionRelays(sessionRelays);
    }
    applySessionRelays();
    if (continuation) continuation();
    return;
  }
  if (status == 867) {
    // Fetched again by the login hook once the token has been refreshed.
    HXLOGI("get sesion relay failed by status 867 (token expired). Will retry after token refresh.");
    return;
  }
  if (attempt == FetchAttempt::kFirst) {
    HXLOGW("get session relay error %d . retry once\n", status);
    auto self = shared_from_this();
    httpApi->getSessionRelayList(loginManager->account(),
                                 [self, prod, continuation](std::shared_ptr<json>, int32_t st, ZRMApiBody body,
                                                            int32_t) {
                                   self->onSessionRelayReply(FetchAttempt::kRetry, prod, continuation, st,
                                                             responseOf(body));
                                 });
    return;
  }
  HXLOGE("get session relay error %d after retry \n", status);
  {
    std::lock_guard<std::recursive_mutex> g(relayLock);
    sessionRelays = fallbackRelays(prod);
  }
  initSessionRelays();
  if (continuation) continuation();
}

void ZRMSdwan::getSessionRelays() {
  if (!signalManager || !loginManager) {
    HXLOGW("no signal manager: transport %p is not registered", static_cast<void*>(this));
    return;
  }
  if (!signalManager->isReady()) {
    std::vector<std::string> relays;
    {
      std::lock_guard<std::recursive_mutex> g(relayLock);
      if (sessionRelays.empty() && option.env != "dev") {
        const auto defaults = firstOf(defaultRelays(), kMaxRelaysPerUse);
        sessionRelays.insert(sessionRelays.end(), defaults.begin(), defaults.end());
      }
      if (sessionRelays.empty()) HXLOGE("session relay is empty! signal register will fail!\n");
      relays = sessionRelays;
    }
    initSignalling(relays);
  }
  signalManager->registerUdpSignalChannel();
}

void ZRMSdwan::initSignalling(const std::vector<std::string>& relays) {
  std::weak_ptr<ZRMLoginManager> weakLogin = loginManager;
  auto kicked = [weakLogin] {
    if (auto lm = weakLogin.lock()) lm->refreshToken();
  };
  // The record and the channel change together: two fetches answered at
  // once must not leave the channel on one list and the record on the other.
  std::lock_guard<std::mutex> serial(signalInitMu_);
  {
    std::lock_guard<std::recursive_mutex> g(relayLock);
    signalRelays_ = relays;
  }
  signalManager->init(relays, loginManager->account(), networkState, kicked);
}

void ZRMSdwan::applySessionRelays() {
  if (!signalManager || !loginManager || !signalManager->isReady()) return;
  std::vector<std::string> relays;
  {
    std::lock_guard<std::mutex> serial(signalInitMu_);
    std::lock_guard<std::recursive_mutex> g(relayLock);
    if (sessionRelays.empty() || sessionRelays == signalRelays_) return;
    relays = sessionRelays;
  }
  // The running channel sends to the relays it was made with: a new one on
  // the new list replaces it and registers there.
  HXLOGI("session relays changed (%zu relays): signalling moves to the new list", relays.size());
  initSignalling(relays);
  signalManager->registerUdpSignalChannel();
}

void ZRMSdwan::initSessionRelays() {
  auto self = shared_from_this();
  httpApi->getSessionRelayList(loginManager->account(), [self](std::shared_ptr<json>, int32_t status,
                                                               ZRMApiBody body, int32_t) {
    if (status != 200) {
      HXLOGW("get session relay error %d \n", status);
      return;
    }
    const auto response = responseOf(body);
    {
      std::lock_guard<std::recursive_mutex> g(self->relayLock);
      std::vector<std::string> list;
      if (!relayListOf(response, list)) return;
      self->sessionRelays = list;
      HXLOGI("get session relay success. %s\n", response->dump().c_str());
      self->relayArchive.archiveSessionRelays(self->sessionRelays);
    }
    self->applySessionRelays();
  });
}

void ZRMSdwan::initUdpRelays() {
  std::weak_ptr<ZRMSdwan> weak = shared_from_this();
  httpApi->getUdpRelayList(loginManager->account(), [weak](std::shared_ptr<json>, int32_t status, ZRMApiBody body,
                                                           int32_t) {
    auto self = weak.lock();
    if (!self) return;
    if (status != 200) {
      HXLOGW("get udp relay error \n");
      return;
    }
    const auto response = responseOf(body);
    std::lock_guard<std::recursive_mutex> g(self->relayLock);
    std::vector<std::string> list;
    if (!relayListOf(response, list)) return;
    self->udpRelays = list;
    HXLOGI("get udp relay success. %s\n", response->dump().c_str());
    self->relayArchive.archiveUdpRelays(self->udpRelays);
    if (self->udpTester) self->udpTester->testRelays(self->udpRelays);
  });
}

void ZRMSdwan::updateRelayList() {
  const int64_t now = ZRMClock::nowMs();
  std::lock_guard<std::recursive_mutex> g(relayLock);
  const auto last = static_cast<int64_t>(lastRelayUpdateMs.load());
  if (now - last <= kRelayRefreshGateMs && relayRefreshTimer) {
    // The second number: whole minutes since the last update.
    HXLOGI("relay last update:%lld. less then 2 hour.:%d", static_cast<long long>(last),
           static_cast<int>((now - last) / 60000));
    return;
  }
  const bool hadTimer = relayRefreshTimer != nullptr;
  if (hadTimer) relayRefreshTimer->cancel();
  std::weak_ptr<ZRMSdwan> weak = shared_from_this();
  relayRefreshTimer = ZRMDispatch::sharedInst.scheduleOnQueue(
      ZRMDispatch::sharedInst.serialQ(),
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        bool run;
        {
          std::lock_guard<std::recursive_mutex> lg(self->relayLock);
          run = self->running;
        }
        if (run) self->updateRelayList();
      },
      kRelayRefreshTimerMs);
  if (!hadTimer) {
    initSessionRelays();
    initUdpRelays();
    lastRelayUpdateMs = static_cast<uint64_t>(now);
  }
}

std::vector<std::string> ZRMSdwan::selectedUdpRelays() {
  std::vector<std::string> result;
  if (udpTester) result = udpTester->suggestedRelays();
  {
    std::lock_guard<std::recursive_mutex> g(relayLock);
    // A ranking of an older list (archived, then replaced by a fetch) would
    // send the call's media to relays that are no longer listed.
    if (!udpRelays.empty() && !result.empty()) {
      const std::set<std::string> listed(udpRelays.begin(), udpRelays.end());
      result.erase(std::remove_if(result.begin(), result.end(),
                                  [&listed](const std::string& r) { return listed.count(r) == 0; }),
                   result.end());
    }
    if (result.empty()) result = firstOf(udpRelays, kMaxRelaysPerUse);
  }
  if (result.empty()) result = firstOf(defaultRelays(), kMaxRelaysPerUse);
  if (result.size() > kMaxRelaysPerUse) result.resize(kMaxRelaysPerUse);
  if (result.empty()) HXLOGE("empty udp relay. Created session will not work.");
  return result;
}

// ---------------------------------------------------------------------------
// Transport sessions and worker threads
// ---------------------------------------------------------------------------

std::shared_ptr<ZRMTransportSession> ZRMSdwan::createSession(int64_t sessionId,
                                                             const std::vector<std::string>& relays,
                                                             int32_t value,
                                                             const std::shared_ptr<ZRMUIApplication>& ui) {
  std::shared_ptr<boost::asio::io_context> io;
  {
    std::lock_guard<std::recursive_mutex> g(relayLock);
    io = ioContext;
  }
  return std::make_shared<ZRMTransportSession>(value, sessionId, loginManager->uid(), relays,
                                               sessionRelayParam.load(), io, networkState, ui);
}

std::shared_ptr<ZRMTransportSession> ZRMSdwan::newTransportSession(int64_t sessionId,
                                                                   const std::vector<std::string>& relays,
                                                                   int32_t value) {
  if (!registered) throw ZRMException("call registerWithOption first");
  ensureIoContext();
  HXLOGI("in create transport:%lld\n", static_cast<long long>(loginManager->uid()));

  std::shared_ptr<ZRMUIApplication> ui = uiApplication;
  if (!ui) {
    HXLOGE("SHOULD NOT HAPPEN: uiApp set to nullptr. Create a default one. sdwan: %p", static_cast<void*>(this));
    ui = serviceFactory->createUIApplication(*this);
  }

  std::shared_ptr<ZRMTransportSession> session;
  try {
    session = createSession(sessionId, relays, value, ui);
  } catch (const std::exception& e) {
    HXLOGE("cannot create transport %lld by:%s. try again.", static_cast<long long>(sessionId), e.what());
    {
      std::lock_guard<std::recursive_mutex> g(relayLock);
      if (!ioContext) {
        HXLOGW("recreate iocontext for sdwan");
        ioContext = std::make_shared<boost::asio::io_context>();
      }
    }
    try {
      session = createSession(sessionId, relays, value, ui);
    } catch (const std::exception& e2) {
      // The caller gets no session rather than an exception from below.
      HXLOGE("Failed to create transport %lld by:%s.", static_cast<long long>(sessionId), e2.what());
      return nullptr;
    }
  }

  {
    std::lock_guard<std::recursive_mutex> g(relayLock);
    if (!workGuard) startRun();
  }
  session->prepare();
  HXLOGI("in create transport:created\n");
  return session;
}

void ZRMSdwan::ensureIoContext() {
  std::lock_guard<std::recursive_mutex> g(relayLock);
  if (!ioContext) ioContext = std::make_shared<boost::asio::io_context>();
}

void ZRMSdwan::startRun() {
  std::lock_guard<std::recursive_mutex> g(relayLock);
  ensureIoContext();
  running = true;
  workGuard = std::make_shared<Work>(*ioContext);
  ioContext->restart();
  HXLOGI("starting sdwan %p with work_guard:%p", static_cast<void*>(this), static_cast<void*>(workGuard.get()));
  for (int index = 0; index < 2; ++index) {
    std::thread([io = ioContext, work = workGuard, index] {
      ZRMUtils::nameThread("QorVSNSdwan_" + std::to_string(index));
      for (;;) {
        try {
          io->run();
        } catch (const std::exception& e) {
          HXLOGW("io_context for sdwan throws exception. %s", e.what());
        }
        if (!work->holds) {
          HXLOGI("sdwan work thread %d stopped.", index);
          return;
        }
        if (nextRandom() % 50 == 0) HXLOGI("work_guard %p owns work,continue.", static_cast<void*>(work.get()));
      }
    }).detach();
  }
}

void ZRMSdwan::close() { closeImpl(true); }

void ZRMSdwan::closeImpl(bool republish) {
  // The destructor does not republish: the slot cannot point at an object
  // being destroyed unless the slot itself is being destroyed.
  if (republish && registered && sharedSDKPtr().get() == this) {
    std::atomic_store(&sharedSlot(), ZRMSdwan::create(ZRMRegisterOption::fromAppId(""), ""));
  }
  std::lock_guard<std::recursive_mutex> g(relayLock);
  if (relayRefreshTimer) {
    relayRefreshTimer->cancel();
    relayRefreshTimer.reset();
  }
  if (running) {
    running = false;
    HXLOGI("closing sdwan %p with work_guard:%p", static_cast<void*>(this), static_cast<void*>(workGuard.get()));
    if (workGuard) {
      workGuard->holds = false;
      workGuard->guard.reset();
    }
    workGuard.reset();
  }
  if (signalManager) signalManager->onLogout();
}
