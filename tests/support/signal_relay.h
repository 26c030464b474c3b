#pragma once
// A signal relay on 127.0.0.1 for the signalling and call tests.
//
// It answers user registers (umsg 200) with register replies (201, same tid)
// and learns each user's endpoint from them; it forwards signals (202) to
// the user named by the packet's "t", but only from the endpoint that
// registered the datagram's sender (the rest is refused and counted, as a
// production relay drops it); it can play the signalling server
// (sender -1) and inject raw datagrams from a port that is no relay. As the
// signalling server does, it answers a call's state sync (call signal 30 to
// -1) with a state info (31) of the same change time, so that calls see
// their signalling alive.
// Faults of the underlying LoopbackRelay (drop, duplicate, delay, silence)
// apply to everything it sends.
//
//   hxtest::SignalRelay relay;
//   SignalRelay::RegisterReply kick;
//   kick.payload = R"({"rid":124})";
//   relay.setRegisterReply(kick);                           // kick the user
//   relay.setCompressSignals(true);                         // flag 0x4
//   relay.waitForSignals(1, 2000);
//   relay.sendServerSignal(uid, 3 /*sid_created*/, session, option, info);
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_relay.h"

// Qt's keyword macros would rewrite signals() in a file that included Qt
// first (the client's test programs compile their files in batches).
#pragma push_macro("signals")
#undef signals

namespace hxtest {

class SignalRelay {
 public:
  using udp = boost::asio::ip::udp;

  struct RegisterReply {
    bool answer = true;                // false: registers stay unanswered
    std::string payload;               // empty by default
    int delayMs = 0;                   // reply sent this much later
    std::optional<uint64_t> from;      // umsg sender; the registered uid by default
    std::optional<uint8_t> tid;        // relay index; the register's by default
  };

  struct Registration {
    int64_t atMs;  // library steady clock
    uint64_t uid;
    uint8_t tid;
    nlohmann::json body;  // null when the payload is not JSON
  };

  struct Signal {
    int64_t atMs;  // library steady clock
    uint64_t from;
    uint64_t session;
    uint8_t tid;
    uint16_t flags;
    std::string text;       // the payload as received
    nlohmann::json packet;  // null when it is not JSON
  };

  explicit SignalRelay(uint32_t seed = 1);
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  LoopbackRelay& relay() { return *relay_; }
  std::string address() const { return relay_->address(); }

  void setRegisterReply(const RegisterReply& reply);
  // Forwarded signals carry a raw-deflate payload and flag 0x4.
  void setCompressSignals(bool on);
  // Signals are received and recorded but not forwarded.
  void setForwardSignals(bool on);
  // State syncs are answered (on by default).
  void setAnswerStateSync(bool on);

  // As a restarted server: who registered from where is forgotten (the
  // record of registrations stays).
  void forgetUsers();
  std::vector<Registration> registrations() const;
  std::vector<Signal> signals() const;
  size_t forwarded() const;
  // Signals refused: not from the endpoint their sender uid registered from.
  size_t refused() const;
  bool waitForRegistrations(size_t n, int timeoutMs) const;
  bool waitForSignals(size_t n, int timeoutMs) const;
  // The endpoint a user registered from, if any.
  std::optional<udp::endpoint> endpointOf(uint64_t uid) const;

  // Sends a umsg to a registered user; false when the user is unknown.
  bool sendTo(uint64_t uid, const ZRMUdpMessage& message);
  // The signalling server's call signal (category 1, "f" -1, umsg sender -1).
  bool sendServerSignal(uint64_t toUid, int32_t code, int64_t session, const nlohmann::json& option,
                        const nlohmann::json& info);
  // The application server's custom signal (category 100, "f" -1) to one
  // member of a call: option holds the class order's "event".
  bool sendServerCustomSignal(uint64_t toUid, int64_t session, const nlohmann::json& option,
                              const nlohmann::json& info);
  // Scrambles a umsg and sends it from a fresh socket on another port.
  bool injectFromForeignPort(uint64_t toUid, const ZRMUdpMessage& message);
  // Raw bytes (not scrambled) from a fresh socket through the relay's own port.
  bool sendRawTo(uint64_t toUid, const shared_const_buffer& bytes);

  // A signal packet text as a peer would send it.
  static std::string packetText(int64_t from, int64_t to, uint16_t category, int32_t code, int64_t session,
                                const std::string& id, const nlohmann::json& option = nullptr);
  // Raw deflate of the bytes.
  static std::string deflate(const std::string& bytes);

 private:
  bool sendServerPacket(uint64_t toUid, uint16_t category, int32_t code, int64_t session,
                        const nlohmann::json& option, const nlohmann::json& info);
  bool onRegister(const LoopbackRelay::Received& d);
  bool onSignal(const LoopbackRelay::Received& d);
  void later(int delayMs, std::function<void()> fn);

  std::unique_ptr<LoopbackRelay> relay_;
  boost::asio::io_context timers_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread timerThread_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  RegisterReply reply_;
  bool compress_ = false;
  bool forward_ = true;
  bool answerStateSync_ = true;
  std::map<uint64_t, udp::endpoint> users_;
  std::vector<Registration> registrations_;
  std::vector<Signal> signals_;
  size_t forwarded_ = 0;
  size_t refused_ = 0;
};

}  // namespace hxtest

#pragma pop_macro("signals")
