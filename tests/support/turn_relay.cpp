#include "support/turn_relay.h"

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "zrmsdwan/utils/ZRMClock.h"

namespace hxtest {

TurnRelay::~TurnRelay() { relay_.reset(); }

TurnRelay::TurnRelay(uint32_t seed) : relay_(std::make_unique<LoopbackRelay>(seed, LoopbackRelay::Routing::Forward)) {
  // Members are who registered (type 1); nothing else is forwarded.
  relay_->requireRegistration(1);
  // Members learn their uplink loss as from a production relay.
  relay_->setLossReports(true);
  relay_->onType(1, [this](LoopbackRelay& r, const LoopbackRelay::Received& d) {
    bool answer;
    {
      std::lock_guard<std::mutex> g(mutex_);
      registers_.push_back(
          {ZRMClock::steadyMs(), d.message->from, d.message->tid, d.message->payload.toString(), d.from.port()});
      answer = answer_;
    }
    if (answer) {
      ZRMUdpMessage ack(2, 0, d.message->session, 0);
      ack.tid = d.message->tid;
      r.reply(d, ack);
    }
    bool turnInfo = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      turnInfo = turnInfo_.on;
      if (turnInfo) {
        Registered reg{0, d.from.address().to_string() + ":" + std::to_string(d.from.port()), "", d.from};
        try {
          auto j = nlohmann::json::parse(d.message->payload.toString());
          reg.seq = j.value("seq", 0);
          reg.innerIp = j.value("innerIp", "");
        } catch (const std::exception&) {
        }
        registered_[d.message->session][d.message->from] = reg;
      }
    }
    if (turnInfo) sendTurnInfo(d.message->session, d.message->from, d.message->tid);
    return true;
  });
  relay_->onType(3, [](LoopbackRelay&, const LoopbackRelay::Received&) { return true; });
  relay_->onType(0, [](LoopbackRelay&, const LoopbackRelay::Received&) { return true; });
}

void TurnRelay::setAnswerRegistrations(bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  answer_ = on;
}

std::vector<TurnRelay::Registration> TurnRelay::registrations() const {
  std::lock_guard<std::mutex> g(mutex_);
  return registers_;
}

size_t TurnRelay::unregisterCount(uint64_t from) const {
  size_t n = 0;
  for (auto& m : receivedOfType(3)) n += m->from == from ? 1 : 0;
  return n;
}

std::vector<std::shared_ptr<ZRMUdpMessage>> TurnRelay::receivedOfType(uint8_t type) const {
  std::vector<std::shared_ptr<ZRMUdpMessage>> out;
  for (auto& d : relay_->received()) {
    if (d.message && d.message->type == type) out.push_back(d.message);
  }
  return out;
}

bool TurnRelay::sendControl(uint8_t type, uint64_t toUid, uint64_t session, uint8_t tid) {
  auto members = relay_->members(session);
  auto it = members.find(toUid);
  if (it == members.end()) return false;
  ZRMUdpMessage m(type, 0, session, 0);
  m.tid = tid;
  relay_->send(m, it->second);
  return true;
}

bool TurnRelay::sendToMember(uint8_t type, uint64_t toUid, uint64_t session, uint8_t tid, const std::string& payload,
                             uint8_t flags) {
  auto members = relay_->members(session);
  auto it = members.find(toUid);
  if (it == members.end()) return false;
  ZRMUdpMessage m(type, 0, session, 0, shared_const_buffer(payload));
  m.tid = tid;
  m.setFlags(flags);
  relay_->send(m, it->second);
  return true;
}

void TurnRelay::setTurnInfoMode(const TurnInfoMode& mode) {
  std::lock_guard<std::mutex> g(mutex_);
  turnInfo_ = mode;
}

std::vector<std::string> TurnRelay::turnInfosSent() const {
  std::lock_guard<std::mutex> g(mutex_);
  return turnInfosSent_;
}

void TurnRelay::sendTurnInfo(uint64_t session, uint64_t changedUid, uint8_t tid) {
  std::string text;
  TurnInfoMode mode;
  std::vector<LoopbackRelay::udp::endpoint> to;
  {
    std::lock_guard<std::mutex> g(mutex_);
    mode = turnInfo_;
    auto list = nlohmann::json::array();
    for (const auto& [uid, reg] : registered_[session]) {
      nlohmann::json e = {{"Id", uid}, {"Seq", reg.seq}, {"Udp", reg.udp}};
      if (mode.innerIp && !reg.innerIp.empty()) e["InnerIp"] = reg.innerIp;
      if (uid == changedUid) {
        if (mode.marker == 1) e["C"] = "true";
        else if (mode.marker == 2) e["C"] = 1;
        else e["C"] = true;
      }
      list.push_back(e);
      to.push_back(reg.endpoint);
    }
    text = list.dump();
    turnInfosSent_.push_back(text);
  }
  std::string payload = text;
  uint8_t flags = 0;
  if (mode.compress) {
    uLongf n = compressBound(static_cast<uLong>(text.size()));
    std::string out(n, '\0');
    if (compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(text.data()),
                 static_cast<uLong>(text.size())) == Z_OK) {
      out.resize(n);
      payload = out;
      flags = 0x4;
    }
  }
  for (const auto& ep : to) {
    ZRMUdpMessage m(5, 0, session, 0, shared_const_buffer(payload));
    m.tid = tid;
    m.setFlags(flags);
    relay_->send(m, ep);
  }
}

}  // namespace hxtest
