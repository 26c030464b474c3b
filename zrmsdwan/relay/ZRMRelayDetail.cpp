#include "zrmsdwan/relay/ZRMRelayDetail.h"

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

std::string ZRMRelayDetail::resolvedAddress() const {
  std::lock_guard<std::mutex> g(mu_);
  return resolvedAddress_;
}

void ZRMRelayDetail::setResolvedAddress(std::string numeric) {
  std::lock_guard<std::mutex> g(mu_);
  resolvedAddress_ = std::move(numeric);
}

std::shared_ptr<VirtualChannel> ZRMRelayDetail::channel() const {
  std::lock_guard<std::mutex> g(mu_);
  return channel_;
}

void ZRMRelayDetail::setChannel(std::shared_ptr<VirtualChannel> ch) {
  std::lock_guard<std::mutex> g(mu_);
  channel_ = std::move(ch);
}

std::shared_ptr<ZRMParticipantDetail> ZRMRelayDetail::correspondParticipant() const {
  std::lock_guard<std::mutex> g(mu_);
  return participant_;
}

void ZRMRelayDetail::setCorrespondParticipant(std::shared_ptr<ZRMParticipantDetail> p) {
  std::lock_guard<std::mutex> g(mu_);
  participant_ = std::move(p);
}

bool ZRMRelayDetail::isRegistered() const {
  if (!isP2p) return registered.load(std::memory_order_relaxed);
  auto p = correspondParticipant();
  const int64_t now = ZRMClock::nowMs();
  return p && p->isP2pRelay.load(std::memory_order_relaxed) && !p->mediaStalled(now) && !p->unanswered(now);
}

bool hxSplitRelayAddress(const std::string& text, std::string& host, int32_t& port, bool& hasColon) {
  const size_t colon = text.find(':');
  hasColon = colon != std::string::npos;
  if (!hasColon) {
    host.clear();
    return false;
  }
  host = text.substr(0, colon);
  return safeStoi(text.substr(colon + 1), port, nullptr, 10) == 0;
}

std::shared_ptr<ZRMRelayDetail> ZRMRelayDetail::fromAddress(const std::string& text, uint8_t index) {
  auto d = std::make_shared<ZRMRelayDetail>();
  d->address = std::make_shared<const std::string>(text);
  d->index = index;
  bool hasColon = false;
  int32_t port = 0;
  if (!hxSplitRelayAddress(text, d->host, port, hasColon)) {
    port = 0;
    if (!hasColon) {
      HXLOG_AS(4, "ZRMRelayDetail::fromAddress", "incorrect relay address:%s", text.c_str());
    } else {
      HXLOG_AS(4, "ZRMRelayDetail::fromAddress", "incorrect relay address:%s\n", text.c_str());
    }
  }
  d->port = port;
  d->isP2p = d->host == "p2p";
  return d;
}

std::shared_ptr<ZRMRelayDetail> ZRMRelayDetail::p2pSlot(int slot, uint8_t index) {
  auto d = std::make_shared<ZRMRelayDetail>();
  d->address = std::make_shared<const std::string>("p2p:" + std::to_string(slot));
  d->index = index;
  d->isP2p = true;
  return d;
}
