#include "zrmsdwan/signal/ZRMSignalManager.h"

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/fn_log.h"

ZRMLogSampler ZRMSignalManagerImpl::receivedLog{50};
ZRMLogSampler ZRMSignalManagerImpl::noHandlerLog{50};

ZRMSignalManagerImpl::~ZRMSignalManagerImpl() {
  if (auto ch = udpSignal()) ch->setDelegate(nullptr);
}

bool ZRMSignalManagerImpl::isReady() { return udpSignal() != nullptr; }

void ZRMSignalManagerImpl::init(const std::vector<std::string>& relays, const ZRMAccount& account,
                                std::shared_ptr<ZRMNetworkState> networkState,
                                std::function<void()> kickedCallback) {
  auto channel = std::make_shared<ZRMUdpSignal>(relays, account, std::move(networkState));
  channel->setDelegate(shared_from_this());
  {
    std::lock_guard<std::mutex> lock(kickedLock_);
    kickedCallback_ = std::move(kickedCallback);
  }
  channel->setupSocket();
  auto old = std::atomic_exchange(&udpSignal_, channel);
  if (old) old->setDelegate(nullptr);
  HXLOGI("signal manager inited for account %lld. %p", static_cast<long long>(account.uid), static_cast<void*>(this));
}

bool ZRMSignalManagerImpl::registerSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol> handler, int category) {
  std::lock_guard<std::mutex> lock(handlerLock_);
  auto it = handlers_.find(category);
  if (it != handlers_.end() && !it->second.weak.expired()) {
    HXLOGW("another signal handler already existed: %p for category:%d", static_cast<void*>(it->second.raw),
           category);
  }
  HandlerEntry& e = handlers_[category];
  e.raw = handler.get();
  e.weak = handler;
  return true;
}

bool ZRMSignalManagerImpl::unregisterSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol> handler,
                                                   int category) {
  std::lock_guard<std::mutex> lock(handlerLock_);
  auto it = handlers_.find(category);
  if (it == handlers_.end()) return false;
  auto live = it->second.weak.lock();
  if (!live || live == handler) {
    handlers_.erase(it);
    return true;
  }
  return false;
}

bool ZRMSignalManagerImpl::sendSignal(ZRMSignalPacket& packet) {
  auto ch = udpSignal();
  if (!ch) {
    HXLOGW("signal manager not inited (or logout). Cannot send signal");
    return false;
  }
  if (!ch->sendSignal(packet)) return false;
  if (lossRateUp_.load() > 50) ch->sendSignal(packet);
  if (lossRateUp_.load() > 85) ch->sendSignal(packet);
  return true;
}

bool ZRMSignalManagerImpl::sendCustomSignal(ZRMSignalPacket& packet, int64_t value) {
  auto ch = udpSignal();
  if (!ch) {
    HXLOGW("signal manager not inited (or logout). Cannot send custom signal to %lld", static_cast<long long>(value));
    return false;
  }
  if (!ch->sendCustomSignal(packet, value)) return false;
  if (lossRateUp_.load() > 50) ch->sendCustomSignal(packet, value);
  if (lossRateUp_.load() > 85) ch->sendCustomSignal(packet, value);
  return true;
}

bool ZRMSignalManagerImpl::waitForPendingSends(int timeoutMs) {
  auto ch = udpSignal();
  return !ch || ch->waitForPendingCopies(timeoutMs);
}

void ZRMSignalManagerImpl::registerUdpSignalChannel() {
  if (auto ch = udpSignal()) ch->registerUdpSignalChannel();
}

void ZRMSignalManagerImpl::resetSignalChannel() {
  auto self = shared_from_this();
  ZRMDispatch::sharedInst.asyncOnMainQueue([self] {
    auto ch = self->udpSignal();
    if (!ch) return;
    const int64_t t = ZRMClock::nowMs();
    const int64_t since = t - self->lastResetTime_.load();
    if (since < 0 || since < kMinResetIntervalMs) return;
    self->lastResetTime_.store(t);
    ch->setupSocket();
    ch->registerUdpSignalChannel();
  });
}

void ZRMSignalManagerImpl::printStatistics() {
  if (auto ch = udpSignal()) ch->printStatistics();
}

void ZRMSignalManagerImpl::onLogout() {
  printStatistics();
  if (auto ch = std::atomic_exchange(&udpSignal_, std::shared_ptr<ZRMUdpSignal>())) ch->setDelegate(nullptr);
  HXLOGI("SignalManager logout %p", static_cast<void*>(this));
}

void ZRMSignalManagerImpl::receivedSignalPacket(const ZRMSignalPacket& packet) {
  // The text of a received signal is the peer's: info shows its shape, debug
  // the whole text.
  std::string text;
  try {
    text = packet.toJsonString();
  } catch (const std::exception&) {
    text.clear();
  }
  // Who may send what is decided by the handlers, which log what they take;
  // here the line is sampled, and the signal's id shown as a short prefix.
  const auto* bytes = reinterpret_cast<const uint8_t*>(packet.signalId.data());
  if (receivedLog.take()) {
    HXLOGI("(1/50) receivedSignal from:%lld, packet: %zu bytes, category:%d, code:%d, id:%s. %p",
           static_cast<long long>(packet.fromUid), text.size(), static_cast<int>(packet.category), packet.code,
           logHexPrefix(bytes, packet.signalId.size()).c_str(), static_cast<void*>(this));
  }
  HXLOGD("receivedSignal text: %s", text.c_str());

  std::shared_ptr<ZRMSignalHandlerProtocol> handler;
  {
    std::lock_guard<std::mutex> lock(handlerLock_);
    auto it = handlers_.find(packet.category);
    if (it == handlers_.end()) {
      if (noHandlerLog.take()) {
        HXLOGW("(1/50) handler not existed for signal catetory:%d, text:%s", static_cast<int>(packet.category),
               logHexPrefix(reinterpret_cast<const uint8_t*>(text.data()), text.size()).c_str());
      }
      return;
    }
    handler = it->second.weak.lock();
    if (!handler) {
      if (noHandlerLog.take())
        HXLOGW("(1/50) handler expired for signal catetory:%d", static_cast<int>(packet.category));
      return;
    }
  }
  // Whatever a handler throws stops here: the socket thread goes on.
  try {
    handler->onReceivedSignalPacket(packet);
  } catch (const std::exception& e) {
    HXLOGW("signal handler %p handle received packet %s throws exception. %s", static_cast<void*>(handler.get()),
           packet.signalId.c_str(), e.what());
  } catch (...) {
    HXLOGW("signal handler %p handle received packet %s throws exception. %s", static_cast<void*>(handler.get()),
           packet.signalId.c_str(), "unknown exception");
  }
}

void ZRMSignalManagerImpl::onKicked() {
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> lock(kickedLock_);
    cb = kickedCallback_;
  }
  if (cb) cb();
}
