#include "support/signal_relay.h"

#include <zlib.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstring>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMScramble.h"

namespace asio = boost::asio;
using json = nlohmann::json;

namespace hxtest {

SignalRelay::SignalRelay(uint32_t seed)
    : relay_(std::make_unique<LoopbackRelay>(seed, LoopbackRelay::Routing::Forward)),
      work_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(timers_.get_executor())) {
  timerThread_ = std::thread([this] { timers_.run(); });
  relay_->onType(200, [this](LoopbackRelay&, const LoopbackRelay::Received& d) { return onRegister(d); });
  relay_->onType(202, [this](LoopbackRelay&, const LoopbackRelay::Received& d) { return onSignal(d); });
  // Anything else a client sends stays here.
  relay_->onType(201, [](LoopbackRelay&, const LoopbackRelay::Received&) { return true; });
}

SignalRelay::~SignalRelay() {
  relay_->stop();
  work_.reset();
  timers_.stop();
  if (timerThread_.joinable()) timerThread_.join();
}

void SignalRelay::later(int delayMs, std::function<void()> fn) {
  if (delayMs <= 0) {
    fn();
    return;
  }
  auto t = std::make_shared<asio::steady_timer>(timers_, std::chrono::milliseconds(delayMs));
  t->async_wait([t, fn](const boost::system::error_code& ec) {
    if (!ec) fn();
  });
}

bool SignalRelay::onRegister(const LoopbackRelay::Received& d) {
  RegisterReply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    json body = json::parse(d.message->payload.asStringView(), nullptr, false);
    if (body.is_discarded()) body = nullptr;
    registrations_.push_back({ZRMClock::steadyMs(), d.message->from, d.message->tid, std::move(body)});
    users_[d.message->from] = d.from;
    reply = reply_;
    changed_.notify_all();
  }
  if (!reply.answer) return true;
  ZRMUdpMessage ack(201, reply.from.value_or(d.message->from), 0, 0,
                    reply.payload.empty() ? shared_const_buffer::EMPTY : shared_const_buffer(reply.payload));
  ack.tid = reply.tid.value_or(d.message->tid);
  const udp::endpoint to = d.from;
  LoopbackRelay* relay = relay_.get();
  later(reply.delayMs, [relay, ack, to] { relay->send(ack, to); });
  return true;
}

bool SignalRelay::onSignal(const LoopbackRelay::Received& d) {
  Signal s{ZRMClock::steadyMs(), d.message->from, d.message->session, d.message->tid, d.message->flags,
           d.message->payload.toString(), nullptr};
  json packet = json::parse(s.text, nullptr, false);
  if (!packet.is_discarded()) s.packet = packet;
  std::optional<udp::endpoint> to;
  bool compress;
  bool answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signals_.push_back(s);
    changed_.notify_all();
    answer = answerStateSync_;
  }
  if (answer && s.packet.is_object() && s.packet.value("c", 0) == 1 && s.packet.value("g", 0) == 30 &&
      s.packet.value("t", int64_t{0}) == -1) {
    const json info = s.packet.value("i", json::object());
    sendServerSignal(d.message->from, 31, s.packet.value("s", int64_t{0}), nullptr,
                     {{"lastChangeTime", info.is_object() ? info.value("lastChangeTime", json(0)) : json(0)}});
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!forward_) return true;
    // As a production relay: only an endpoint that registered may send, and
    // only under the uid it registered (the datagram's sender; the library
    // checks the packet's "f" against it). Nothing else is forwarded.
    const auto sender = users_.find(d.message->from);
    if (sender == users_.end() || sender->second != d.from) {
      ++refused_;
      changed_.notify_all();
      return true;
    }
    compress = compress_;
    if (s.packet.is_object() && s.packet.contains("t") && s.packet["t"].is_number_integer()) {
      auto it = users_.find(s.packet["t"].get<uint64_t>());
      if (it != users_.end()) to = it->second;
    }
    if (to) ++forwarded_;
  }
  if (!to) return true;
  if (!compress) {
    relay_->sendRaw(d.wire, *to);
    return true;
  }
  ZRMUdpMessage out = *d.message->copy();
  out.payload = shared_const_buffer(deflate(s.text));
  out.setFlags(ZRMUdpMessage::kFlagCompressed);
  relay_->send(out, *to);
  return true;
}

void SignalRelay::setRegisterReply(const RegisterReply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = reply;
}

void SignalRelay::setCompressSignals(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  compress_ = on;
}

void SignalRelay::setAnswerStateSync(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerStateSync_ = on;
}

void SignalRelay::setForwardSignals(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  forward_ = on;
}

std::vector<SignalRelay::Registration> SignalRelay::registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

std::vector<SignalRelay::Signal> SignalRelay::signals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signals_;
}

size_t SignalRelay::refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

size_t SignalRelay::forwarded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forwarded_;
}

bool SignalRelay::waitForRegistrations(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return registrations_.size() >= n; });
}

bool SignalRelay::waitForSignals(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return signals_.size() >= n; });
}

void SignalRelay::forgetUsers() {
  std::lock_guard<std::mutex> lock(mutex_);
  users_.clear();
}

std::optional<SignalRelay::udp::endpoint> SignalRelay::endpointOf(uint64_t uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = users_.find(uid);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

bool SignalRelay::sendTo(uint64_t uid, const ZRMUdpMessage& message) {
  auto to = endpointOf(uid);
  if (!to) return false;
  relay_->send(message, *to);
  return true;
}

bool SignalRelay::sendServerSignal(uint64_t toUid, int32_t code, int64_t session, const json& option,
                                   const json& info) {
  return sendServerPacket(toUid, 1, code, session, option, info);
}

bool SignalRelay::sendServerCustomSignal(uint64_t toUid, int64_t session, const json& option, const json& info) {
  return sendServerPacket(toUid, 100, 0, session, option, info);
}

bool SignalRelay::sendServerPacket(uint64_t toUid, uint16_t category, int32_t code, int64_t session,
                                   const json& option, const json& info) {
  json p = json::object();
  p["c"] = category;
  p["g"] = code;
  p["ts"] = ZRMClock::serverNowMs();
  p["s"] = session;
  p["f"] = -1;
  p["t"] = toUid;
  p["l"] = 0;
  if (!option.is_null()) p["o"] = option;
  if (!info.is_null()) p["i"] = info;
  static std::atomic<uint32_t> n{0};
  char id[40];
  std::snprintf(id, sizeof id, "5e7e0000-0000-4000-8000-%012x", ++n);
  p["id"] = id;
  ZRMUdpMessage m(202, ~uint64_t{0}, ~uint64_t{0}, 0, shared_const_buffer(p.dump()));
  return sendTo(toUid, m);
}

bool SignalRelay::injectFromForeignPort(uint64_t toUid, const ZRMUdpMessage& message) {
  const shared_const_buffer plain = message.toData();
  return sendRawTo(toUid, shared_const_buffer(zrmscramble::scramble(0x1234, plain.data(), plain.size())));
}

bool SignalRelay::sendRawTo(uint64_t toUid, const shared_const_buffer& bytes) {
  auto to = endpointOf(toUid);
  if (!to) return false;
  asio::io_context io;
  udp::socket sock(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  boost::system::error_code ec;
  sock.send_to(asio::buffer(bytes.data(), bytes.size()), *to, 0, ec);
  return !ec;
}

std::string SignalRelay::packetText(int64_t from, int64_t to, uint16_t category, int32_t code, int64_t session,
                                    const std::string& id, const json& option) {
  json p = json::object();
  p["c"] = category;
  p["g"] = code;
  p["ts"] = ZRMClock::serverNowMs();
  p["s"] = session;
  p["f"] = from;
  p["t"] = to;
  p["l"] = 0;
  if (!option.is_null()) p["o"] = option;
  p["id"] = id;
  return p.dump();
}

std::string SignalRelay::deflate(const std::string& bytes) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, bytes.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  ::deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace hxtest
