#include "zrmsdwan/signal/ZRMUdpSignal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/platform/ZRMReachability.h"
#include "zrmsdwan/utils/HXGZip.h"
#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMUuid.h"
#include "zrmsdwan/utils/fn_log.h"

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// Umsg session field of a call signal: all 64 bits set.
constexpr uint64_t kAllSessions = ~uint64_t{0};
// Bytes of an untrusted payload that a log line may show (as hex).
constexpr size_t kSignalLogHexBytes = 16;

// The rid is the login's secret towards the relays: logs show its last four
// digits only.
std::string maskedRid(const std::string& rid) {
  return rid.size() <= 4 ? std::string("***") : "***" + rid.substr(rid.size() - 4);
}
std::string maskedRid(int64_t rid) { return maskedRid(std::to_string(rid)); }

std::string hexPrefix(const shared_const_buffer& b) {
  return binToHex(b.data(), std::min(b.size(), kSignalLogHexBytes));
}

}  // namespace

// Log thinning for lines any sender can trigger: the first ten, then one in
// a hundred, then one in a thousand.
bool ZRMUdpSignal::Sampler::next(int& ratio) {
  const uint32_t n = ++count;
  ratio = n <= 10 ? 1 : n <= 10000 ? 100 : 1000;
  return n <= 10 || n % static_cast<uint32_t>(ratio) == 0;
}

namespace {

void sendOn(const std::shared_ptr<ZRMUdpMessage>& umsg, const std::shared_ptr<VirtualChannel>& channel) {
  if (channel && channel->isOpen()) channel->write(umsg);
}

// (2^i - 1) * 10 ms, saturated.
int64_t copyDelayMs(size_t index) {
  if (index >= 40) return INT64_MAX / 2;
  return static_cast<int64_t>(((uint64_t{1} << index) - 1) * 10);
}

}  // namespace

// Forwards the socket's datagrams to the channel without owning it: the
// channel owns the socket, never the reverse.
class ZRMUdpSignal::SocketReceiver : public AsyncUdpSocketDelegate {
 public:
  explicit SocketReceiver(std::weak_ptr<ZRMUdpSignal> owner) : owner_(std::move(owner)) {}
  void receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> message) override {
    if (auto o = owner_.lock()) o->receivedUmsg(std::move(channel), std::move(message));
  }

 private:
  std::weak_ptr<ZRMUdpSignal> owner_;
};

// ===========================================================================
// Lifecycle
// ===========================================================================

ZRMUdpSignal::ZRMUdpSignal(std::vector<std::string> relayAddresses, const ZRMAccount& account,
                           std::shared_ptr<ZRMNetworkState> networkState)
    : relayAddresses_(std::move(relayAddresses)),
      uid_(account.uid),
      rid_(account.rid),
      networkState_(std::move(networkState)),
      reachable_(isNetworkReachable) {}

ZRMUdpSignal::~ZRMUdpSignal() {
  networkConnection_.disconnect();
  {
    std::lock_guard<std::mutex> lock(registerLock_);
    if (registerTimer_) {
      registerTimer_->cancel();
      registerTimer_.reset();
    }
  }
  auto s = std::atomic_load(&socket_);
  if (s && s->isOpen()) s->close();
}

void ZRMUdpSignal::setDelegate(std::shared_ptr<ZRMUdpSignalDelegate> delegate) {
  std::atomic_store(&delegate_, std::move(delegate));
}

std::shared_ptr<ZRMUdpSignalDelegate> ZRMUdpSignal::delegate() const { return std::atomic_load(&delegate_); }

void ZRMUdpSignal::setReachabilityProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(setupLock_);
  reachable_ = probe ? std::move(probe) : std::function<bool()>(isNetworkReachable);
}

std::vector<std::shared_ptr<ZRMRelayDetail>> ZRMUdpSignal::relayDetails() const {
  std::lock_guard<std::mutex> lock(relayLock_);
  return relayDetails_;
}

// ===========================================================================
// Socket and registration
// ===========================================================================

void ZRMUdpSignal::setupSocket() {
  HXLOGI("setup signal socket");
  std::lock_guard<std::mutex> setup(setupLock_);
  if (!receiver_) receiver_ = std::make_shared<SocketReceiver>(weak_from_this());
  if (networkState_ && !networkConnection_.connected()) {
    // Connected once a shared owner exists; the slot never keeps the channel
    // alive, and the destructor disconnects it.
    std::weak_ptr<ZRMUdpSignal> weak = weak_from_this();
    networkConnection_ = networkState_->connectChanged([weak] {
      if (auto self = weak.lock()) self->reachabilityChanged();
    });
  }

  auto old = std::atomic_load(&socket_);
  if (old) {
    {
      std::lock_guard<std::mutex> lock(registerLock_);
      if (registerTimer_) {
        registerTimer_->cancel();
        registerTimer_.reset();
      }
    }
    if (old->isOpen()) {
      // Closed on its own thread a little later, so a datagram it is
      // delivering right now completes first.
      auto t = old->createTimer();
      t->expires_after(std::chrono::milliseconds(2));
      t->async_wait([old, t](const boost::system::error_code&) { old->close(); });
    }
  }
  auto s = ClientVirtualUdpSocket::createForSignal();
  std::atomic_store(&socket_, s);
  s->startForSignal(uid_, receiver_);
}

void ZRMUdpSignal::registerUdpSignalChannel() {
  HXLOGI("registerUdpSignalChannel\n");
  std::vector<std::shared_ptr<ZRMRelayDetail>> entries;
  entries.reserve(relayAddresses_.size());
  for (size_t i = 0; i < relayAddresses_.size(); ++i) {
    const std::string& text = relayAddresses_[i];
    auto e = std::make_shared<ZRMRelayDetail>();
    e->address = std::make_shared<const std::string>(text);
    bool hasColon = false;
    int32_t port = 0;
    if (!hxSplitRelayAddress(text, e->host, port, hasColon)) {
      port = 0;
      if (!hasColon) {
        HXLOGE("incorrect signal relay address:%s", text.c_str());
      } else {
        HXLOGE("incorrect signal relay address:%s\n", text.c_str());
      }
    }
    e->port = port;
    e->sendSeq = 0;
    e->index = static_cast<uint8_t>(i);
    e->name.clear();
    e->registered = false;
    HXLOGI("added signal relay %s to relay detail idx %d\n", text.c_str(), static_cast<int>(i));
    entries.push_back(std::move(e));
  }
  auto s = socket();
  {
    std::lock_guard<std::mutex> lock(relayLock_);
    relayDetails_ = entries;
    if (s) s->addRelays(entries);
  }
  startRegisterCycle();
}

void ZRMUdpSignal::startRegisterCycle() {
  auto s = socket();
  if (!s) {
    HXLOGW("no signal socket: registration not started");
    return;
  }
  std::string uuid;
  try {
    uuid = ZRMUuid::random();
  } catch (const std::exception& e) {
    HXLOGE("cannot make a registration id: %s", e.what());
    return;
  }
  std::lock_guard<std::mutex> lock(registerLock_);
  if (registerTimer_) registerTimer_->cancel();
  registerTriggerCount_ = 0;
  registrationUuid_ = std::move(uuid);
  auto timer = s->createTimer();
  registerTimer_ = timer;
  std::weak_ptr<ZRMUdpSignal> weak = weak_from_this();
  timer->expires_after(std::chrono::milliseconds(10));
  timer->async_wait([weak, timer](const boost::system::error_code& ec) {
    if (auto self = weak.lock()) self->timerCheckUserRegister(timer, ec);
  });
}

void ZRMUdpSignal::timerCheckUserRegister(const std::shared_ptr<ZRMTimer>& timer,
                                          const boost::system::error_code& error) {
  if (error) {
    HXLOGI("timer return by message: %s\n", error.message().c_str());
    return;
  }
  std::unique_lock<std::mutex> lock(registerLock_);
  // A timer of an earlier cycle or socket that was not cancelled in time.
  if (!registerTimer_ || registerTimer_ != timer) return;
  const int r = registerTriggerCount_.load();
  HXLOGI("udp signal timer triggered at times %d \n", r);
  registerTriggerCount_ = r + 1;
  if (r >= kMaxRegisterAttempts) {
    registerTimer_->cancel();
    registerTimer_.reset();
    registerTriggerCount_ = -1;
    lock.unlock();
    printRegisterInfo();
    return;
  }
  // The next round is armed before this round's registers leave, so a reply
  // or a clock step that follows them always finds the timer running.
  std::vector<std::shared_ptr<ZRMRelayDetail>> pending;
  {
    std::lock_guard<std::mutex> relays(relayLock_);
    for (const auto& e : relayDetails_) {
      if (e && !e->registered) pending.push_back(e);
    }
  }
  if (pending.empty()) {
    registerTimer_->cancel();
    registerTimer_.reset();
    lock.unlock();
    printRegisterInfo();
    return;
  }
  const int next = registerTriggerCount_.load() <= 2 ? 100 : 300;
  std::weak_ptr<ZRMUdpSignal> weak = weak_from_this();
  timer->expires_after(std::chrono::milliseconds(next));
  timer->async_wait([weak, timer](const boost::system::error_code& ec) {
    if (auto self = weak.lock()) self->timerCheckUserRegister(timer, ec);
  });
  for (const auto& e : pending) sendRegister(*e, registrationUuid_);
}

std::string ZRMUdpSignal::registerJson(const std::string& registrationUuid) const {
  ordered_json j;
  j["app"] = processName();
  j["appVer"] = ZRMDeviceInfo::sharedInst.get_app_version();
  j["dev"] = ZRMDeviceInfo::sharedInst.deviceName();
  j["devOS"] = ZRMDeviceInfo::sharedInst.platform();
  j["devVer"] = ZRMDeviceInfo::sharedInst.get_os_version();
  j["rid"] = rid_;
  j["uuid"] = registrationUuid;
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void ZRMUdpSignal::sendRegister(const ZRMRelayDetail& entry, const std::string& uuid) {
  auto channel = entry.channel();
  if (!channel || !channel->isOpen()) return;
  auto umsg = std::make_shared<ZRMUdpMessage>(kUserRegister, static_cast<uint64_t>(uid_), 0, 0,
                                              shared_const_buffer(std::string_view(registerJson(uuid))));
  umsg->seq = 0;
  umsg->tid = entry.index;
  channel->write(umsg);
}

void ZRMUdpSignal::reachabilityChanged() {
  HXLOGI("reachabilityChanged\n");
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> lock(setupLock_);
    probe = reachable_;
  }
  if (!probe()) return;
  setupSocket();
  registerUdpSignalChannel();
}

// ===========================================================================
// Sending
// ===========================================================================

std::shared_ptr<ZRMUdpMessage> ZRMUdpSignal::makeSignalUmsg(ZRMSignalPacket& packet, uint64_t session,
                                                            std::string& text) {
  packet.fromUid = uid_;
  try {
    text = packet.toJsonString();
  } catch (const std::exception& e) {
    HXLOGE("cannot write signal %s: %s", packet.signalId.c_str(), e.what());
    return nullptr;
  }
  // Receivers take datagrams of at most kMaxDatagram bytes on the wire
  // (scrambling seed, header and payload).
  constexpr size_t kMaxText = ClientVirtualUdpSocket::kMaxDatagram - ZRMUdpMessage::kMinSize - 2;
  if (text.size() > kMaxText) {
    HXLOGE("signal %s of %zu bytes is not sent: receivers take at most %zu bytes", packet.signalId.c_str(),
           text.size(), kMaxText);
    return nullptr;
  }
  auto umsg = std::make_shared<ZRMUdpMessage>(kSignal, static_cast<uint64_t>(uid_), session, 0,
                                              shared_const_buffer(std::string_view(text)));
  umsg->seq = 0;
  umsg->tid = 0;
  return umsg;
}

bool ZRMUdpSignal::sendSignal(ZRMSignalPacket& packet) {
  std::string text;
  auto umsg = makeSignalUmsg(packet, kAllSessions, text);
  if (!umsg) return false;
  const auto entries = relayDetails();
  const auto s = socket();
  const bool slowRegistration = registerTriggerCount_.load() > 3;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!e) continue;
    if (i == 0) {
      sendOn(umsg, e->channel());
    } else if (s) {
      int64_t d = copyDelayMs(i);
      if (!e->registered && d > 100) d = 0;
      auto t = s->createTimer();
      t->expires_after(std::chrono::milliseconds(d));
      {
        std::lock_guard<std::mutex> lock(copiesLock_);
        ++pendingCopies_;
      }
      // The copy counts as done once its handler is gone: run, or dropped
      // with a stopped socket. Weak: it must not keep the channel alive.
      struct CopyToken {
        std::weak_ptr<ZRMUdpSignal> channel;
        ~CopyToken() {
          if (auto c = channel.lock()) c->copyDone();
        }
      };
      auto token = std::make_shared<CopyToken>();
      token->channel = weak_from_this();
      t->async_wait([t, e, umsg, token](const boost::system::error_code& ec) {
        if (!ec) sendOn(umsg, e->channel());
      });
    }
    // While registration is slow a relay may not know us yet: one more copy.
    if (slowRegistration) sendOn(umsg, e->channel());
  }
  if (packet.code == 30) {
    if (nextRandom() % 3 == 0) HXLOGI("send signal(1/3): %s\n", text.c_str());
  } else {
    HXLOGI("send signal: %s\n", text.c_str());
  }
  return true;
}

void ZRMUdpSignal::copyDone() {
  std::lock_guard<std::mutex> lock(copiesLock_);
  if (pendingCopies_ > 0) --pendingCopies_;
  if (pendingCopies_ == 0) copiesDone_.notify_all();
}

bool ZRMUdpSignal::waitForPendingCopies(int timeoutMs) {
  std::unique_lock<std::mutex> lock(copiesLock_);
  return copiesDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pendingCopies_ == 0; });
}

bool ZRMUdpSignal::sendCustomSignal(ZRMSignalPacket& packet, int64_t value) {
  std::string text;
  auto umsg = makeSignalUmsg(packet, static_cast<uint64_t>(value), text);
  if (!umsg) return false;
  for (const auto& e : relayDetails()) {
    if (e) sendOn(umsg, e->channel());
  }
  return true;
}

// ===========================================================================
// Receiving
// ===========================================================================

void ZRMUdpSignal::receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> message) {
  int ratio = 1;
  if (!message) {
    if (samplers_[kBadMessage].next(ratio)) HXLOGW("(1/%d) received data is not a datagram\n", ratio);
    return;
  }
  switch (message->type) {
    case kSignal:
      handleSignal(channel, *message);
      break;
    case kRegisterReply:
      handleRegisterReply(channel, *message);
      break;
    default:
      if (samplers_[kOtherType].next(ratio)) HXLOGW("received data is not signal message\n");
      break;
  }
}

bool ZRMUdpSignal::isRepeat(const shared_const_buffer& payload) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  std::string key(payload.asStringView());
  if (recentSet_.count(key)) return true;
  recentSet_.insert(std::move(key));
  recentFifo_.push_back(payload);
  while (recentFifo_.size() > kRecentPayloads) {
    recentSet_.erase(std::string(recentFifo_.front().asStringView()));
    recentFifo_.pop_front();
  }
  return false;
}

void ZRMUdpSignal::handleSignal(const std::shared_ptr<VirtualChannel>& channel, const ZRMUdpMessage& umsg) {
  int ratio = 1;
  // Only our relays may hand us signals: a datagram from any other endpoint
  // is dropped before it is read.
  std::shared_ptr<ZRMRelayDetail> entry;
  for (const auto& e : relayDetails()) {
    if (e && channel && e->channel() == channel) {
      entry = e;
      break;
    }
  }
  if (!entry) {
    if (samplers_[kNotRelay].next(ratio)) {
      auto s = socket();
      auto name = s ? s->channelName(channel) : nullptr;
      HXLOGW("(1/%d) drop signal from %s: not a signal relay", ratio, name ? name->c_str() : "<unknown>");
    }
    return;
  }
  ++entry->receivedCount;
  if (isRepeat(umsg.payload)) return;

  shared_const_buffer text = umsg.payload;
  if (umsg.hasFlags(ZRMUdpMessage::kFlagCompressed)) {
    auto block = HXGZip::rawUnzip(umsg.payload.data(), umsg.payload.size(), kMaxInflated);
    if (!block.first) {
      if (samplers_[kInflate].next(ratio)) {
        HXLOGW("(1/%d) drop compressed signal of %zu bytes: it does not inflate within %zu bytes", ratio,
               umsg.payload.size(), kMaxInflated);
      }
      return;
    }
    text = shared_const_buffer(block.first.get(), block.second);
  }

  std::shared_ptr<ZRMSignalPacket> packet;
  try {
    packet = ZRMSignalPacket::packetWithString(reinterpret_cast<const char*>(text.data()), text.size());
  } catch (const std::exception& e) {
    if (samplers_[kUnreadable].next(ratio)) {
      HXLOGW("(1/%d) drop unreadable signal of %zu bytes (%s): %s", ratio, text.size(), hexPrefix(text).c_str(),
             e.what());
    }
    return;
  }
  // The sender named inside must be the datagram's sender (the server signs
  // as all ones in both places).
  if (static_cast<uint64_t>(packet->fromUid) != umsg.from) {
    if (samplers_[kSenderMismatch].next(ratio)) {
      HXLOGW("(1/%d) drop signal %s: sender %llu is not the datagram sender %llu", ratio, packet->signalId.c_str(),
             static_cast<unsigned long long>(packet->fromUid), static_cast<unsigned long long>(umsg.from));
    }
    return;
  }
  if (packet->toUid != uid_) {
    if (samplers_[kNotToMe].next(ratio)) {
      HXLOGW("(1/%d) receive signal not to me, me:%llu packet: %zu bytes, category:%d, id:%s", ratio,
             static_cast<unsigned long long>(uid_), text.size(), static_cast<int>(packet->category),
             packet->signalId.c_str());
    }
    return;
  }
  packet->sourceMark = 1;
  if (auto d = delegate()) d->receivedSignalPacket(*packet);
}

void ZRMUdpSignal::handleRegisterReply(const std::shared_ptr<VirtualChannel>& channel, const ZRMUdpMessage& umsg) {
  auto s = socket();
  auto name = s ? s->channelName(channel) : nullptr;
  if (!s || !name || s->getRelayChannel(name) != channel) {
    // "socket updated, RegReceived message of the old socket discarded" (GBK).
    HXLOGI("socket\xd2\xd1\xb8\xfc\xd0\xc2\xa3\xac\xd4\xadsocket\xb5\xc4RegReceived\xcf\xfb\xcf\xa2\xb7\xcf\xc6\xfa\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(relayLock_);
    if (umsg.tid < relayDetails_.size()) {
      if (relayDetails_[umsg.tid]) relayDetails_[umsg.tid]->registered = true;
    } else {
      HXLOGW("receive user registered msg with error tid:%d\n", static_cast<int>(umsg.tid));
    }
  }
  if (umsg.payload.empty() || isRepeat(umsg.payload)) return;

  json reply;
  try {
    json::parser_callback_t depthGuard = [](int depth, json::parse_event_t, json&) {
      if (depth > ZRMSignalPacket::kMaxJsonDepth) {
        throw json::out_of_range::create(406, "register reply nested too deep", nullptr);
      }
      return true;
    };
    const char* p = reinterpret_cast<const char*>(umsg.payload.data());
    reply = json::parse(p, p + umsg.payload.size(), depthGuard);
  } catch (const std::exception& e) {
    HXLOGW("failed to parse user reg return:%s %s", e.what(), hexPrefix(umsg.payload).c_str());
    return;
  }
  HXLOGI("UserReg %lld : %s received :%zu bytes", static_cast<long long>(uid_), maskedRid(rid_).c_str(),
         umsg.payload.size());
  if (!reply.is_object()) return;
  auto it = reply.find("rid");
  if (it == reply.end()) return;
  if (umsg.from != static_cast<uint64_t>(uid_)) {
    HXLOGW("receive UserRegReceived not to me, me:%llu ", static_cast<unsigned long long>(uid_));
    return;
  }
  std::string theirs;
  switch (it->type()) {
    case json::value_t::number_integer:
      theirs = std::to_string(it->get<int64_t>());
      break;
    case json::value_t::number_unsigned:
      theirs = std::to_string(it->get<uint64_t>());
      break;
    case json::value_t::number_float: {
      const double d = std::trunc(it->get<double>());
      if (d > -9.2233720368547758e18 && d < 9.2233720368547758e18) {
        theirs = std::to_string(static_cast<int64_t>(d));
      } else {
        theirs = "out-of-range";
      }
      break;
    }
    case json::value_t::string:
      theirs = it->get<std::string>();
      break;
    default:
      // Neither number nor text: not a rid we can compare; ignore the reply.
      HXLOGW("register reply with a rid of type %s ignored", it->type_name());
      return;
  }
  if (theirs != std::to_string(rid_)) {
    HXLOGW("UserRegReceived with rid:%s different than self rid:%s, be kicked out. %zu bytes", maskedRid(theirs).c_str(),
           maskedRid(rid_).c_str(), umsg.payload.size());
    if (auto d = delegate()) d->onKicked();
  }
}

// ===========================================================================
// Log lines
// ===========================================================================

void ZRMUdpSignal::printRegisterInfo() {
  std::string line = "check user reg on signal server: ";
  {
    std::lock_guard<std::mutex> lock(relayLock_);
    for (size_t i = 0; i < relayDetails_.size(); ++i) {
      const bool reg = relayDetails_[i] && relayDetails_[i]->registered;
      line += std::to_string(i) + (reg ? ": Y" : ": N");
    }
  }
  HXLOGI("%s\n", line.c_str());
}

void ZRMUdpSignal::printStatistics() {
  HXLOGI("Account %lld signal received from all session relay:", static_cast<long long>(uid_));
  for (const auto& e : relayDetails()) {
    if (!e) {
      HXLOGE("Should not happen: signal relay detail is null");
      continue;
    }
    const char* label = !e->name.empty() ? e->name.c_str() : (e->address && !e->address->empty()) ? e->address->c_str() : "<empty>";
    HXLOGI("   %s: %d", label, e->receivedCount.exchange(0));
  }
}
