#include "zrmsdwan/ZRMTransportSession.h"

#include <boost/asio/post.hpp>
#include <string>

#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrixMember.h"
#include "zrmsdwan/platform/ZRMReachability.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/datagram_pool.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/fn_log_args.h"

namespace {

using hxlog::ll;
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Set while this thread delivers a frame: a close from inside a delegate
// must not wait for its own delivery.
thread_local int tDelivering = 0;

struct Delivering {
  Delivering() { ++tDelivering; }
  ~Delivering() { --tDelivering; }
};

// Lines any peer can trigger are sampled.
ZRMLogSampler gForeignLog(50);
ZRMLogSampler gUnknownTypeLog(50);
ZRMLogSampler gQueueFloodLog(50);
ZRMLogSampler gUnknownSenderLog(50);
ZRMLogSampler gOwnSenderLog(50);

}  // namespace

ZRMLogSampler& ZRMTransportSession::foreignLog() { return gForeignLog; }
ZRMLogSampler& ZRMTransportSession::unknownTypeLog() { return gUnknownTypeLog; }
ZRMLogSampler& ZRMTransportSession::queueFloodLog() { return gQueueFloodLog; }
ZRMLogSampler& ZRMTransportSession::unknownSenderLog() { return gUnknownSenderLog; }
ZRMLogSampler& ZRMTransportSession::ownSenderLog() { return gOwnSenderLog; }

ZRMTransportSession::ZRMTransportSession(int32_t reserved, int64_t sessionId, int64_t uid,
                                         const std::vector<std::string>& relays, int32_t sessionRelayParam,
                                         std::shared_ptr<boost::asio::io_context> ioContext,
                                         std::shared_ptr<ZRMNetworkState> networkState,
                                         std::shared_ptr<ZRMUIApplication> uiApplication)
    : reserved_(reserved),
      sessionId_(sessionId),
      uid_(uid),
      ioContext_(std::move(ioContext)),
      uiApplication_(std::move(uiApplication)),
      timer_(*ioContext_),
      pacedTimer_(*ioContext_) {
  relayInfo_ = std::make_shared<UdpRelayInfo>();
  relayInfo_->srv_udp_relay_list = relays;
  relayInfo_->srv_udp_relay_cnt = static_cast<int32_t>(relays.size());
  relayInfo_->p2pRatio = sessionRelayParam;
  metrix_ = ZRMMetrix::create(relayInfo_, uid_);
  socket_ = ZRMUdpSocket::initWithRelayList(metrix_, relayInfo_, static_cast<uint64_t>(uid_),
                                            static_cast<uint64_t>(sessionId_), std::move(networkState));
}

ZRMTransportSession::~ZRMTransportSession() {
  HXLOGI("transport %p dtor", static_cast<void*>(this));
  if (isOpen_.load()) close();
}

void ZRMTransportSession::prepare() {
  if (isOpen_.load()) return;
  setupTransportSession();
  if (!std::atomic_load(&layoutTask_)) {
    std::atomic_store(&layoutTask_, UILayoutReportTask::create(shared_from_this()));
  }
}

void ZRMTransportSession::setupTransportSession() {
  if (closed_.load()) return;
  auto self = shared_from_this();
  socket_->setDelegate(self);
  metrix_->setDelegate(self);
  audioQueueOut_ = std::make_shared<ZRMAudioQueueOut>();
  audioQueueOut_->setMetrics(metrix_);
  for (auto& q : videoQueueOut_) {
    q = std::make_shared<ZRMVideoQueueOut>();
    q->setMetrics(metrix_);
  }
  dataQueueOut_ = std::make_shared<ZRMDataQueueOut>();
  dataQueueOut_->setMetrics(metrix_);
  isOpen_.store(true);
  HXLOGI("created %lld audioQOut:%p, transport:%p\n", ll(uid_), static_cast<void*>(audioQueueOut_.get()),
         static_cast<void*>(this));
  {
    std::lock_guard<std::mutex> g(lock_);
    activeParticipants_.reset();
  }
  armTimer(kFirstTickMs);
}

void ZRMTransportSession::close() {
  closed_.store(true);
  if (tDelivering > 0) {
    isOpen_.store(false);
  } else {
    std::unique_lock<std::shared_mutex> g(deliverLock_);
    isOpen_.store(false);
  }
  try {
    socket_->stopUdpSocket();
  } catch (const std::exception& e) {
    HXLOGW("transport %lld socket close failed: %s", ll(uid_), e.what());
  }
  {
    std::lock_guard<std::mutex> g(timerLock_);
    try {
      timer_.cancel();
    } catch (const std::exception& e) {
      HXLOGW("transport %lld timer cancel failed: %s", ll(uid_), e.what());
    }
  }
  HXLOGI("transport %lld closed. %p", ll(uid_), static_cast<void*>(this));
  std::atomic_store(&audioDelegate_, std::shared_ptr<ZRMTransportSessionAudioDelegate>());
  std::atomic_store(&videoDelegate_, std::shared_ptr<ZRMTransportSessionVideoDelegate>());
  std::atomic_store(&dataDelegate_, std::shared_ptr<ZRMTransportSessionDataDelegate>());
  std::atomic_store(&delegate_, std::shared_ptr<ZRMTransportSessionDelegate>());
  QueueMap<ZRMAudioQueueIn> audio;
  QueueMap<ZRMVideoQueueIn> video;
  QueueMap<ZRMDataQueueIn> data;
  {
    // Released after the lock: a queue's destructor cancels its timers.
    std::lock_guard<std::mutex> g(lock_);
    video.swap(videoQueuesIn_);
    audio.swap(audioQueuesIn_);
    data.swap(dataQueuesIn_);
  }
  {
    std::lock_guard<std::mutex> g(lastDataLock_);
    lastDataUmsg_.reset();
    dataResendCount_ = 0;
    lateUnicast_.clear();
  }
  {
    std::lock_guard<std::mutex> g(pacedLock_);
    paced_.clear();
    pacedBytes_ = 0;
    try {
      pacedTimer_.cancel();
    } catch (const std::exception& e) {
      HXLOGW("transport %lld pacing timer cancel failed: %s", ll(uid_), e.what());
    }
  }
  std::atomic_store(&layoutTask_, std::shared_ptr<UILayoutReportTask>());
  socket_->setDelegate(nullptr);
  metrix_->setDelegate(std::weak_ptr<ZRMMetrixDelegate>());
  {
    std::lock_guard<std::mutex> g(lock_);
    activeParticipants_.reset();
  }
  auto empty = std::make_shared<std::unordered_map<int64_t, int32_t>>();
  metrix_->setActiveParticipants(empty);
  socket_->setActiveParticipants(empty);
}

// ---------------------------------------------------------------------------
// Timer

void ZRMTransportSession::armTimer(int64_t delayMs) {
  std::lock_guard<std::mutex> g(timerLock_);
  if (!isOpen_.load()) return;
  std::weak_ptr<ZRMTransportSession> weak = weak_from_this();
  timer_.expires_after(std::chrono::milliseconds(delayMs));
  timer_.async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->onTimer();
  });
}

void ZRMTransportSession::onTimer() {
  if (!isOpen_.load()) return;
  ticks_.fetch_add(1);
  if (auto task = std::atomic_load(&layoutTask_)) task->getUILayoutAndReport();
  if ((nextRandom() & 3) == 0) checkLastSendData();
  const int64_t silence = ZRMClock::serverNowMs() - metrix_->lastReceiveTime();
  if (silence > kKeepAliveSilenceMs || silence < 0) send(umsg(0, 0, shared_const_buffer::EMPTY));
  armTimer(kTickMs);
}

// ---------------------------------------------------------------------------
// Receiving

template <typename Q, typename Make>
std::shared_ptr<Q> ZRMTransportSession::queueFor(QueueMap<Q>& map, Kind kind, int64_t sender, Make make) {
  ActiveParticipants participants;
  size_t existing = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = map.find(sender);
    if (it != map.end()) return it->second;
    participants = activeParticipants_;
    existing = map.size();
  }
  if (participants && !participants->empty()) {
    if (participants->count(sender) == 0) {
      if (kind == Kind::kAudio && gUnknownSenderLog.take()) {
        HXLOGI("transport active-participants cannot find audio from :%lld. size:%ld. \n", ll(sender),
               static_cast<long>(participants->size()));
        std::string all;
        for (const auto& [u, index] : *participants) all += std::to_string(u) + ",";
        HXLOGI("and all participants:%s\n", all.c_str());
      }
      return nullptr;
    }
  } else if (existing >= kMaxUnknownSenders) {
    // Without a participant set any id could be forged; each queue costs a
    // strand and, for data, a timer.
    if (gQueueFloodLog.take()) {
      HXLOGW("too many senders without participants, drop from:%lld kind:%d queues:%d", ll(sender),
             static_cast<int>(kind), static_cast<int>(existing));
    }
    return nullptr;
  }
  std::shared_ptr<Q> q = make();
  std::lock_guard<std::mutex> g(lock_);
  // A datagram that passed the open check as close() ran makes no queue once
  // close has emptied the maps: it would outlive the session's end and keep
  // the session alive through its back reference.
  if (closed_.load()) return nullptr;
  // A queue made meanwhile by another receive thread stays: it may already
  // hold packets.
  return map.emplace(sender, q).first->second;
}

void ZRMTransportSession::receivedUmsg(std::shared_ptr<ZRMUdpMessage>& msg) {
  if (!msg || !isOpen_.load()) return;
  if (msg->session != static_cast<uint64_t>(sessionId_)) {
    if (gForeignLog.take()) {
      HXLOGW("receive umsg from session:%llu different from current:%llu", ull(msg->session), ull(sessionId_));
    }
    return;
  }
  if (msg->hasFlags(ZRMUdpMessage::kFlagDest) && msg->dest != 0 && msg->dest != static_cast<uint64_t>(uid_)) {
    if (gForeignLog.take()) HXLOGW("receive umsg with dest:%llu != vuid:%llu", ull(msg->dest), ull(uid_));
    return;
  }
  const int64_t from = static_cast<int64_t>(msg->from);
  if (from == uid_) {
    // Nothing of ours comes back through the relays: a datagram in the local
    // user's name is forged or misrouted, and a NACK answered to ourselves
    // would deliver our own frames to us.
    if (gOwnSenderLog.take()) HXLOGW("drop umsg type:%d claiming the local user %lld as sender", msg->type, ll(from));
    return;
  }
  auto self = shared_from_this();
  switch (msg->type) {
    case 0:
      return;
    case 20: {
      auto q = queueFor(audioQueuesIn_, Kind::kAudio, from,
                        [&] { return std::make_shared<ZRMAudioQueueIn>(metrix_, from, self, *ioContext_); });
      if (!q) return;
      boost::asio::post(q->strand(), pooledHandler([q, payload = msg->payload] { q->processAudioPayload(payload); }));
      return;
    }
    case 30:
    case 31:
    case 50:
    case 51:
      dispatchVideo(msg, msg->type == 31 || msg->type == 51, msg->type >= 50);
      return;
    case 32:
    case 52:
      answerVideoNack(msg, msg->type == 52);
      return;
    case 33:
    case 53: {
      auto capacity = HXVideoDecoderCapacity::initWithData(msg->payload.data(), msg->payload.size());
      if (auto vd = videoDelegate()) vd->askForIFrameFrom(self, from, msg->type == 53, capacity);
      return;
    }
    case 60:
    case 62: {
      auto q = queueFor(dataQueuesIn_, Kind::kData, from,
                        [&] { return ZRMDataQueueIn::create(metrix_, from, self, *ioContext_); });
      if (!q) return;
      const bool unicast = msg->type == 62;
      boost::asio::post(q->strand(), pooledHandler([q, payload = msg->payload, unicast] {
                          q->processDataPayload(payload, unicast);
                        }));
      return;
    }
    case 61:
    case 63:
      answerDataNack(msg, msg->type == 63);
      return;
    default:
      if (gUnknownTypeLog.take()) HXLOGW("received unknown message type:%d from:%llu", msg->type, ull(msg->from));
      return;
  }
}

void ZRMTransportSession::dispatchVideo(const std::shared_ptr<ZRMUdpMessage>& msg, bool isIFrame, bool isThumb) {
  const int64_t from = static_cast<int64_t>(msg->from);
  auto self = shared_from_this();
  auto q = queueFor(videoQueuesIn_, Kind::kVideo, from, [&] {
    auto made = std::make_shared<ZRMVideoQueueIn>(metrix_, from, self, *ioContext_);
    made->setRequestedStreamType(isThumb ? ZRMVideoQueueIn::kStreamThumb : ZRMVideoQueueIn::kStreamNormal);
    return made;
  });
  if (!q) return;
  if (isThumb) q->noteThumbArrival();
  const int requested = q->requestedStreamType();
  // A thumbnail asked of a sender that sends none leaves its main stream
  // taken (the queue tells which stream it takes).
  const bool wanted = isThumb ? requested == ZRMVideoQueueIn::kStreamThumb
                              : requested != ZRMVideoQueueIn::kStreamStop && !q->takesThumb();
  if (!wanted) {
    layoutReportWanted.store(1);
    if (nextRandom() % 30 == 0) {
      const int tid = msg->tid;
      if (!isThumb && requested == ZRMVideoQueueIn::kStreamThumb) {
        HXLOGI("----->\xcb\xf5\xc2\xd4\xcd\xbc\xc4\xa3\xca\xbd\xca\xd5\xb5\xbd\xd5\xfd\xb3\xa3\xc1\xf7(1/30), from:%lld "
               "tid:%d",
               ll(from), tid);
      } else if (!isThumb) {
        HXLOGI("----->\xce\xde\xca\xd3\xc6\xb5\xc4\xa3\xca\xbd\xca\xd5\xb5\xbd\xd5\xfd\xb3\xa3\xc1\xf7(1/30), from:%lld "
               "tid:%d",
               ll(from), tid);
      } else if (requested == ZRMVideoQueueIn::kStreamStop) {
        HXLOGI("----->\xce\xde\xca\xd3\xc6\xb5\xc4\xa3\xca\xbd\xca\xd5\xb5\xbd\xcb\xf5\xc2\xd4\xcd\xbc\xc1\xf7(1/30), "
               "from:%lld tid:%d",
               ll(from), tid);
      } else {
        HXLOGI("----->\xd5\xfd\xb3\xa3\xc4\xa3\xca\xbd\xca\xd5\xb5\xbd\xcb\xf5\xc2\xd4\xcd\xbc\xc1\xf7(1/30), from:%lld "
               "tid:%d",
               ll(from), tid);
      }
    }
    return;
  }
  // The handlers of the datagram path take their memory from the datagram pool.
  boost::asio::post(q->strand(), pooledHandler([q, payload = msg->payload, isIFrame, isThumb] {
                      q->processVideoPayload(payload, isIFrame, isThumb);
                    }));
}

void ZRMTransportSession::setActiveParticipants(ActiveParticipants participants) {
  std::vector<std::shared_ptr<void>> released;  // queues die after the lock
  {
    std::lock_guard<std::mutex> g(lock_);
    activeParticipants_ = participants;
    if (!participants || participants->empty()) return;
    auto prune = [&](auto& map) {
      for (auto it = map.begin(); it != map.end();) {
        if (participants->count(it->first) == 0) {
          released.push_back(it->second);
          it = map.erase(it);
        } else {
          ++it;
        }
      }
    };
    prune(videoQueuesIn_);
    prune(audioQueuesIn_);
    prune(dataQueuesIn_);
  }
  metrix_->setActiveParticipants(participants);
  socket_->setActiveParticipants(participants);
}

void ZRMTransportSession::reachabilityChanged() {
  auto vd = videoDelegate();
  if (!socket_ || !isNetworkReachable() || !vd) return;
  auto self = shared_from_this();
  vd->askForIFrameFrom(self, 0, false, nullptr);
  vd->askForIFrameFrom(self, 0, true, nullptr);
}

void ZRMTransportSession::onEvent(uint8_t event, int64_t uid) {
  auto self = shared_from_this();
  if (event == 201) {
    auto member = metrix_->getMember(uid);
    if (!member) {
      HXLOGW("cannot find memberui of %lld", ll(uid));
      return;
    }
    auto info = member->uiOfMeInfo(uid_);
    auto vd = videoDelegate();
    if (info && vd) {
      vd->memberUIOfMeInfoChanged(self, uid, info);
    } else {
      HXLOGW("memberui not callback. info: %p, videoDelegate:%p", static_cast<void*>(info.get()),
             static_cast<void*>(vd.get()));
    }
    return;
  }
  if (auto d = delegate()) d->sessionOnEvent(self, event, uid);
}

// ---------------------------------------------------------------------------
// Delivery to the engines; nothing once the session is closed.

void ZRMTransportSession::didReceiveAudioData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                              int16_t seqid, int64_t uid) {
  std::shared_lock<std::shared_mutex> g(deliverLock_);
  Delivering mark;
  if (!isOpen_.load()) return;
  if (auto d = audioDelegate()) {
    d->didReceiveAudioData(shared_from_this(), payload, context, seqid, uid);
  } else {
    HXLOGD("no audio delegate find. skip audio receive callback\n");
  }
}

bool ZRMTransportSession::didReceiveVideoData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                              uint16_t seqid, int64_t uid) {
  std::shared_lock<std::shared_mutex> g(deliverLock_);
  Delivering mark;
  auto d = videoDelegate();
  if (!isOpen_.load() || !d) return false;
  d->didReceiveVideoData(shared_from_this(), payload, context, static_cast<int16_t>(seqid), uid);
  return true;
}

void ZRMTransportSession::didReceiveData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                         uint16_t seqid, int64_t uid) {
  std::shared_lock<std::shared_mutex> g(deliverLock_);
  Delivering mark;
  if (!isOpen_.load()) return;
  if (auto d = dataDelegate()) d->didReceiveData(shared_from_this(), payload, context, static_cast<int16_t>(seqid), uid);
}

// ---------------------------------------------------------------------------
// Delegates and shared state

void ZRMTransportSession::setAudioDelegate(std::shared_ptr<ZRMTransportSessionAudioDelegate> d) {
  std::atomic_store(&audioDelegate_, std::move(d));
}
void ZRMTransportSession::setVideoDelegate(std::shared_ptr<ZRMTransportSessionVideoDelegate> d) {
  std::atomic_store(&videoDelegate_, std::move(d));
}
void ZRMTransportSession::setDataDelegate(std::shared_ptr<ZRMTransportSessionDataDelegate> d) {
  std::atomic_store(&dataDelegate_, std::move(d));
}
void ZRMTransportSession::setDelegate(std::shared_ptr<ZRMTransportSessionDelegate> d) {
  std::atomic_store(&delegate_, std::move(d));
}
std::shared_ptr<ZRMTransportSessionAudioDelegate> ZRMTransportSession::audioDelegate() const {
  return std::atomic_load(&audioDelegate_);
}
std::shared_ptr<ZRMTransportSessionVideoDelegate> ZRMTransportSession::videoDelegate() const {
  return std::atomic_load(&videoDelegate_);
}
std::shared_ptr<ZRMTransportSessionDataDelegate> ZRMTransportSession::dataDelegate() const {
  return std::atomic_load(&dataDelegate_);
}
std::shared_ptr<ZRMTransportSessionDelegate> ZRMTransportSession::delegate() const {
  return std::atomic_load(&delegate_);
}
void ZRMTransportSession::setDecoderCapacity(std::shared_ptr<HXVideoDecoderCapacity> capacity) {
  std::atomic_store(&decoderCapacity_, std::move(capacity));
}
std::shared_ptr<HXVideoDecoderCapacity> ZRMTransportSession::decoderCapacity() const {
  return std::atomic_load(&decoderCapacity_);
}

ZRMTransportSession::ActiveParticipants ZRMTransportSession::activeParticipants() const {
  std::lock_guard<std::mutex> g(lock_);
  return activeParticipants_;
}

std::vector<int64_t> ZRMTransportSession::videoQueueUids() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<int64_t> uids;
  uids.reserve(videoQueuesIn_.size());
  for (const auto& [u, q] : videoQueuesIn_) uids.push_back(u);
  return uids;
}

std::optional<int> ZRMTransportSession::requestedStreamType(int64_t uid) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = videoQueuesIn_.find(uid);
  if (it == videoQueuesIn_.end()) return std::nullopt;
  return it->second->requestedStreamType();
}

void ZRMTransportSession::setRequestedStreamType(int64_t uid, int type) {
  std::shared_ptr<ZRMVideoQueueIn> q;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = videoQueuesIn_.find(uid);
    if (it == videoQueuesIn_.end()) return;
    q = it->second;
  }
  // Outside the lock: a new type asks the sender for a key frame at once.
  q->setRequestedStreamType(type);
}

size_t ZRMTransportSession::audioQueueCount() {
  std::lock_guard<std::mutex> g(lock_);
  return audioQueuesIn_.size();
}
size_t ZRMTransportSession::videoQueueCount() {
  std::lock_guard<std::mutex> g(lock_);
  return videoQueuesIn_.size();
}
size_t ZRMTransportSession::dataQueueCount() {
  std::lock_guard<std::mutex> g(lock_);
  return dataQueuesIn_.size();
}
