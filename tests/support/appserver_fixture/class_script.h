#pragma once
// One classroom on the application-server fixture whose replies follow who
// is in it: the join by number, the class state, the member list, each
// member's record, the teacher's profile, leave and end; and the in-class
// operations (stage, rotation, exchange, drawing rights, devices, cups,
// removal, assistant, carousel, nickname), each accepted unless refused,
// changing the class and sending the server's custom signal to the class.
// With join approval on, a student's join by number is held (974) until the
// teacher or assistant decides; the student polls and may withdraw.
//
//   qortest::ClassScript cls(server, 5151, 880051);
//   cls.addMember({880051, 1, "Teacher T"});
//   cls.addMember({880052, 2, "Student S"});
//   cls.enter(880052);                  // a member the server counts as in
//   ... a client joins by number 5151 and is counted in by its record ...
//   cls.setSignalSender([&](int64_t uid, const json& o, const json& i) {
//     return relay.sendServerCustomSignal(uid, 5151, o, i);
//   });
//   cls.sendOrder(4, {{"reasonCode", 1}});   // as the server after an order
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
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
    bool brush = false;
    int cups = 0;
    std::string account;  // the account text shown with an application
  };
  // What the server tells every member's client after an accepted
  // operation: the custom signal's event code and its "info".
  struct Signal {
    int event = 0;
    nlohmann::json info;
  };
  using SignalSink = std::function<void(const Signal&)>;

  // The server keeps the handlers after the script is gone (until its
  // reset): from then on they answer 404 and never reach the script.
  ~ClassScript() {
    std::lock_guard<std::mutex> g(guard_->mu);
    guard_->alive = false;
  }

  ClassScript(AppServer& server, int64_t sessionId, int64_t classroomNum) : sessionId_(sessionId) {
    const std::string app = AppServer::kAppServer;
    const std::string sid = std::to_string(sessionId);
    on(server, "POST", app + "classroom/joinByNum", [this, classroomNum](const hxtest::RecordedRequest& r) {
      if (r.query != "classroomNum=" + std::to_string(classroomNum)) return envelope(709, nullptr);
      std::vector<Signal> out;
      AppReply reply;
      {
        std::lock_guard<std::mutex> g(mu_);
        reply = holdLocked(r, out) ? envelope(974, {{"value", std::to_string(sessionId_)}})
                                   : envelope(200, joinReply(classroomNum));
      }
      sendToAuditors(out);
      return reply;
    });
    // A booked class joined from a link: the number comes in the body.
    server.handle("POST", app + "classroom/joinPlanClass", [this, classroomNum](const hxtest::RecordedRequest& r) {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || body.value("classroomNum", int64_t{0}) != classroomNum) return envelope(709, nullptr);
      std::lock_guard<std::mutex> g(mu_);
      return envelope(200, joinReply(classroomNum));
    });
    on(server, "GET", app + "classroom/state/" + sid, [this](const hxtest::RecordedRequest&) {
      std::lock_guard<std::mutex> g(mu_);
      nlohmann::json state{{"courseName", "Loopback class"},
                           {"classroomName", "Room 1"},
                           {"teacher", roleUid(1)},
                           {"allBanMic", false},
                           {"carousel", -1}};
      if (picMonitor_) state["picMonitor"] = true;
      return envelope(200, state);
    });
    on(server, "GET", app + "classroom/members/" + sid, [this, app, sid](const hxtest::RecordedRequest& r) {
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
    on(server, "GET", app + "userprofile/getUserProfiles", [](const hxtest::RecordedRequest&) {
      return envelope(200, {{"data", nlohmann::json::array({{{"url", "https://avatar.example/t.png"}}})}});
    });
    on(server, "POST", app + "classroom/leave", [this](const hxtest::RecordedRequest& r) {
      std::lock_guard<std::mutex> g(mu_);
      const std::string who = r.header("uid");
      present_.erase(
          std::remove_if(present_.begin(), present_.end(), [&](int64_t u) { return std::to_string(u) == who; }),
          present_.end());
      return envelope(200, nullptr);
    });
    on(server, "POST", app + "classroom/end", [this](const hxtest::RecordedRequest&) {
      std::lock_guard<std::mutex> g(mu_);
      ended_ = true;
      present_.clear();
      return envelope(200, nullptr);
    });
    handleOps(server, app);
    handleAudit(server, app, sid);
    on(server, "GET", app + "classroom/existAliveSession", [this](const hxtest::RecordedRequest&) {
      std::lock_guard<std::mutex> g(mu_);
      return envelope(200, !ended_);
    });
    on(server, "POST", app + "classroom/report",
                  [](const hxtest::RecordedRequest&) { return envelope(200, nullptr); });
    on(server, "POST", std::string(AppServer::kMonitor) + "clientLog/report",
                  [](const hxtest::RecordedRequest&) { return envelope(200, nullptr); });
  }

  // Join approval ("showAudit" and "audit" of the join replies, pending
  // applications in "auditMembers"): while on, a student member's join by
  // number is held with 974 and becomes an application.
  void setAudit(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    showAudit_ = true;
    audit_ = on;
  }
  bool audit() const {
    std::lock_guard<std::mutex> g(mu_);
    return audit_;
  }
  // The state of uid's application: 0 waiting, 1 accepted, 2 rejected,
  // 4 withdrawn, -1 none.
  int application(int64_t uid) const {
    std::lock_guard<std::mutex> g(mu_);
    const auto it = applications_.find(uid);
    return it == applications_.end() ? -1 : it->second;
  }
  // As the server does when a student's held join arrives or a teacher
  // decides: the application changes and the auditors present hear it.
  bool apply(int64_t uid) {
    std::vector<Signal> out;
    bool held = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      held = holdLocked(uid, out);
    }
    sendToAuditors(out);
    return held;
  }
  bool decide(int64_t uid, bool accept) {
    std::vector<Signal> out;
    bool decided = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      decided = decideLocked(uid, accept, out);
    }
    sendToAuditors(out);
    return decided;
  }
  // The class's music mode, sent in the join replies ("courseExts").
  void setMusic(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    music_ = on;
  }
  // The class's picture monitor (the state reply's "picMonitor") and the
  // school the join replies name ("schoolId"); neither is sent otherwise.
  void setPictureMonitor(bool on, std::string schoolId) {
    std::lock_guard<std::mutex> g(mu_);
    picMonitor_ = on;
    schoolId_ = std::move(schoolId);
  }
  // The class's local recording (the join replies' "localRecord" 1: its
  // teacher may record it on its computer); not sent otherwise.
  void setLocalRecord(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    localRecord_ = on;
  }
  void addMember(Member m) {
    std::lock_guard<std::mutex> g(mu_);
    members_.push_back(std::move(m));
  }
  void enter(int64_t uid) {
    std::lock_guard<std::mutex> g(mu_);
    enterLocked(uid);
  }
  // How the script reaches the members' clients as the server: one custom
  // signal to one member (the call fixture's signal relay).
  using SignalSender =
      std::function<bool(int64_t uid, const nlohmann::json& option, const nlohmann::json& info)>;
  void setSignalSender(SignalSender sender) {
    std::lock_guard<std::mutex> g(mu_);
    sender_ = std::move(sender);
  }
  // A class order to every member present (or to the given ones); the
  // number of members it was sent to.
  size_t sendOrder(int event, const nlohmann::json& info, std::vector<int64_t> to = {}) {
    SignalSender sender;
    {
      std::lock_guard<std::mutex> g(mu_);
      sender = sender_;
      if (to.empty()) to = present_;
    }
    size_t sent = 0;
    if (!sender) return 0;
    for (int64_t uid : to) sent += sender(uid, {{"event", event}}, info) ? 1 : 0;
    return sent;
  }

  std::vector<int64_t> present() const {
    std::lock_guard<std::mutex> g(mu_);
    return present_;
  }
  bool ended() const {
    std::lock_guard<std::mutex> g(mu_);
    return ended_;
  }
  // The operation at this path (under the application base, without the
  // session suffix, e.g. "classroom/device") answers status from now on;
  // 200 accepts again.
  void refuse(const std::string& op, int status) {
    std::lock_guard<std::mutex> g(mu_);
    refusals_[op] = status;
  }
  // The carousel's reply object (default {"success": true}).
  void setCarouselReply(nlohmann::json response) {
    std::lock_guard<std::mutex> g(mu_);
    carouselReply_ = std::move(response);
  }
  // Every signal also goes to sink (called on the server's thread).
  void onSignal(SignalSink sink) {
    std::lock_guard<std::mutex> g(mu_);
    sink_ = std::move(sink);
  }
  std::vector<Signal> signalsSent() const {
    std::lock_guard<std::mutex> g(mu_);
    return signals_;
  }
  Member member(int64_t uid) const {
    std::lock_guard<std::mutex> g(mu_);
    const Member* m = find(uid);
    return m ? *m : Member{};
  }
  std::vector<int64_t> stage() const {
    std::lock_guard<std::mutex> g(mu_);
    return stage_;
  }

 private:
  struct Guard {
    std::mutex mu;
    bool alive = true;
  };
  void on(AppServer& server, const std::string& method, const std::string& prefix, AppServer::Handler fn) {
    server.handle(method, prefix, [g = guard_, fn = std::move(fn)](const hxtest::RecordedRequest& r) {
      std::lock_guard<std::mutex> lock(g->mu);
      if (!g->alive) return envelope(404, nullptr);
      return fn(r);
    });
  }
  static AppReply envelope(int status, const nlohmann::json& response) {
    AppReply r;
    nlohmann::json body{{"responseHeader", {{"status", status}, {"msg", "m"}}}};
    if (!response.is_null()) body["response"] = response;
    r.body = body.dump();
    return r;
  }
  nlohmann::json joinReply(int64_t classroomNum) const {
    nlohmann::json r{{"sessionId", sessionId_},
                     {"classroomNum", classroomNum},
                     {"teacher", roleUid(1)},
                     {"assistant", roleUid(3)},
                     {"lessonId", "lesson-1"}};
    if (music_) r["courseExts"] = {{"music", "1"}};
    if (!schoolId_.empty()) r["schoolId"] = schoolId_;
    if (localRecord_) r["localRecord"] = 1;
    if (showAudit_) {
      r["showAudit"] = true;
      r["audit"] = audit_;
      nlohmann::json pending = nlohmann::json::array();
      for (const auto& a : applications_)
        if (a.second == kApplyWaiting) pending.push_back(applicant(a.first));
      r["auditMembers"] = pending;
    }
    return r;
  }
  nlohmann::json applicant(int64_t uid) const {
    const Member* m = find(uid);
    return {{"uid", uid}, {"nickname", m ? m->nickname : ""}, {"account", m ? m->account : ""}};
  }
  // Under mu_: whether the join of the request's caller is held; a new
  // application goes to the auditors as event 11 ("apply" 1). An accepted
  // application lets the join through once.
  bool holdLocked(const hxtest::RecordedRequest& r, std::vector<Signal>& out) {
    return holdLocked(num(nlohmann::json{{"uid", r.header("uid")}}, "uid"), out);
  }
  bool holdLocked(int64_t uid, std::vector<Signal>& out) {
    const Member* m = find(uid);
    if (!audit_ || !m || m->role != 2) return false;
    auto it = applications_.find(uid);
    if (it != applications_.end() && it->second == kApplyAccepted) {
      applications_.erase(it);
      return false;
    }
    if (it == applications_.end() || it->second != kApplyWaiting) {
      applications_[uid] = kApplyWaiting;
      nlohmann::json info = applicant(uid);
      info["apply"] = 1;
      signalLocked(11, std::move(info), out);
    }
    return true;
  }
  // Sends each signal to the teacher and assistant present (outside mu_).
  void sendToAuditors(const std::vector<Signal>& out) { sendTo(out, true); }
  void sendTo(const std::vector<Signal>& out, bool auditorsOnly) {
    if (out.empty()) return;
    SignalSender sender;
    SignalSink sink;
    std::vector<int64_t> to;
    {
      std::lock_guard<std::mutex> g(mu_);
      sender = sender_;
      sink = sink_;
      for (int64_t uid : present_) {
        const Member* m = find(uid);
        if (!auditorsOnly || (m && (m->role == 1 || m->role == 3))) to.push_back(uid);
      }
    }
    for (const auto& sig : out) {
      if (sink) sink(sig);
      if (sender)
        for (int64_t uid : to) sender(uid, {{"event", sig.event}}, sig.info);
    }
  }
  // Under mu_: decides a waiting application (false when none waits).
  bool decideLocked(int64_t uid, bool accept, std::vector<Signal>& out) {
    auto it = applications_.find(uid);
    if (it == applications_.end() || it->second != kApplyWaiting) return false;
    it->second = accept ? kApplyAccepted : kApplyRejected;
    nlohmann::json info = applicant(uid);
    info["apply"] = accept ? 2 : 3;
    signalLocked(11, std::move(info), out);
    return true;
  }
  // Under mu_: the status op answers (200 unless refused).
  int refusalLocked(const std::string& op) const {
    const auto refused = refusals_.find(op);
    return refused == refusals_.end() ? 200 : refused->second;
  }
  void handleAudit(AppServer& server, const std::string& app, const std::string& sid) {
    using nlohmann::json;
    auto caller = [](const hxtest::RecordedRequest& r) { return num(json{{"uid", r.header("uid")}}, "uid"); };
    // The student's poll: "status" 0 waiting, 1 accepted, 2 rejected,
    // 3 class closed, 4 withdrawn.
    on(server, "POST", app + "classroom/auditState/" + sid, [this, caller](const hxtest::RecordedRequest& r) {
      std::lock_guard<std::mutex> g(mu_);
      if (refusalLocked("classroom/auditState") != 200) return envelope(refusalLocked("classroom/auditState"), nullptr);
      const auto it = applications_.find(caller(r));
      const int state = ended_ ? 3 : it == applications_.end() ? -1 : it->second;
      return envelope(200, {{"status", state}});
    });
    on(server, "POST", app + "classroom/auditCancel/" + sid, [this, caller](const hxtest::RecordedRequest& r) {
      std::vector<Signal> out;
      {
        std::lock_guard<std::mutex> g(mu_);
        const int64_t uid = caller(r);
        auto it = applications_.find(uid);
        if (it == applications_.end() || it->second != kApplyWaiting) return envelope(200, nullptr);
        it->second = kApplyWithdrawn;
        json info = applicant(uid);
        info["apply"] = 0;
        signalLocked(11, std::move(info), out);
      }
      sendToAuditors(out);
      return envelope(200, nullptr);
    });
    // The class's switch; every member present hears event 13.
    on(server, "POST", app + "classroom/auditStateChange", [this](const hxtest::RecordedRequest& r) {
      const json body = json::parse(r.body, nullptr, false);
      std::vector<Signal> out;
      {
        std::lock_guard<std::mutex> g(mu_);
        if (refusalLocked("classroom/auditStateChange") != 200) return envelope(refusalLocked("classroom/auditStateChange"), nullptr);
        if (num(body, "sessionId") != sessionId_) return envelope(709, nullptr);
        audit_ = num(body, "control") != 0;
        showAudit_ = true;
        signalLocked(13, {{"control", audit_ ? 1 : 0}}, out);
      }
      sendTo(out, false);
      return envelope(200, nullptr);
    });
    // The decision: 976 when the application is no longer waiting. (Last:
    // its path begins the other three.)
    on(server, "POST", app + "classroom/audit", [this, app](const hxtest::RecordedRequest& r) {
      if (r.path != app + "classroom/audit") return envelope(404, nullptr);
      const json body = json::parse(r.body, nullptr, false);
      std::vector<Signal> out;
      {
        std::lock_guard<std::mutex> g(mu_);
        if (refusalLocked("classroom/audit") != 200) return envelope(refusalLocked("classroom/audit"), nullptr);
        if (num(body, "sessionId") != sessionId_) return envelope(709, nullptr);
        if (!decideLocked(num(body, "uid"), num(body, "control") != 0, out)) return envelope(976, nullptr);
      }
      sendToAuditors(out);
      return envelope(200, nullptr);
    });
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
  nlohmann::json record(const Member& m) const {
    const bool onStage = m.role != 2 || std::find(stage_.begin(), stage_.end(), m.uid) != stage_.end();
    return {{"uid", m.uid},
            {"nickname", m.nickname},
            {"bannedMic", m.bannedMic},
            {"bannedCamera", m.bannedCamera},
            {"platForm", onStage},
            {"brush", m.brush},
            {"cupCount", m.cups},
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

  // Numbers arrive as JSON numbers or as decimal texts, by endpoint.
  static int64_t num(const nlohmann::json& body, const char* key, int64_t fallback = 0) {
    if (!body.is_object() || !body.contains(key)) return fallback;
    const nlohmann::json& v = body.at(key);
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
      try {
        return std::stoll(v.get<std::string>());
      } catch (const std::exception&) {
      }
    }
    return fallback;
  }
  static std::vector<int64_t> nums(const nlohmann::json& body, const char* key) {
    std::vector<int64_t> out;
    if (!body.is_object() || !body.contains(key) || !body.at(key).is_array()) return out;
    for (const auto& v : body.at(key)) {
      if (v.is_number_integer())
        out.push_back(v.get<int64_t>());
      else if (v.is_string())
        out.push_back(num(nlohmann::json{{"v", v}}, "v"));
    }
    return out;
  }
  Member* findMutable(int64_t uid) {
    for (auto& m : members_)
      if (m.uid == uid) return &m;
    return nullptr;
  }
  // Under mu_: records the signal; the sink runs after the lock is left.
  void signalLocked(int event, nlohmann::json info, std::vector<Signal>& out) {
    Signal sig{event, std::move(info)};
    signals_.push_back(sig);
    out.push_back(std::move(sig));
  }
  nlohmann::json stageInfoLocked() const {
    return {{"eventTime", ++stageTime_}, {"speaker", speaker_}, {"members", stage_}, {"stage", 1}};
  }

  // Each operation: refused (status, no change, no signal) or applied with
  // its signals.
  using Apply = std::function<nlohmann::json(const hxtest::RecordedRequest&, const nlohmann::json& body,
                                             std::vector<Signal>& out)>;
  void handleOp(AppServer& server, const std::string& method, const std::string& app, const std::string& op,
                Apply apply) {
    on(server, method, app + op, [this, op, apply](const hxtest::RecordedRequest& r) {
      const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
      std::vector<Signal> out;
      SignalSink sink;
      AppReply reply;
      {
        std::lock_guard<std::mutex> g(mu_);
        const auto refused = refusals_.find(op);
        if (refused != refusals_.end() && refused->second != 200) return envelope(refused->second, nullptr);
        reply = envelope(200, apply(r, body, out));
        sink = sink_;
      }
      if (sink)
        for (const auto& sig : out) sink(sig);
      return reply;
    });
  }
  void handleOps(AppServer& server, const std::string& app) {
    using nlohmann::json;
    handleOp(server, "POST", app, "classroom/platform-top", [this](const auto&, const json& b, auto& out) {
      const int64_t uid = num(b, "stuId");
      if (num(b, "status") && std::find(stage_.begin(), stage_.end(), uid) == stage_.end()) stage_.push_back(uid);
      signalLocked(6, stageInfoLocked(), out);
      return json(nullptr);
    });
    handleOp(server, "GET", app, "classroom/rotation", [this](const auto&, const json&, auto& out) {
      // The next page: the first member on stage goes to the back.
      if (stage_.size() > 1) std::rotate(stage_.begin(), stage_.begin() + 1, stage_.end());
      signalLocked(6, stageInfoLocked(), out);
      return json(nullptr);
    });
    handleOp(server, "POST", app, "classroom/exchange", [this](const auto&, const json& b, auto& out) {
      const int64_t x = num(b, "uidX"), y = num(b, "uidY");
      if (x == 0 || y == 0) {
        // One member named: it becomes the speaker, at the front or in the
        // old speaker's place.
        const int64_t target = x == 0 ? y : x;
        const auto it = std::find(stage_.begin(), stage_.end(), target);
        if (it != stage_.end()) {
          if (speaker_ == 0) {
            stage_.erase(it);
            stage_.insert(stage_.begin(), target);
          } else {
            for (auto& u : stage_) u = u == speaker_ ? target : (u == target ? speaker_ : u);
          }
        }
      } else {
        for (auto& u : stage_) u = u == x ? y : (u == y ? x : u);
      }
      speaker_ = num(b, "speaker");
      signalLocked(6, stageInfoLocked(), out);
      return json(nullptr);
    });
    handleOp(server, "POST", app, "classroom/brush", [this](const auto&, const json& b, auto& out) {
      std::vector<int64_t> uids = nums(b, "stuIds");
      if (b.is_object() && b.contains("stuId")) uids.push_back(num(b, "stuId"));
      const bool given = num(b, "status") != 0;
      for (int64_t u : uids)
        if (Member* m = findMutable(u)) m->brush = given;
      signalLocked(7, {{"given", given}, {"members", uids}}, out);
      return json(nullptr);
    });
    handleOp(server, "POST", app, "classroom/device", [this](const auto&, const json& b, auto& out) {
      const bool on = num(b, "control") != 0;
      const bool all = num(b, "opsAll") != 0;
      const bool camera = num(b, "device") == 1;
      std::vector<int64_t> uids = nums(b, "members");
      if (all) {
        uids.clear();
        for (const auto& m : members_)
          if (m.role == 2) uids.push_back(m.uid);
      }
      for (int64_t u : uids)
        if (Member* m = findMutable(u)) (camera ? m->bannedCamera : m->bannedMic) = !on;
      if (camera)
        signalLocked(2, {{"changedMembers", uids}, {"banned", !on}}, out);
      else
        signalLocked(1, {{"changedMembers", uids}, {"banned", !on}, {"opsAll", all}, {"allowSelfOpen", on}}, out);
      return json(nullptr);
    });
    handleOp(server, "POST", app, "classroom/cup", [this](const auto&, const json& b, auto& out) {
      std::vector<int64_t> uids = nums(b, "uids"), counts;
      const int64_t n = num(b, "number", 1);
      for (int64_t u : uids) {
        Member* m = findMutable(u);
        if (m) m->cups += static_cast<int>(n);
        counts.push_back(m ? m->cups : 0);
      }
      signalLocked(5, {{"members", uids}, {"count", counts}}, out);
      return json(nullptr);
    });
    handleOp(server, "POST", app, "classroom/kick", [this](const auto&, const json& b, auto& out) {
      const int64_t uid = num(b, "stuId");
      present_.erase(std::remove(present_.begin(), present_.end(), uid), present_.end());
      stage_.erase(std::remove(stage_.begin(), stage_.end(), uid), stage_.end());
      signalLocked(3, {{"members", {uid}}, {"reason", 2}}, out);
      return json(nullptr);
    });
    handleOp(server, "POST", app, "classroom/assistantSetting", [this](const auto&, const json& b, auto& out) {
      const int64_t next = num(b, "uid");
      const int64_t old = roleUid(3);
      if (Member* m = findMutable(old)) m->role = 2;
      if (Member* m = findMutable(next)) m->role = 3;
      signalLocked(14,
                   {{"oldAssistant", old < 0 ? 0 : old},
                    {"newAssistant", next},
                    {"carouselStatus", false},
                    {"carouselMember", -1}},
                   out);
      return json(nullptr);
    });
    handleOp(server, "POST", app, "classroom/carousel", [this](const auto&, const json& b, auto& out) {
      const bool on = num(b, "control") != 0;
      signalLocked(12, {{"trigger", num(b, "member")}, {"acquired", on ? 1 : 0}, {"members", stage_}}, out);
      return carouselReply_;
    });
    handleOp(server, "POST", app, "classroom/modifyNickname", [this](const auto& r, const json& b, auto& out) {
      const int64_t uid = num(json{{"uid", r.header("uid")}}, "uid");
      std::string name;
      if (b.is_object() && b.contains("nickname") && b.at("nickname").is_string()) name = b.at("nickname");
      if (Member* m = findMutable(uid)) m->nickname = name;
      signalLocked(10, {{"uid", uid}, {"nickname", name}}, out);
      return json(nullptr);
    });
  }

  std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
  const int64_t sessionId_;
  mutable std::mutex mu_;
  std::map<std::string, int> refusals_;
  nlohmann::json carouselReply_{{"success", true}};
  SignalSink sink_;
  std::vector<Signal> signals_;
  std::vector<int64_t> stage_;
  int64_t speaker_ = 0;
  mutable int64_t stageTime_ = 0;
  std::vector<Member> members_;
  std::vector<int64_t> present_;
  bool ended_ = false;
  bool music_ = false;
  bool localRecord_ = false;
  bool picMonitor_ = false;
  std::string schoolId_;
  static constexpr int kApplyWaiting = 0;
  static constexpr int kApplyAccepted = 1;
  static constexpr int kApplyRejected = 2;
  static constexpr int kApplyWithdrawn = 4;
  bool showAudit_ = false;
  bool audit_ = false;
  std::map<int64_t, int> applications_;  // uid -> state, under mu_
  SignalSender sender_;
};

}  // namespace qortest
