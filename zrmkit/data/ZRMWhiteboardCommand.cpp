#include "zrmkit/data/ZRMWhiteboardCommand.h"

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMJson.h"
#include "zrmsdwan/utils/fn_log.h"

using nlohmann::json;

namespace {

// Header numbers: integers as they are and floating values truncated, both
// within int32 (a number outside is a bad field: its low bits would name
// another board, element or command), booleans give 0 or 1; anything else
// is the JSON type error.
int32_t int32Of(const json& v, const char* key) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) return hxjson::requireInteger<int32_t>(v, key);
  throw json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
}

int64_t int64Of(const json& v) {
  if (v.is_number()) return hxjson::requireInteger<int64_t>(v, "ts");
  // Booleans count as the wrong type here, like strings.
  throw json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
}

}  // namespace

ZRMWhiteboardCommand::ZRMWhiteboardCommand() : ts(ZRMClock::serverNowMs()) {}

std::string ZRMWhiteboardCommand::toString() const {
  json out = body.is_object() ? body : json::object();
  json header = {{"c", c}, {"et", et}, {"ts", ts}, {"wbid", wbid}, {"pageid", pageid}, {"eid", eid}, {"eoe", eoe}};
  out.merge_patch(header);
  return out.dump();
}

void ZRMWhiteboardCommand::readFromString(const std::string& text) {
  json parsed = hxjson::parseLimited(text);
  if (parsed.is_object()) {
    const std::pair<const char*, int32_t*> fields[] = {{"c", &c},           {"et", &et},   {"wbid", &wbid},
                                                       {"pageid", &pageid}, {"eid", &eid}, {"eoe", &eoe}};
    // Converted first, stored after, so a bad value leaves every field as it was.
    int32_t values[6];
    for (int i = 0; i < 6; ++i) {
      const auto it = parsed.find(fields[i].first);
      values[i] = it == parsed.end() ? *fields[i].second : int32Of(*it, fields[i].first);
    }
    const auto t = parsed.find("ts");
    const int64_t newTs = t == parsed.end() ? ts : int64Of(*t);
    for (int i = 0; i < 6; ++i) *fields[i].second = values[i];
    ts = newTs;
  }
  body = std::move(parsed);
}

shared_const_buffer ZRMWhiteboardCommand::serialize() const {
  const std::string text = toString();
  if (text.size() > kMaxJsonLength) {
    HXLOGE("whiteboard command json too long: %d bytes (c:%d wbid:%d)", static_cast<int>(text.size()), c, wbid);
    return shared_const_buffer();
  }
  std::vector<uint8_t> out;
  out.reserve(2 + text.size() + payload.size());
  out.push_back(static_cast<uint8_t>(text.size() >> 8));
  out.push_back(static_cast<uint8_t>(text.size() & 0xff));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return shared_const_buffer(std::move(out));
}

std::shared_ptr<ZRMWhiteboardCommand> ZRMWhiteboardCommand::initWithData(const shared_const_buffer& data) {
  const size_t n = data.size();
  if (n < 2) {
    HXLOGW("invalid whiteboard message data, %d", static_cast<int>(n));
    return nullptr;
  }
  const size_t len = static_cast<size_t>((data[0] << 8) | data[1]);
  if (n - 2 < len || len > kMaxJsonLength) {
    HXLOGW("invalid whiteboard message data, %d jsonLen:%d", static_cast<int>(n - 2), static_cast<int>(len));
    return nullptr;
  }
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  try {
    cmd->readFromString(std::string(reinterpret_cast<const char*>(data.data()) + 2, len));
  } catch (const std::exception& e) {
    HXLOGW("invalid whiteboard message json (%d bytes): %s", static_cast<int>(len), e.what());
    return nullptr;
  }
  if (n - 2 > len) cmd->payload.assign(data.data() + 2 + len, data.data() + n);
  return cmd;
}
