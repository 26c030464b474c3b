#pragma once
// The class of the breakout cases and the received begin / end messages
// they feed a student's client, one after another: each row starts from the
// state the previous one left. Run on one client (the message handed to
// the manager) and between two clients (sent by the teacher's client or by
// another member over the class).
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"

namespace breakout_rows {

constexpr int64_t kSession = 6001;
constexpr int64_t kTeacher = 1000;
constexpr int64_t kAssistant = 1003;
constexpr int64_t kStudent = 2001;  // the receiving client
constexpr int64_t kOther = 2002;

struct Row {
  const char* name;
  nlohmann::json cmd;
  int64_t sender;  // 0: the message names no sender
  bool has;
  QStringList uids;  // {"-"}: no room
  bool inside;
  QStringList marked;
};

inline std::vector<Row> receivedRows() {
  using nlohmann::json;
  const json bg = {{"a", "bg"}, {"c", "privateChat"}};
  auto bgWith = [&](json p) {
    json j = bg;
    j["p"] = std::move(p);
    return j;
  };
  return {
      {"begin without p", bg, kTeacher, true, {}, false, {}},
      {"end", {{"a", "end"}, {"c", "privateChat"}, {"p", {{"type", 1}}}}, kTeacher, false, {"-"}, false, {}},
      {"begin with empty uids", bgWith({{"uids", json::array()}}), kTeacher, true, {}, false, {}},
      {"begin with null uids", bgWith({{"uids", nullptr}}), kTeacher, true, {}, false, {}},
      {"begin with members", bgWith({{"uids", {kTeacher, kStudent}}}), kTeacher, true, {"1000", "2001"}, true,
       {"1000", "2001"}},
      {"a new begin replaces the room", bgWith({{"uids", {kAssistant, kOther}}}), kAssistant, true, {"1003", "2002"},
       false, {"1003", "2002"}},
      {"a student's begin is dropped", bgWith({{"uids", {kOther}}}), kOther, true, {"1003", "2002"}, false,
       {"1003", "2002"}},
      {"a student's end is dropped", {{"a", "end"}, {"c", "privateChat"}}, kOther, true, {"1003", "2002"}, false,
       {"1003", "2002"}},
      {"no sender named", {{"a", "end"}, {"c", "privateChat"}}, 0, true, {"1003", "2002"}, false, {"1003", "2002"}},
      {"another channel", {{"a", "end"}, {"c", "ds"}}, kTeacher, true, {"1003", "2002"}, false, {"1003", "2002"}},
      {"any other action ends", {{"a", "xx"}, {"c", "privateChat"}}, kTeacher, false, {"-"}, false, {}},
      {"floating and unsigned ids", bgWith({{"uids", {12.0, 2001.9, 18446744073709551615ull}}}), kTeacher, true,
       {"12", "2001", "18446744073709551615"}, true, {"2001"}},
      {"no action ends", {{"c", "privateChat"}}, kTeacher, false, {"-"}, false, {}},
  };
}

// The uids whose member items carry the room mark, sorted.
inline QStringList roomMarks(const QLClassManCtlController* cc) {
  QStringList out;
  QList<QLUserDataItem*> all = cc->studentDataItemList();
  all << cc->teacherDataItem() << cc->assistantDataItem();
  for (auto* item : all)
    if (item && item->inSubClassroom()) out << item->uid();
  out.sort();
  return out;
}

}  // namespace breakout_rows
