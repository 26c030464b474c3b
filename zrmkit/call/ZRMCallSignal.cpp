#include "zrmkit/call/ZRMCallSignal.h"

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUuid.h"
#include "zrmsdwan/utils/fn_log.h"

std::shared_ptr<ZRMCallSignal> ZRMCallSignal::init() {
  auto s = std::make_shared<ZRMCallSignal>();
  s->timestamp = ZRMClock::serverNowMs();
  s->signalId = ZRMUuid::random();
  return s;
}

const char* ZRMCallSignal::nameOf(int32_t code) {
  switch (code) {
    case kInvite: return "invite";
    case kSidRequest: return "sid_request";
    case kSidCreated: return "sid_created";
    case kRing: return "ring";
    case kServerRing: return "server_ring";
    case kAccept: return "accept";
    case kReject: return "reject";
    case kCancel: return "cancel";
    case kEnd: return "end";
    case kBusy: return "busy";
    case kMemberOperation: return "member_operation";
    case kMemberState: return "member_state";
    case kMemberStateRequest: return "member_state_request";
    case kExtensionOp: return "extension_op";
    case kStateSync: return "state_sync";
    case kStateInfo: return "state_info";
    case kNewRelays: return "new_relays";
    default: return "null";
  }
}

std::shared_ptr<ZRMSignalPacket> ZRMCallSignal::packetOfSignal() const {
  auto p = std::make_shared<ZRMSignalPacket>();
  // Same identity and age as the signal, however often it is packed.
  p->signalId = signalId;
  p->timestamp = timestamp;
  p->category = kCategory;
  p->code = type;
  p->fromUid = fromUid;
  p->toUid = toUid;
  p->sessionId = sessionId;
  p->lifeTime = static_cast<uint32_t>(lifeTime);
  p->sourceMark = sourceMark;
  p->option = option ? *option : nlohmann::json();
  p->info = info ? *info : nlohmann::json();
  return p;
}

std::shared_ptr<ZRMCallSignal> ZRMCallSignal::signalFromPacket(const ZRMSignalPacket& packet) {
  if (packet.category != kCategory) {
    HXLOGW("signal category is not call:%d", static_cast<int>(packet.category));
    return nullptr;
  }
  auto s = init();
  s->type = packet.code;
  s->fromUid = packet.fromUid;
  s->toUid = packet.toUid;
  s->sessionId = packet.sessionId;
  s->lifeTime = static_cast<int32_t>(packet.lifeTime);
  s->timestamp = packet.timestamp;
  s->signalId = packet.signalId;
  s->sourceMark = packet.sourceMark;
  s->option = std::make_shared<nlohmann::json>(packet.option);
  s->info = std::make_shared<nlohmann::json>(packet.info);
  return s;
}

bool ZRMCallSignal::lifetimeExpired(int64_t now, int64_t timestamp, uint32_t lifeTimeSec) {
  if (lifeTimeSec == 0) return false;
  if (timestamp < 0) return true;
  int64_t deadline = 0;
  if (__builtin_add_overflow(timestamp, static_cast<int64_t>(lifeTimeSec) * 1000, &deadline)) return true;
  return now > deadline;
}
