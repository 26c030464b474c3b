#include "qorclass/utils/QLWebNativeCaller.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/log4z/log4z.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "zrmkit/call/ZRMCallManager.h"

namespace {

std::shared_ptr<QLWebNativeCallerManager>& callerHolder() {
  static std::shared_ptr<QLWebNativeCallerManager> instance;
  return instance;
}

// True when the envelope names a sender other than the member the call
// delivered the frame from. Text that is not an enveloped object names
// nobody and passes: its receivers decide what to make of it.
bool namesOtherSender(const std::string& text, int64_t sender) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return false;
  const auto remote = j.find("remote");
  if (remote == j.end() || !remote->is_object()) return false;
  const auto uid = remote->find("uid");
  if (uid == remote->end()) return false;
  if (uid->is_string()) return uid->get<std::string>() != std::to_string(sender);
  if (uid->is_number_integer()) return uid->get<int64_t>() != sender;
  return true;
}

void leaveCallManager(const std::shared_ptr<QLWebNativeCallerManager>& self) {
  auto cm = QLWebNativeProtocol::callManager();
  if (!cm || !self) return;
  cm->removeDelegate(self);
  LOGFMTD("......................清除webNative代理成功.......................");
}

}  // namespace

QLWebNativeCallerManager::QLWebNativeCallerManager() : callers_(std::make_shared<CallerList>()) {}

QLWebNativeCallerManager::~QLWebNativeCallerManager() = default;

std::shared_ptr<QLWebNativeCallerManager> QLWebNativeCallerManager::instance() {
  auto& h = callerHolder();
  if (!h) h = std::make_shared<QLWebNativeCallerManager>();
  return h;
}

void QLWebNativeCallerManager::destroyInstance() {
  auto& h = callerHolder();
  if (!h || !QLWebNativeProtocol::callManager()) return;
  leaveCallManager(h->shared_from_this());
  h.reset();
}

void QLWebNativeCallerManager::registerToCallManager() {
  auto cm = QLWebNativeProtocol::callManager();
  if (!cm) return;
  cm->addDelegate(instance());
  LOGFMTD("......................注册webNative代理成功.......................");
}

void QLWebNativeCallerManager::unregisterFromCallManager() {
  auto& h = callerHolder();
  if (h) leaveCallManager(h->shared_from_this());
}

// Changes always go to a new list. A list is never changed once
// published: a dispatch may still walk it, and a use count of 1 read here
// would not order that dispatch's reads before a change made in place.
void QLWebNativeCallerManager::addCaller(std::shared_ptr<QLWebNativeCaller> caller) {
  std::lock_guard<std::mutex> g(mu_);
  auto next = std::make_shared<CallerList>(*callers_);
  next->push_back(std::move(caller));
  callers_ = std::move(next);
}

void QLWebNativeCallerManager::removeCaller(const std::shared_ptr<QLWebNativeCaller>& caller) {
  std::shared_ptr<CallerList> old;  // released after the lock
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find(callers_->begin(), callers_->end(), caller);
  if (it == callers_->end()) return;
  auto next = std::make_shared<CallerList>(callers_->begin(), it);
  next->insert(next->end(), std::next(it), callers_->end());
  old = std::move(callers_);
  callers_ = std::move(next);
}

void QLWebNativeCallerManager::dispatchProtocol(const QString& json, int64_t senderUid) {
  std::shared_ptr<const CallerList> snapshot;
  {
    std::lock_guard<std::mutex> g(mu_);
    snapshot = callers_;
  }
  for (const auto& entry : *snapshot) {
    std::shared_ptr<QLWebNativeCaller> caller = entry;
    if (caller) caller->onReceiveProtocol(json, senderUid);
  }
}

void QLWebNativeCallerManager::onAppCommandReceived(const uint8_t* data, int length, int64_t sender) {
  const std::string text = (data && length > 0) ? std::string(reinterpret_cast<const char*>(data), length)
                                                : std::string();
  LOGFMTD("[%s] recv json:%s", "QLWebNativeCallerManager::onAppCommandReceived", text.c_str());
  if (namesOtherSender(text, sender)) {
    LOGFMTW("[%s] drop app command from %lld: envelope names another sender",
            "QLWebNativeCallerManager::onAppCommandReceived", static_cast<long long>(sender));
    return;
  }
  dispatchProtocol(QString::fromUtf8(text.data(), static_cast<int>(text.size())), sender);
}
