#pragma once
// One classroom on the application-server fixture whose replies follow who
// is in it: the join by number, the class state, the member list, each
// member's record, the teacher's profile, leave and end.
//
//   qortest::ClassScript cls(server, 5151, 880051);
//   cls.addMember({880051, 1, "Teacher T"});
//   cls.addMember({880052, 2, "Student S"});
//   cls.enter(880052);                  // a member the server counts as in
//   ... a client joins by number 5151 and is counted in by its record ...
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/appserver_fixture/appserver_fixture.h"

namespace qortest {

class ClassScript {
 public:
  struct Member {
    int64_t uid = 0;
    int role = 2;  // 1 teacher, 2 student, 3 assistant
    std::string nickname;
    bool bannedMic = false;
    bool bannedCamera = false;
  };

  ClassScript(AppServer& server, int64_t sessionId, int64_t classroomNum) : sessionId_(sessionId) {
    const std::string app = AppServer::kAppServer;
    const std::string sid = std::to_string(sessionId);
    server.handle("POST", app + "classroom/joinByNum", [this, classroomNum](const hxtest::RecordedRequest& r) {
      if (r.query != "classroomNum=" + std::to_string(classroomNum)) return envelope(709, nullptr);
      std::lock_guard<std::mutex> g(mu_);
      return envelope(200, {{"sessionId", sessionId_},
                            {"classroomNum", classroomNum},
                            {"teacher", roleUid(1)},
                            {"assistant", roleUid(3)},
                            {"lessonId", "lesson-1"}});
    });
    server.handle("GET", app + "classroom/state/" + sid, [this](const hxtest::RecordedRequest&) {
      std::lock_guard<std::mutex> g(mu_);
      return envelope(200, {{"courseName", "Loopback class"},
                            {"classroomName", "Room 1"},
                            {"teacher", roleUid(1)},
                            {"allBanMic", false},
                            {"carousel", -1}});
    });
    server.handle("GET", app + "classroom/members/" + sid, [this, app, sid](const hxtest::RecordedRequest& r) {
      const std::string list = app + "classroom/members/" + sid;
      std::lock_guard<std::mutex> g(mu_);
      if (r.path == list) return envelope(200, memberList());
      // ".../<uid>": that member's record; asking for one's own counts one in.
      int64_t uid = 0;
      try {
        uid = std::stoll(r.path.substr(list.size() + 1));
      } catch (const std::exception&) {
        return envelope(404, nullptr);
      }
      const Member* m = find(uid);
      if (!m) return envelope(404, nullptr);
      if (std::to_string(uid) == r.header("uid")) enterLocked(uid);
      nlohmann::json rec = record(*m);
      rec["roleType"] = m->role;
      return envelope(200, rec);
    });
    server.handle("GET", app + "userprofile/getUserProfiles", [](const hxtest::RecordedRequest&) {
      return envelope(200, {{"data", nlohmann::json::array({{{"url", "https://avatar.example/t.png"}}})}});
    });
    server.handle("POST", app + "classroom/leave", [this](const hxtest::RecordedRequest& r) {
      std::lock_guard<std::mutex> g(mu_);
      const std::string who = r.header("uid");
      present_.erase(
          std::remove_if(present_.begin(), present_.end(), [&](int64_t u) { return std::to_string(u) == who; }),
          present_.end());
      return envelope(200, nullptr);
    });
    server.handle("POST", app + "classroom/end", [this](const hxtest::RecordedRequest&) {
      std::lock_guard<std::mutex> g(mu_);
      ended_ = true;
      present_.clear();
      return envelope(200, nullptr);
    });
    server.handle("POST", app + "classroom/device",
                  [](const hxtest::RecordedRequest&) { return envelope(200, nullptr); });
    server.handle("GET", app + "classroom/existAliveSession", [this](const hxtest::RecordedRequest&) {
      std::lock_guard<std::mutex> g(mu_);
      return envelope(200, !ended_);
    });
    server.handle("POST", std::string(AppServer::kMonitor) + "clientLog/report",
                  [](const hxtest::RecordedRequest&) { return envelope(200, nullptr); });
  }

  void addMember(Member m) {
    std::lock_guard<std::mutex> g(mu_);
    members_.push_back(std::move(m));
  }
  void enter(int64_t uid) {
    std::lock_guard<std::mutex> g(mu_);
    enterLocked(uid);
  }
  std::vector<int64_t> present() const {
    std::lock_guard<std::mutex> g(mu_);
    return present_;
  }
  bool ended() const {
    std::lock_guard<std::mutex> g(mu_);
    return ended_;
  }

 private:
  static AppReply envelope(int status, const nlohmann::json& response) {
    AppReply r;
    nlohmann::json body{{"responseHeader", {{"status", status}, {"msg", "m"}}}};
    if (!response.is_null()) body["response"] = response;
    r.body = body.dump();
    return r;
  }
  const Member* find(int64_t uid) const {
    for (const auto& m : members_)
      if (m.uid == uid) return &m;
    return nullptr;
  }
  int64_t roleUid(int role) const {
    for (const auto& m : members_)
      if (m.role == role) return m.uid;
    return -1;
  }
  void enterLocked(int64_t uid) {
    if (std::find(present_.begin(), present_.end(), uid) == present_.end()) present_.push_back(uid);
  }
  static nlohmann::json record(const Member& m) {
    return {{"uid", m.uid},
            {"nickname", m.nickname},
            {"bannedMic", m.bannedMic},
            {"bannedCamera", m.bannedCamera},
            {"platForm", m.role == 2 ? false : true},
            {"brush", false},
            {"cupCount", 0},
            {"thumbnail", ""}};
  }
  nlohmann::json memberList() const {
    nlohmann::json out{{"members", nlohmann::json::array()}};
    for (int64_t uid : present_) {
      const Member* m = find(uid);
      if (!m) continue;
      if (m->role == 1)
        out["teacher"] = record(*m);
      else if (m->role == 3)
        out["assistant"] = record(*m);
      else
        out["members"].push_back(record(*m));
    }
    return out;
  }

  const int64_t sessionId_;
  mutable std::mutex mu_;
  std::vector<Member> members_;
  std::vector<int64_t> present_;
  bool ended_ = false;
};

}  // namespace qortest
