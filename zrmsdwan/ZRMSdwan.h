#pragma once
// The media library's transport entry. One instance stands for one
// participant identity of the process (the facade's, and the screen-share
// participant's). It keeps the registration options and the data directory,
// owns the service objects its factory makes (login manager, HTTP API,
// signal manager, network state, host UI proxy, relay tester), keeps the
// session and UDP relay lists, brings signalling up after a login and runs
// the worker threads of its transport sessions.
//
//   auto sdwan = ZRMSdwan::create(ZRMRegisterOption::fromAppId("app"), "/data/dir/");
//   ...login through sdwan->loginManager...
//   auto session = sdwan->newTransportSession(sessionId, sdwan->selectedUdpRelays(), 0);
//   sdwan->close();
//
// The process-wide instance (sharedSDK) is an unregistered transport from
// load time on; the first transport that registers takes its place, and
// closing it puts a fresh unregistered one back.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zrmsdwan/ZRMRelayArchive.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/utils/ZRMException.h"
#include "zrmsdwan/utils/ZRMTimer.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/hx_export.h"

class sdwan_service_factory;
class ZRMTransportSession;
class ZRMHttpApi;
class ZRMSignalManager;
class ZRMUdpTester;
class ZRMUIApplication;

class HX_EXPORT ZRMSdwan : public ZRMLoginManagerDelegate, public std::enable_shared_from_this<ZRMSdwan> {
  struct Token {};

 public:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  // Registered at once when the options' app id is not empty.
  static std::shared_ptr<ZRMSdwan> create(const ZRMRegisterOption& options, const std::string& dataDir);
  static std::shared_ptr<ZRMSdwan> createWithServiceFactory(std::shared_ptr<sdwan_service_factory> factory,
                                                            const ZRMRegisterOption& options,
                                                            const std::string& dataDir);
  ZRMSdwan(Token, std::shared_ptr<sdwan_service_factory> factory);
  ~ZRMSdwan() override;

  // The process-wide transport. sharedSDKPtr keeps it alive while used.
  static ZRMSdwan& sharedSDK();
  static std::shared_ptr<ZRMSdwan> sharedSDKPtr();

  // Registers once; a second call is refused with a warning. A debug
  // configuration value of the wrong type reads as 0 with a warning, so a
  // registration always completes.
  void registerWithOption(const ZRMRegisterOption& options, std::string dataDir);
  std::string appId();

  // A new, prepared transport session. Throws ZRMException("call
  // registerWithOption first") before registration; returns null when the
  // session cannot be created twice in a row.
  std::shared_ptr<ZRMTransportSession> newTransportSession(int64_t sessionId, const std::vector<std::string>& relays,
                                                           int32_t value);
  // Starts the two worker threads "QorVSNSdwan_0" and "QorVSNSdwan_1";
  // called with relayLock held.
  void startRun();
  // Stops the relay refresh and lets the worker threads end; the service
  // objects and the lists stay, and the next session starts the threads again.
  void close();

  // ---- ZRMLoginManagerDelegate ----
  void onKick(const ZRMKickInfo& info) override;
  // Steps 2 (login) and 6 (token refreshed): relays, signalling, refresh.
  void onLogin(int step) override;
  void onLoginFailed(int code) override;
  void onLogout() override;

  // ---- relay lists ----
  // True when the session list was there and the continuation ran; false
  // when a fetch started and the continuation runs from its reply.
  bool makeSureRelay(std::function<void()> continuation);
  // Brings signalling up with the session relays.
  void getSessionRelays();
  // A session list fetched while signalling runs on another list: the
  // channel is rebuilt on the new relays and registers there (a no-op when
  // signalling is down or already on this list).
  void applySessionRelays();
  void initSessionRelays();
  void initUdpRelays();
  // Fetches both lists at most every two hours; re-arms its timer.
  void updateRelayList();
  // At most 8 relays for a call: tester's ranking, else the UDP list, else
  // the process-wide default list. Once a UDP list is there, only its relays
  // are chosen: a ranking of a list it replaced is not used.
  std::vector<std::string> selectedUdpRelays();

  static void setDefaultRelays(const std::vector<std::string>& relays);
  static std::vector<std::string> defaultRelays();
  // Built-in lists used after two failed session relay fetches: 8 entries
  // for "prod", 4 otherwise. Deployment settings; loopback by default.
  static std::vector<std::string> fallbackRelays(bool prod);
  static void setFallbackRelays(bool prod, const std::vector<std::string>& relays);
  // Appended to an empty default list at registration when no UDP relay was
  // archived. Deployment setting; loopback by default.
  static std::string privateNetworkRelay();
  static void setPrivateNetworkRelay(const std::string& relay);

  // Copies of the lists, taken under relayLock.
  std::vector<std::string> sessionRelayList();
  std::vector<std::string> udpRelayList();

  // ---- fields ----
  std::shared_ptr<ZRMLoginManager> loginManager;
  std::shared_ptr<ZRMSignalManager> signalManager;
  std::atomic<int32_t> sessionRelayParam{100};
  std::shared_ptr<ZRMHttpApi> httpApi;
  std::shared_ptr<ZRMNetworkState> networkState;
  // Written by the facade (host UI); read at session creation.
  std::shared_ptr<ZRMUIApplication> uiApplication;
  std::shared_ptr<sdwan_service_factory> serviceFactory;
  std::string dataDir;
  std::vector<std::string> udpRelays;      // relayLock
  std::vector<std::string> sessionRelays;  // relayLock
  ZRMRelayArchive relayArchive;
  std::shared_ptr<ZRMUdpTester> udpTester;
  std::atomic<int32_t> registered{0};
  ZRMRegisterOption option;
  std::atomic<uint64_t> lastRelayUpdateMs{0};
  std::recursive_mutex relayLock;
  std::shared_ptr<boost::asio::io_context> ioContext;  // created under relayLock
  struct Work;
  std::shared_ptr<Work> workGuard;                     // relayLock
  std::shared_ptr<ZRMTimer> relayRefreshTimer;         // relayLock
  bool running = false;                                // relayLock

 private:
  enum class FetchAttempt { kFirst, kRetry };
  void onSessionRelayReply(FetchAttempt attempt, bool prod, std::function<void()> continuation, int32_t status,
                           const std::shared_ptr<nlohmann::json>& response);
  // The reply value as a list; false (with a warning) when it is not an
  // array of strings.
  static bool relayListOf(const std::shared_ptr<nlohmann::json>& value, std::vector<std::string>& out);
  void ensureIoContext();
  // Starts signalling on the given relays and remembers them.
  void initSignalling(const std::vector<std::string>& relays);
  void closeImpl(bool republish);
  std::shared_ptr<ZRMTransportSession> createSession(int64_t sessionId, const std::vector<std::string>& relays,
                                                     int32_t value, const std::shared_ptr<ZRMUIApplication>& ui);

  std::mutex registerMu_;  // one registration at a time
  std::vector<std::string> signalRelays_;  // relayLock: the list signalling was started on
  std::mutex signalInitMu_;                // serialises starting signalling and recording its list
};
