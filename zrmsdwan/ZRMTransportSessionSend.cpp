// Everything that leaves a transport session: the engines' sends, NACKs and
// key-frame requests, NACK answers, extra and late copies of data datagrams,
// and the metric accessors.
#include <algorithm>
#include <boost/asio/post.hpp>

#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrixMember.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/fn_log_args.h"

namespace {
using hxlog::ll;
// Datagram bytes on the wire: umsg plus IP and UDP headers.
int wireBytes(const ZRMUdpMessage& m) { return static_cast<int>(m.umsgSize()) + 28; }
}  // namespace

std::shared_ptr<ZRMUdpMessage> ZRMTransportSession::umsg(uint8_t type, int64_t dest,
                                                         const shared_const_buffer& payload) const {
  return std::make_shared<ZRMUdpMessage>(type, static_cast<uint64_t>(uid_), static_cast<uint64_t>(sessionId_),
                                         static_cast<uint64_t>(dest), payload);
}

void ZRMTransportSession::send(const std::shared_ptr<ZRMUdpMessage>& msg) {
  if (!isOpen_.load()) return;
  socket_->sendUmsg(msg);
}

void ZRMTransportSession::sendRepeated(uint8_t type, int64_t to, const shared_const_buffer& payload) {
  send(umsg(type, to, payload));
  if (metrix_->suggestedRepairRate() <= 50) return;
  send(umsg(type, to, payload));
  if (metrix_->suggestedRepairRate() <= 75) return;
  send(umsg(type, to, payload));
}

int ZRMTransportSession::sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                       uint16_t seqid) {
  if (!isOpen_.load()) return 0;
  const auto packets = audioQueueOut_->groupAndRaptorAudioData(payload, context, seqid);
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].size() != packets[0].size()) {
      HXLOGW("audio seq %d pkt size diff: 0 size:%d, %d size:%d", seqid, static_cast<int>(packets[0].size()),
             static_cast<int>(i), static_cast<int>(packets[i].size()));
    }
    send(umsg(20, 0, packets[i]));
  }
  return static_cast<int>(packets.size());
}

void ZRMTransportSession::sendVideoData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                        uint16_t seqid, bool isIFrame, uint8_t stream) {
  if (!isOpen_.load()) return;
  const bool thumb = stream != 0;
  const auto packets = videoQueueOut_[thumb ? 1 : 0]->raptorVideoData(payload, context, seqid, isIFrame);
  const uint8_t type = thumb ? (isIFrame ? 51 : 50) : (isIFrame ? 31 : 30);
  if (!packets.empty() && isIFrame && !thumb) {
    HXLOGI("%lld sending iframe main video. raw size:%d, seqid:%d,pkt cnt:%d", ll(uid_),
           static_cast<int>(payload.size()), seqid, static_cast<int>(packets.size()));
  }
  for (const auto& p : packets) send(umsg(type, 0, p));
  if (packets.size() > kDataSliceDatagrams) {
    const auto slices = static_cast<int64_t>((packets.size() - 1) / kDataSliceDatagrams + 1);
    std::lock_guard<std::mutex> g(pacedLock_);
    videoBurstUntilMs_ = std::max(videoBurstUntilMs_, ZRMClock::steadyMs() + slices * kDataSliceMs);
  }
}

void ZRMTransportSession::sendData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                   uint16_t seqid) {
  if (!isOpen_.load()) return;
  const auto packets = dataQueueOut_->raptorData(payload, context, seqid, false);
  if (packets.empty()) return;
  std::vector<std::shared_ptr<ZRMUdpMessage>> msgs;
  msgs.reserve(packets.size());
  for (const auto& p : packets) msgs.push_back(umsg(60, 0, p));
  // A copy: the socket stamps the queued one when its slice leaves.
  const std::shared_ptr<ZRMUdpMessage> last = msgs.back()->copy();
  sendPaced(std::move(msgs));
  {
    std::lock_guard<std::mutex> g(lastDataLock_);
    lastDataUmsg_ = last;
    lastDataSendTime_ = ZRMClock::nowMs();
    dataResendCount_ = 0;
  }
  // On a lossy uplink with room to spare, the first packets go out again a
  // little later, split over two timers.
  const int lossUp = metrix_->lossRateUp();
  if (lossUp < 10 || lossUp > 69 || metrix_->realAndPermitRatio() >= 1.1f) return;
  const size_t n = std::min<size_t>(seqid % 2 == 0 ? 2 : 3, packets.size());
  std::vector<std::shared_ptr<ZRMUdpMessage>> even, odd;
  for (size_t i = 0; i < n; ++i) (i % 2 == 0 ? even : odd).push_back(umsg(60, 0, packets[i]));
  resendLater(std::move(even));
  resendLater(std::move(odd));
}

void ZRMTransportSession::resendLater(std::vector<std::shared_ptr<ZRMUdpMessage>> msgs) {
  if (msgs.empty()) return;
  auto timer = std::make_shared<ZRMTimer>(*ioContext_);
  timer->expires_after(std::chrono::milliseconds(kResendLaterMs));
  // A weak reference: the session holds the io_context, so a handler that
  // never runs (the context stopped first) must not keep the session alive.
  std::weak_ptr<ZRMTransportSession> weak = weak_from_this();
  timer->async_wait([timer, weak, msgs = std::move(msgs)](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || !self->isOpen_.load()) return;
    for (const auto& m : msgs) self->send(m);
  });
}

void ZRMTransportSession::sendUnicastData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                          uint16_t seqid, int64_t to) {
  if (!isOpen_.load()) return;
  const auto packets = dataQueueOut_->raptorData(payload, context, seqid, true, to);
  if (packets.empty()) return;
  std::vector<std::shared_ptr<ZRMUdpMessage>> msgs;
  msgs.reserve(packets.size());
  for (const auto& p : packets) msgs.push_back(umsg(62, to, p));
  // A copy: the socket stamps the queued one when its slice leaves.
  const std::shared_ptr<ZRMUdpMessage> last = msgs.back()->copy();
  sendPaced(std::move(msgs));
  std::lock_guard<std::mutex> g(lastDataLock_);
  lateUnicast_.push_back({last, ZRMClock::nowMs(), 0});
  if (lateUnicast_.size() > kMaxLateUnicast) lateUnicast_.pop_front();
}

void ZRMTransportSession::sendVideoNack(const ZRMNackPacket& nack, int64_t to, bool thumb) {
  if (!isOpen_.load()) return;
  sendRepeated(thumb ? 52 : 32, to, nack.toData());
  metrix_->reportNackSent(nack.seqid, nack.tries, to);
}

void ZRMTransportSession::sendDataNack(const ZRMNackPacket& nack, int64_t to, bool unicast) {
  if (!isOpen_.load()) return;
  sendRepeated(unicast ? 63 : 61, to, nack.toData());
}

void ZRMTransportSession::askForIFrameFrom(int64_t to, bool thumb) {
  if (!isOpen_.load()) return;
  const auto capacity = decoderCapacity();
  const char* stream = thumb ? "thumb" : "main";
  shared_const_buffer payload;
  if (capacity) {
    payload = capacity->toData();
    const std::string text = capacity->toString();
    HXLOGI("sending ask for iframe to %lld for %s. decoder cap:%s", ll(to), stream, text.c_str());
  } else {
    HXLOGI("sending ask for iframe to %lld for %s. ", ll(to), stream);
  }
  sendRepeated(thumb ? 53 : 33, to, payload);
}

void ZRMTransportSession::askForIFrame(int64_t user) {
  std::shared_ptr<ZRMVideoQueueIn> q;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = videoQueuesIn_.find(user);
    if (it == videoQueuesIn_.end()) return;
    q = it->second;
  }
  askForIFrameFrom(user, q->takesThumb());
}

void ZRMTransportSession::answerVideoNack(const std::shared_ptr<ZRMUdpMessage>& msg, bool thumb) {
  const ZRMNackPacket nack = ZRMNackPacket::packetWithData(msg->payload);
  if (nack.tries > 98) return;
  const int64_t from = static_cast<int64_t>(msg->from);
  bool isIFrame = false;
  const auto packets = videoQueueOut_[thumb ? 1 : 0]->processNack(nack, isIFrame, from);
  const uint8_t type = thumb ? (isIFrame ? 51 : 50) : (isIFrame ? 31 : 30);
  int32_t bytes = 0;
  for (const auto& p : packets) {
    auto m = umsg(type, from, p);
    bytes += wireBytes(*m);
    send(m);
  }
  metrix_->reportNackReceived(nack.seqid, nack.tries, from, bytes);
}

void ZRMTransportSession::answerDataNack(const std::shared_ptr<ZRMUdpMessage>& msg, bool unicast) {
  const ZRMNackPacket nack = ZRMNackPacket::packetWithData(msg->payload);
  if (nack.tries > 98) return;
  const int64_t from = static_cast<int64_t>(msg->from);
  std::vector<std::shared_ptr<ZRMUdpMessage>> msgs;
  for (const auto& p : dataQueueOut_->processDataNack(nack, from, unicast)) msgs.push_back(umsg(unicast ? 62 : 60, from, p));
  sendPaced(std::move(msgs));
}

void ZRMTransportSession::sendPaced(std::vector<std::shared_ptr<ZRMUdpMessage>> msgs) {
  if (msgs.empty() || !isOpen_.load()) return;
  std::vector<std::shared_ptr<ZRMUdpMessage>> now;
  {
    std::lock_guard<std::mutex> g(pacedLock_);
    for (auto& m : msgs) {
      const size_t bytes = m->payload.size();
      if (pacedBytes_ + bytes > kMaxPacedBytes) {
        now.push_back(std::move(m));
        continue;
      }
      pacedBytes_ += bytes;
      paced_.push_back(std::move(m));
    }
    // While the timer is armed the queue held datagrams before these: they
    // wait their turn. Otherwise the first slice leaves on this thread unless
    // the last one left less than a slice's time ago.
    if (!pacedArmed_ && !paced_.empty()) {
      const int64_t nowMs = ZRMClock::steadyMs();
      const int64_t since = nowMs - lastSliceMs_;
      int64_t wait = since >= 0 && since < kDataSliceMs ? kDataSliceMs - since : 0;
      wait = std::max(wait, videoBurstUntilMs_ - nowMs);
      if (wait > 0) {
        armPacedTimer(wait);
      } else {
        takePacedSlice(now);
      }
    }
  }
  for (const auto& m : now) send(m);
}

void ZRMTransportSession::armPacedTimer(int64_t delayMs) {
  pacedArmed_ = true;
  std::weak_ptr<ZRMTransportSession> weak = weak_from_this();
  pacedTimer_.expires_after(std::chrono::milliseconds(delayMs));
  pacedTimer_.async_wait([weak](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self) return;
    if (ec) {
      std::lock_guard<std::mutex> g(self->pacedLock_);
      self->pacedArmed_ = false;
      return;
    }
    self->sendPacedSlice();
  });
}

void ZRMTransportSession::sendPacedSlice() {
  std::vector<std::shared_ptr<ZRMUdpMessage>> slice;
  {
    std::lock_guard<std::mutex> g(pacedLock_);
    pacedArmed_ = false;
    if (!isOpen_.load()) {
      paced_.clear();
      pacedBytes_ = 0;
      return;
    }
    takePacedSlice(slice);
  }
  for (const auto& m : slice) send(m);
}

void ZRMTransportSession::takePacedSlice(std::vector<std::shared_ptr<ZRMUdpMessage>>& out) {
  for (size_t i = 0; i < kDataSliceDatagrams && !paced_.empty(); ++i) {
    pacedBytes_ -= paced_.front()->payload.size();
    out.push_back(std::move(paced_.front()));
    paced_.pop_front();
  }
  lastSliceMs_ = ZRMClock::steadyMs();
  if (!paced_.empty()) armPacedTimer(kDataSliceMs);
}

void ZRMTransportSession::checkLastSendData() {
  std::vector<std::shared_ptr<ZRMUdpMessage>> out;
  {
    std::lock_guard<std::mutex> g(lastDataLock_);
    if (!lastDataUmsg_ && lateUnicast_.empty()) return;
    const int64_t now = ZRMClock::nowMs();
    const int64_t d = now - lastDataSendTime_;
    if (lastDataUmsg_ && d >= 2001 && d <= 6999) out.push_back(lastDataUmsg_->copy());
    if (lastDataUmsg_ && d < 10000 && d >= (int64_t{1} << dataResendCount_) * 1000) {
      out.push_back(lastDataUmsg_->copy());
      ++dataResendCount_;
      HXLOGI("resend last data umsg after %lld ms %d bytes times:%d", ll(d), wireBytes(*lastDataUmsg_),
             dataResendCount_);
    }
    for (auto it = lateUnicast_.begin(); it != lateUnicast_.end();) {
      const int64_t du = now - it->sendTime;
      if (du >= 5000 || du < 0) {
        // The newest stays for its count.
        it = std::next(it) == lateUnicast_.end() ? std::next(it) : lateUnicast_.erase(it);
        continue;
      }
      if (du >= (int64_t{1} << it->resends) * 1000) {
        out.push_back(it->msg->copy());
        ++it->resends;
        HXLOGI("resend last unicast data umsg after %lld ms %d bytes times:%d", ll(du), wireBytes(*it->msg),
               it->resends);
      }
      ++it;
    }
  }
  for (const auto& m : out) send(m);
}

int ZRMTransportSession::dataResendCount() {
  std::lock_guard<std::mutex> g(lastDataLock_);
  return dataResendCount_;
}

int ZRMTransportSession::unicastResendCount() {
  std::lock_guard<std::mutex> g(lastDataLock_);
  return lateUnicast_.empty() ? 0 : lateUnicast_.back().resends;
}

// ---------------------------------------------------------------------------
// Settings and accessors

void ZRMTransportSession::setCallType(int type) { metrix_->setCallType(type); }
void ZRMTransportSession::setBandwidthUpperLimit(int kbps) { metrix_->bandwidthUpperLimit.store(kbps); }
void ZRMTransportSession::setVideoMaxAverageBitrate(int kbps) { metrix_->videoMaxAverageBitrate.store(kbps); }
void ZRMTransportSession::changeRelay(const std::vector<std::string>& relays) { socket_->changeRelay(relays); }

int32_t ZRMTransportSession::suggestedBitrate() { return metrix_->suggestedBitrate(); }
int32_t ZRMTransportSession::suggestedThumbBitrate() { return metrix_->suggestedThumbBitrate(); }
int32_t ZRMTransportSession::suggestedAudioBitrate() { return metrix_->suggestedAudioBitrate(); }
int32_t ZRMTransportSession::suggestedRepairRate() { return metrix_->suggestedRepairRate(); }
int32_t ZRMTransportSession::repairRateExcess() { return metrix_->repairRateExcess(); }
int32_t ZRMTransportSession::permitBitrate() { return metrix_->permitBitrate(); }
double ZRMTransportSession::realAndPermitRatio() { return metrix_->realAndPermitRatio(); }
int32_t ZRMTransportSession::lossRateDown() { return metrix_->lossRateDown(); }
int32_t ZRMTransportSession::recentLossDown() { return metrix_->recentLossDown(); }
int32_t ZRMTransportSession::recentLossUp() { return metrix_->recentLossUp(); }
int32_t ZRMTransportSession::avgRTT() { return metrix_->avgRTT(); }
int32_t ZRMTransportSession::averageRTTOfOthers() { return metrix_->averageRTTOfOthers(); }
int32_t ZRMTransportSession::bandwidthDown() { return metrix_->bandwidthDown(); }
int32_t ZRMTransportSession::bandwidthUp() { return metrix_->bandwidthUp(); }
int32_t ZRMTransportSession::jitterCount() { return metrix_->jitterCount(); }
uint64_t ZRMTransportSession::lastReceiveTime() { return static_cast<uint64_t>(metrix_->lastReceiveTime()); }
std::vector<int32_t> ZRMTransportSession::relayPriorities() { return metrix_->relayPriorities(); }
int32_t ZRMTransportSession::priorLevel() { return metrix_->priorLevel(); }

std::shared_ptr<HXMemberUIOfMeInfo> ZRMTransportSession::memberUIOfMeInfo(int64_t user) {
  auto member = metrix_->getMember(user);
  return member ? member->uiOfMeInfo(uid_) : nullptr;
}

void ZRMTransportSession::getRelayOutTraffic(int64_t& avg, int64_t& max, int64_t& total) {
  socket_->getRelayOutTraffic(avg, max, total);
}
void ZRMTransportSession::getRelayInTraffic(int64_t& avg, int64_t& max, int64_t& total) {
  socket_->getRelayInTraffic(avg, max, total);
}
int64_t ZRMTransportSession::p2pForwardOutBytes() { return socket_->p2pForwardOutBytes(); }
int64_t ZRMTransportSession::p2pInBytes() { return socket_->p2pInBytes(); }

int64_t ZRMTransportSession::lastSecondSentKB() {
  auto m = socket_->networkMetrix();
  return m ? m->out.lastValue() / 1024 : 0;
}
int64_t ZRMTransportSession::lastSecondReceivedKB() {
  auto m = socket_->networkMetrix();
  return m ? m->in.lastValue() / 1024 : 0;
}
