#pragma once
// Account endpoints of the loopback API server, and a stand-in for the
// transport entry's registration (what the login manager expects of it).
//
// LoginServer answers the logins with a known 32-byte account key encrypted
// the way the server does (AES-256 ECB, key = SHA-256 of rid + ctimestamp),
// runs its clock skewMs ahead of the local one, and checks the refresh proof
// with its own copy of the refresh word.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/api_fixture.h"
#include "zrmsdwan/http/ZRMHttpApi.h"
#include "zrmsdwan/login/ZRMLoginManager.h"

namespace hxtest {

class LoginServer {
 public:
  static constexpr const char* kRefreshWord = "qvtest";

  LoginServer();
  ~LoginServer();

  ApiServer& api() { return api_; }
  ZRMRegisterOption options() const { return api_.options(); }
  const std::vector<uint8_t>& key() const { return key_; }

  // Settings of the replies (safe to change while requests run).
  std::atomic<int64_t> expireSec{7200};
  std::atomic<int64_t> skewMs{5000};
  std::atomic<int64_t> directUid{880055};
  // Replaces the reply of an account endpoint (by path) once set.
  void override(const std::string& path, ScriptedReply r);
  void clearOverride(const std::string& path);

  int refreshCount() const { return refreshes_.load(); }
  bool allProofsOk() const { return proofsOk_.load(); }
  // Number of requests to a path so far.
  size_t count(const std::string& path) const;

 private:
  ScriptedReply loginReply(const ApiRequest& r, bool withUid);
  ScriptedReply refreshReply(const ApiRequest& r);

  std::vector<uint8_t> key_;
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedReply> overrides_;
  std::atomic<int> refreshes_{0};
  std::atomic<bool> proofsOk_{true};
  std::atomic<int> tokenCounter_{0};
  // Last: its handlers use the members above, so it stops before they go.
  ApiServer api_;
};

// Records what a login manager tells its delegates.
class RecordingDelegate : public ZRMLoginManagerDelegate {
 public:
  struct Event {
    char kind;  // 'L' onLogin, 'F' onLoginFailed, 'K' onKick, 'O' onLogout
    int value = 0;
    ZRMKickInfo kick;
    std::string thread;
  };
  void onKick(const ZRMKickInfo& info) override;
  void onLogin(int step) override;
  void onLoginFailed(int code) override;
  void onLogout() override;

  std::vector<Event> events() const;
  // Waits (bounded) until an event of that kind (and value, when given)
  // arrived; returns it.
  std::optional<Event> waitFor(char kind, std::optional<int> value, int timeoutMs = 20000) const;
  size_t count(char kind, std::optional<int> value = std::nullopt) const;
  void clear();

 private:
  void add(Event e);
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

// A user callback that remembers its code and thread.
class CallbackProbe {
 public:
  ZRMLoginCallback cb();
  // Code, or nullopt after the timeout.
  std::optional<int> wait(int timeoutMs = 20000) const;
  std::string thread() const;

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<int> code;
    std::string thread;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// What the transport entry's registration sets up for the login manager:
// dispatch started with 2 threads, network-change signal, server API facade
// (init once), login manager with the entry as its first delegate, init.
class RegistrationHarness {
 public:
  RegistrationHarness(ZRMRegisterOption options, std::string dataDir, bool screenRecorder = false);
  ~RegistrationHarness();

  ZRMLoginManagerImpl& manager() { return *manager_; }
  std::shared_ptr<ZRMLoginManagerImpl> managerPtr() { return manager_; }
  ScreenRecorderLoginManager& screenRecorder() { return static_cast<ScreenRecorderLoginManager&>(*manager_); }
  RecordingDelegate& entry() { return *entry_; }
  ZRMNetworkChangeSignal& networkChanged() { return *networkChanged_; }

 private:
  ZRMRegisterOption options_;
  std::string dataDir_;
  std::shared_ptr<ZRMNetworkChangeSignal> networkChanged_;
  std::shared_ptr<ZRMHttpApi> api_;
  std::shared_ptr<ZRMLoginManagerImpl> manager_;
  std::shared_ptr<RecordingDelegate> entry_;
};

}  // namespace hxtest
