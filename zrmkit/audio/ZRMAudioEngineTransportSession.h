#pragma once
// The audio engine on a call's transport session: the session's audio
// callbacks (received frames, repeat-factor questions) go to the engine, the
// engine's encoded frames, bitrate questions and mute flag to the session.
// Neither side is kept alive by this link.
//
//   engine->setTransportSession(session);   // installs one of these
#include <memory>

#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMAudioEngineTransportSession : public ZRMAudioEngineTransport,
                                                 public ZRMTransportSessionAudioDelegate {
 public:
  ZRMAudioEngineTransportSession(std::weak_ptr<ZRMAudioEngine> engine, std::weak_ptr<ZRMTransportSession> session)
      : engine(std::move(engine)), session(std::move(session)) {}

  // --- ZRMAudioEngineTransport ---
  int sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid) override;
  int32_t suggestedBitrate() override;
  int32_t suggestedAudioBitrate() override;
  void setAudioMuted(bool muted) override;
  Participants activeParticipants() const override;
  int64_t localUid() const override;

  // --- ZRMTransportSessionAudioDelegate ---
  void didReceiveAudioData(std::shared_ptr<ZRMTransportSession> session, const shared_const_buffer& payload,
                           const shared_const_buffer& context, int16_t seqid, int64_t from) override;
  int32_t requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface> session,
                                                 int64_t uid) override;

  std::shared_ptr<ZRMTransportSession> transportSession() const { return session.lock(); }

 private:
  std::weak_ptr<ZRMAudioEngine> engine;
  std::weak_ptr<ZRMTransportSession> session;
};
