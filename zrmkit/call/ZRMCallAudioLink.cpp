#include "zrmkit/call/ZRMCallAudioLink.h"

int ZRMCallAudioLink::sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                    uint16_t seqid) {
  auto s = session_.lock();
  return s ? s->sendAudioData(payload, context, seqid) : 0;
}

int32_t ZRMCallAudioLink::suggestedBitrate() {
  auto s = session_.lock();
  return s ? s->suggestedBitrate() : 0;
}

int32_t ZRMCallAudioLink::suggestedAudioBitrate() {
  auto s = session_.lock();
  return s ? s->suggestedAudioBitrate() : 0;
}

void ZRMCallAudioLink::setAudioMuted(bool muted) {
  if (auto s = session_.lock()) s->muted.store(muted);
}

ZRMAudioEngineTransport::Participants ZRMCallAudioLink::activeParticipants() const {
  auto s = session_.lock();
  return s ? Participants(s->activeParticipants()) : nullptr;
}

int64_t ZRMCallAudioLink::localUid() const {
  auto s = session_.lock();
  return s ? s->localUid() : 0;
}

void ZRMCallAudioLink::didReceiveAudioData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer& payload,
                                           const shared_const_buffer& context, int16_t seqid, int64_t from) {
  if (auto e = engine_.lock()) e->didReceiveAudioData(payload, context, seqid, from);
}

int32_t ZRMCallAudioLink::requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface>,
                                                                 int64_t uid) {
  auto e = engine_.lock();
  return e ? e->requestJitterBufferAudioRepeatFactorOf(uid) : 0;
}
