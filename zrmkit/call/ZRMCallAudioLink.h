#pragma once
// Joins a call's transport session and the audio engine in both directions:
// the engine sends its frames through the session, and the session hands
// received frames to the engine. Holds both weakly, so neither keeps the
// other alive; the call manager owns the link for the call.
#include <memory>

#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmsdwan/ZRMTransportSession.h"

class ZRMCallAudioLink : public ZRMAudioEngineTransport, public ZRMTransportSessionAudioDelegate {
 public:
  ZRMCallAudioLink(std::weak_ptr<ZRMTransportSession> session, std::weak_ptr<ZRMAudioEngine> engine)
      : session_(std::move(session)), engine_(std::move(engine)) {}

  // --- ZRMAudioEngineTransport (audio engine threads) ---
  int sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid) override;
  int32_t suggestedBitrate() override;
  int32_t suggestedAudioBitrate() override;
  void setAudioMuted(bool muted) override;
  Participants activeParticipants() const override;
  int64_t localUid() const override;

  // --- ZRMTransportSessionAudioDelegate (session threads) ---
  void didReceiveAudioData(std::shared_ptr<ZRMTransportSession> session, const shared_const_buffer& payload,
                           const shared_const_buffer& context, int16_t seqid, int64_t from) override;
  int32_t requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface> session,
                                                 int64_t uid) override;

 private:
  const std::weak_ptr<ZRMTransportSession> session_;
  const std::weak_ptr<ZRMAudioEngine> engine_;
};
