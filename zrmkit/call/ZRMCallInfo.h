#pragma once
// The call manager's record of the current call, and the three questions it
// asks of each member-state snapshot ("participant info"):
//
//   { "states": { "<uid>": { "state": 4, "i": 2 }, ... }, ... }
//
// state 4 = in the call, 0 = left. activeParticipants maps uid -> member
// index for the transport session; newJoin / newLeave compare the latest
// snapshot with the one before it.
//
// No lock of its own: the call manager reads and writes its record under its
// call lock, and hands the host copies.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMCallInfo {
 public:
  using ParticipantMap = std::unordered_map<int64_t, int32_t>;

  ZRMCallInfo() = default;

  // Back to the state after construction. participantInfo gets a fresh, empty
  // value of the same JSON kind: the old value may still be read by whoever
  // took it, so it is not emptied in place.
  void reset();
  void setParticipantInfo(std::shared_ptr<nlohmann::json> info);

  // uid -> member index. A one-to-one call maps both ends to +1 or -1 (by
  // which uid is larger). Otherwise the members in state 4 (service uids left
  // out), plus me at -1 when the snapshot does not list me; an empty pointer
  // when there is no snapshot.
  std::shared_ptr<const ParticipantMap> activeParticipants();
  // Members in state 4 now that were not before (no service uids), by index.
  std::vector<int64_t> newJoin() const;
  // Members in state 0 now that were listed in another state before, by index.
  std::vector<int64_t> newLeave() const;

  // Uids whose decimal form starts with 800 to 804.
  static bool isServiceUid(int64_t uid);

  int32_t callType = 0;  // 1 one-to-one, 2 multiparty, 0 none
  int64_t sessionId = 0;
  int64_t myUid = 0;
  int64_t peerUid = 0;  // -1 once a one-to-one call turned multiparty
  int32_t net = 0;
  int32_t media = 0;  // 2 = with video
  // Who asked for the invitation being answered: its sender, or for an
  // invitation the server forwards, the member that asked ("opsrc"); -1
  // when a forwarded invitation names nobody.
  int64_t inviterUid = 0;
  std::vector<int64_t> inviteeUids;
  std::vector<std::string> relays;
  int64_t lastChangeTime = 0;
  int32_t myIndex = -1;  // -1 until known
  int64_t lastRelayChangeTime = 0;
  std::shared_ptr<nlohmann::json> previousParticipantInfo;
  std::shared_ptr<nlohmann::json> participantInfo;
};
