#include "zrmkit/call/ZRMCallInfo.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "zrmsdwan/utils/fn_log.h"

using nlohmann::json;

namespace {

// Integer member field, or fallback when absent or not an integer.
int64_t intField(const json& member, const char* key, int64_t fallback) {
  if (!member.is_object()) return fallback;
  const auto it = member.find(key);
  if (it == member.end() || !it->is_number_integer()) return fallback;
  return it->get<int64_t>();
}

bool isBlank(const std::shared_ptr<json>& v) {
  return !v || v->is_null() || ((v->is_object() || v->is_array()) && v->empty());
}

// The "states" object of a snapshot; null when absent or not an object.
const json& statesOf(const json& snapshot) {
  static const json kNone;
  if (!snapshot.is_object()) return kNone;
  const auto it = snapshot.find("states");
  return (it != snapshot.end() && it->is_object()) ? *it : kNone;
}

// Parses a member key like std::stoll; false (with a warning) when it does
// not start with a number or leaves the int64 range.
bool uidOfKey(const std::string& key, int64_t& uid) {
  try {
    uid = std::stoll(key);
    return true;
  } catch (const std::exception& e) {
    HXLOG_AS(3, "ZRMCallInfo::uidOfKey", "member key is not a uid: %s, error: %s", key.c_str(), e.what());
    return false;
  }
}

// Keys of states ordered by the members' "i" (members without one last).
std::vector<std::string> keysByIndex(const json& states) {
  std::vector<std::pair<int64_t, std::string>> keyed;
  for (auto it = states.begin(); it != states.end(); ++it) keyed.emplace_back(intField(*it, "i", INT64_MAX), it.key());
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> keys;
  keys.reserve(keyed.size());
  for (auto& k : keyed) keys.push_back(std::move(k.second));
  return keys;
}

}  // namespace

bool ZRMCallInfo::isServiceUid(int64_t uid) {
  const std::string s = std::to_string(uid);
  return s.size() >= 3 && s.compare(0, 2, "80") == 0 && s[2] >= '0' && s[2] <= '4';
}

void ZRMCallInfo::reset() {
  callType = 0;
  sessionId = 0;
  myUid = 0;
  peerUid = 0;
  net = 0;
  media = 0;
  inviterUid = 0;
  inviteeUids.clear();
  relays.clear();
  lastChangeTime = 0;
  myIndex = -1;
  lastRelayChangeTime = 0;
  previousParticipantInfo.reset();
  if (participantInfo) participantInfo = std::make_shared<json>(participantInfo->type());
}

void ZRMCallInfo::setParticipantInfo(std::shared_ptr<json> info) {
  previousParticipantInfo = std::move(participantInfo);
  participantInfo = std::move(info);
}

std::shared_ptr<const ZRMCallInfo::ParticipantMap> ZRMCallInfo::activeParticipants() {
  auto map = std::make_shared<ParticipantMap>();
  if (callType == 1) {
    const int32_t v = peerUid > myUid ? 1 : -1;
    map->emplace(myUid, v);
    map->emplace(peerUid, v);
    return map;
  }
  if (!participantInfo) {
    HXLOGI("ParticipantInfo is Empty");
    return nullptr;
  }
  const json snapshot = *participantInfo;
  const json& states = statesOf(snapshot);
  bool meListed = false;
  if (states.is_object()) {
    for (auto it = states.begin(); it != states.end(); ++it) {
      int64_t uid = 0;
      if (!uidOfKey(it.key(), uid)) continue;
      if (uid == myUid) meListed = true;
      if (intField(*it, "state", -1) != 4 || isServiceUid(uid)) continue;
      const bool hasIndex = it->is_object() && it->contains("i");
      if (!hasIndex) {
        HXLOGE("member state join without index field: %s. %lld", it->dump().c_str(), static_cast<long long>(uid));
      }
      const int64_t i = intField(*it, "i", -1);
      const int32_t index = i >= INT32_MIN && i <= INT32_MAX ? static_cast<int32_t>(i) : -1;
      if (uid == myUid && myIndex < 0) myIndex = index;
      map->emplace(uid, index);
    }
  }
  if (!meListed) map->emplace(myUid, -1);
  return map;
}

std::vector<int64_t> ZRMCallInfo::newJoin() const {
  std::vector<int64_t> joined;
  if (isBlank(participantInfo)) return joined;
  const json& now = statesOf(*participantInfo);
  if (!now.is_object()) return joined;
  static const json kNone;
  const json& before = isBlank(previousParticipantInfo) ? kNone : statesOf(*previousParticipantInfo);
  for (const auto& key : keysByIndex(now)) {
    int64_t uid = 0;
    if (!uidOfKey(key, uid)) continue;
    if (intField(now.at(key), "state", -1) != 4) continue;
    const bool wasIn = before.is_object() && before.contains(key) && intField(before.at(key), "state", -1) == 4;
    if (!wasIn && !isServiceUid(uid)) joined.push_back(uid);
  }
  return joined;
}

std::vector<int64_t> ZRMCallInfo::newLeave() const {
  std::vector<int64_t> left;
  if (isBlank(previousParticipantInfo) || isBlank(participantInfo)) return left;
  const json& before = statesOf(*previousParticipantInfo);
  const json& now = statesOf(*participantInfo);
  if (!now.is_object() || !before.is_object() || before.empty()) return left;
  for (const auto& key : keysByIndex(now)) {
    int64_t uid = 0;
    if (!uidOfKey(key, uid)) continue;
    if (intField(now.at(key), "state", -1) != 0) continue;
    if (before.contains(key) && intField(before.at(key), "state", -1) != 0) left.push_back(uid);
  }
  return left;
}
