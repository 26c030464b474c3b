#pragma once
// Recording stand-ins for the transport entry's service objects, handed in
// through a service factory.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/ZRMServiceFactory.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"

namespace hxtest {

class FakeSignalManager : public ZRMSignalManager {
 public:
  bool isReady() override { return ready; }
  void init(const std::vector<std::string>& relays, const ZRMAccount& account, std::shared_ptr<ZRMNetworkState>,
            std::function<void()> kicked) override {
    std::lock_guard<std::mutex> g(mu);
    initRelays.push_back(relays);
    initUid = account.uid;
    kickedCallback = std::move(kicked);
    ready = true;
  }
  bool registerSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol>, int) override { return true; }
  bool sendSignal(ZRMSignalPacket&) override { return true; }
  bool sendCustomSignal(ZRMSignalPacket&, int64_t) override { return true; }
  void registerUdpSignalChannel() override { ++registers; }
  void start() override {}
  void resetSignalChannel() override {}
  void printStatistics() override {}
  void onLogout() override { ++logouts; }
  void setLossRateUp(int) override {}
  bool unregisterSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol>, int) override { return true; }

  std::vector<std::vector<std::string>> inits() {
    std::lock_guard<std::mutex> g(mu);
    return initRelays;
  }

  std::atomic<bool> ready{false};
  std::atomic<int> registers{0};
  std::atomic<int> logouts{0};
  std::mutex mu;
  std::vector<std::vector<std::string>> initRelays;  // mu
  int64_t initUid = 0;                               // mu
  std::function<void()> kickedCallback;              // mu
};

// Logged in (or not) without a server.
class FakeLoginManager : public ZRMLoginManager {
 public:
  void init() override { ++inits; }
  void directLogin(int64_t, const std::string&, ZRMLoginCallback) override {}
  void login(int64_t, int64_t, const std::string&, const std::map<std::string, std::string>&,
             ZRMLoginCallback) override {}
  void refreshToken() override { ++refreshes; }
  void logout(ZRMLoginCallback, bool) override {}
  void logout(ZRMLoginCallback) override {}
  int64_t uid() override { return loggedIn ? 4242 : 0; }
  ZRMAccount account() override {
    ZRMAccount a(uid());
    a.token = "tok";
    return a;
  }
  int64_t reservedValue() override { return 0; }
  bool isLogin() override { return loggedIn; }
  void addDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>& d) override { delegate = d; }
  void removeDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>&) override {}

  std::atomic<bool> loggedIn{false};
  std::atomic<int> inits{0};
  std::atomic<int> refreshes{0};
  std::weak_ptr<ZRMLoginManagerDelegate> delegate;
};

// Default objects, except a recording signal manager and, when asked, a
// fake login manager.
class FakeServiceFactory : public def_service_factory {
 public:
  explicit FakeServiceFactory(bool fakeLogin, bool loggedIn = true) : fakeLogin_(fakeLogin), loggedIn_(loggedIn) {}

  std::shared_ptr<ZRMLoginManager> createLoginManager(ZRMSdwan& sdwan) override {
    if (!fakeLogin_) return def_service_factory::createLoginManager(sdwan);
    login = std::make_shared<FakeLoginManager>();
    login->loggedIn = loggedIn_;
    return login;
  }
  std::shared_ptr<ZRMSignalManager> createSignalManager(ZRMSdwan&) override {
    signal = std::make_shared<FakeSignalManager>();
    return signal;
  }

  std::shared_ptr<FakeLoginManager> login;
  std::shared_ptr<FakeSignalManager> signal;

 private:
  bool fakeLogin_;
  bool loggedIn_;
};

}  // namespace hxtest
