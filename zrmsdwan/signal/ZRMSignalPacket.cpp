#include "zrmsdwan/signal/ZRMSignalPacket.h"

#include <cmath>
#include <limits>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUuid.h"

using json = nlohmann::json;

namespace {

// A required number: integer, unsigned, floating point (truncated toward
// zero, saturated to the 64-bit range) or boolean. Anything else, or a
// missing key, throws the JSON library's error.
uint64_t requiredNumber(const json& obj, const char* key) {
  const json& v = obj.at(key);
  switch (v.type()) {
    case json::value_t::number_integer:
      return static_cast<uint64_t>(v.get<int64_t>());
    case json::value_t::number_unsigned:
      return v.get<uint64_t>();
    case json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case json::value_t::number_float: {
      const double d = std::trunc(v.get<double>());
      // Converting an out-of-range double is undefined; saturate instead.
      if (!(d > -9.2233720368547758e18)) return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
      if (d >= 1.8446744073709552e19) return std::numeric_limits<uint64_t>::max();
      if (d >= 9.2233720368547758e18) return static_cast<uint64_t>(d);
      return static_cast<uint64_t>(static_cast<int64_t>(d));
    }
    default:
      throw json::type_error::create(302, std::string("type must be number, but is ") + v.type_name() + " for key " + key,
                                     &v);
  }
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
  packet->category = static_cast<uint16_t>(requiredNumber(parsed, "c"));
  packet->code = static_cast<int32_t>(requiredNumber(parsed, "g"));
  packet->timestamp = static_cast<int64_t>(requiredNumber(parsed, "ts"));
  packet->sessionId = static_cast<int64_t>(requiredNumber(parsed, "s"));
  packet->fromUid = static_cast<int64_t>(requiredNumber(parsed, "f"));
  packet->toUid = static_cast<int64_t>(requiredNumber(parsed, "t"));
  packet->lifeTime = static_cast<uint32_t>(requiredNumber(parsed, "l"));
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
