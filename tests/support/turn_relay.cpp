#include "support/turn_relay.h"

#include "zrmsdwan/utils/ZRMClock.h"

namespace hxtest {

TurnRelay::TurnRelay(uint32_t seed) : relay_(std::make_unique<LoopbackRelay>(seed, LoopbackRelay::Routing::Forward)) {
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

}  // namespace hxtest
