#include "zrmsdwan/signal/ZRMSignalPacket.h"

#include <string>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMJson.h"
#include "zrmsdwan/utils/ZRMUuid.h"

using json = nlohmann::json;

namespace {

// A required number of the header: an integer, or a finite floating value
// (truncated toward zero), within the field's type; a boolean reads as 0 or
// 1. A missing key, anything else, or a number outside the type (which would
// wrap into another value: another code, or a lifetime of 136 years) throws,
// and the packet is dropped.
template <class T>
T requiredNumber(const json& obj, const char* key) {
  const json& v = obj.at(key);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (!v.is_number()) {
    throw json::type_error::create(302, std::string("type must be number, but is ") + v.type_name() + " for key " + key,
                                   &v);
  }
  T out{};
  if (hxjson::toInteger(v, out) != hxjson::NumberError::kNone)
    throw json::out_of_range::create(406, std::string("number out of range for key ") + key, &v);
  return out;
}

}  // namespace

ZRMSignalPacket::ZRMSignalPacket() : timestamp(ZRMClock::serverNowMs()), signalId(ZRMUuid::random()) {}

std::shared_ptr<ZRMSignalPacket> ZRMSignalPacket::packetWithString(const char* text, size_t len) {
  if (text == nullptr) len = 0;
  const char* begin = text ? text : "";
  // The depth check runs on parser events, before a deep value is built.
  json::parser_callback_t depthGuard = [](int depth, json::parse_event_t, json&) {
    if (depth > kMaxJsonDepth) {
      throw json::out_of_range::create(406, "signal json nested deeper than " + std::to_string(kMaxJsonDepth), nullptr);
    }
    return true;
  };
  json parsed = json::parse(begin, begin + len, depthGuard);

  auto packet = std::make_shared<ZRMSignalPacket>();
  packet->category = requiredNumber<uint16_t>(parsed, "c");
  packet->code = requiredNumber<int32_t>(parsed, "g");
  packet->timestamp = requiredNumber<int64_t>(parsed, "ts");
  packet->sessionId = requiredNumber<int64_t>(parsed, "s");
  packet->fromUid = requiredNumber<int64_t>(parsed, "f");
  packet->toUid = requiredNumber<int64_t>(parsed, "t");
  packet->lifeTime = requiredNumber<uint32_t>(parsed, "l");
  auto o = parsed.find("o");
  if (o != parsed.end()) packet->option = *o;
  auto i = parsed.find("i");
  if (i != parsed.end()) packet->info = *i;
  const json& id = parsed.at("id");
  if (!id.is_string()) {
    throw json::type_error::create(302, std::string("type must be string, but is ") + id.type_name() + " for key id",
                                   &id);
  }
  packet->signalId = id.get<std::string>();
  packet->source = std::move(parsed);
  return packet;
}

std::string ZRMSignalPacket::toJsonString() const {
  json patch = json::object();
  patch["c"] = category;
  patch["g"] = code;
  patch["ts"] = timestamp;
  patch["s"] = sessionId;
  patch["f"] = fromUid;
  patch["t"] = toUid;
  patch["l"] = lifeTime;
  patch["o"] = option;
  patch["i"] = info;
  patch["id"] = signalId;
  // RFC 7396 merge: a null member removes the key (also inside "o" and "i"),
  // objects merge member by member, anything else replaces.
  json out = source;
  out.merge_patch(patch);
  return out.dump(-1, ' ', false, json::error_handler_t::strict);
}

shared_const_buffer ZRMSignalPacket::toBuffer() const { return shared_const_buffer(std::string_view(toJsonString())); }
