#include "zrmkit/audio/ZRMAudioEngineTransportSession.h"

int ZRMAudioEngineTransportSession::sendAudioData(const shared_const_buffer& payload,
                                                  const shared_const_buffer& context, uint16_t seqid) {
  auto s = session.lock();
  return s ? s->sendAudioData(payload, context, seqid) : 0;
}

int32_t ZRMAudioEngineTransportSession::suggestedBitrate() {
  auto s = session.lock();
  return s ? s->suggestedBitrate() : 0;
}

int32_t ZRMAudioEngineTransportSession::suggestedAudioBitrate() {
  auto s = session.lock();
  return s ? s->suggestedAudioBitrate() : 0;
}

void ZRMAudioEngineTransportSession::setAudioMuted(bool muted) {
  if (auto s = session.lock()) s->audioMuted = muted;
}

ZRMAudioEngineTransport::Participants ZRMAudioEngineTransportSession::activeParticipants() const {
  auto s = session.lock();
  if (!s) return nullptr;
  return s->activeParticipants();
}

int64_t ZRMAudioEngineTransportSession::localUid() const {
  auto s = session.lock();
  return s ? s->localUid() : 0;
}

void ZRMAudioEngineTransportSession::didReceiveAudioData(std::shared_ptr<ZRMTransportSession>,
                                                         const shared_const_buffer& payload,
                                                         const shared_const_buffer& context, int16_t seqid,
                                                         int64_t from) {
  if (auto e = engine.lock()) e->didReceiveAudioData(payload, context, seqid, from);
}

int32_t ZRMAudioEngineTransportSession::requestJitterBufferAudioRepeatFactorOf(
    std::shared_ptr<ZRMTransportSessionInterface>, int64_t uid) {
  auto e = engine.lock();
  return e ? e->requestJitterBufferAudioRepeatFactorOf(uid) : 0;
}

void ZRMAudioEngine::setTransportSession(std::shared_ptr<ZRMTransportSession> session) {
  if (!session) {
    setTransportSession(std::shared_ptr<ZRMAudioEngineTransport>());
    return;
  }
  auto link = std::make_shared<ZRMAudioEngineTransportSession>(weak_from_this(), session);
  session->setAudioDelegate(link);
  setTransportSession(std::static_pointer_cast<ZRMAudioEngineTransport>(link));
}
