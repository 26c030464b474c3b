#include "zrmkit/call/ZRMCustomSignal.h"

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUuid.h"
#include "zrmsdwan/utils/fn_log.h"

std::shared_ptr<ZRMCustomSignal> ZRMCustomSignal::init() {
  auto s = std::make_shared<ZRMCustomSignal>();
  s->lifeTime = 30;
  s->timestamp = ZRMClock::serverNowMs();
  s->signalId = ZRMUuid::random();
  return s;
}

std::shared_ptr<ZRMSignalPacket> ZRMCustomSignal::packetOfCustomSignal() const {
  // The packet keeps its own time and id: those of the sender's object never
  // leave the process.
  auto p = std::make_shared<ZRMSignalPacket>();
  p->category = kCategory;
  p->code = type;
  p->fromUid = fromUid;
  p->toUid = toUid;
  p->sessionId = sessionId;
  p->lifeTime = static_cast<uint32_t>(lifeTime);
  p->option = option ? *option : nlohmann::json();
  p->info = info ? *info : nlohmann::json();
  return p;
}

std::shared_ptr<ZRMCustomSignal> ZRMCustomSignal::signalFromPacket(const ZRMSignalPacket& packet) {
  if (packet.category != kCategory) {
    HXLOGW("signal category is not custom:%d", static_cast<int>(packet.category));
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
  s->option = std::make_shared<nlohmann::json>(packet.option);
  s->info = std::make_shared<nlohmann::json>(packet.info);
  return s;
}

std::shared_ptr<ZRMCustomSignal> ZRMCustomSignal::signalFromPacket(const std::shared_ptr<ZRMSignalPacket>& packet) {
  return packet ? signalFromPacket(*packet) : nullptr;
}

std::string ZRMCustomSignal::signalString() const {
  return "custom " + std::to_string(type) + " " + std::to_string(fromUid) + " -> " + std::to_string(toUid) + " " +
         signalId;
}
