// The class stand-in of the two-client run: every server a client of the
// class talks to, on 127.0.0.1, in one program.
//
//   class_standin <out-dir> [max-seconds]
//
// It starts the application server (one booked class whose replies follow
// who is in it, link logins for its teacher and student), the media
// library's API server (logins, relay lists), the signal relay that also
// plays the signalling server (accepts every join of the class's session,
// sends member lists as members come and go) and the media relay. It writes
// <out-dir>/standin.env (deployment file, CA bundle, one link per role) and
// runs until SIGTERM/SIGINT or max-seconds (default 600);
// then it writes <out-dir>/relay.json: the datagrams the media relay got
// from each member, by kind, the joins it accepted and the profiles it
// served (nickname, avatar address), the upgrade checks it answered (no
// update), the monitor pictures it received from each member, the loads of
// its class chat page ("chatPageLoads"), the classes booked, whether
// approval was still on and the class orders it sent as the server
// ("orders": event, parameters, members, whether the teacher's operation or
// the server itself gave it, wall-clock ms), and the screen
// share ("share": the authority's requests and answers, the invitations it
// forwarded, the share participant's time in the call). The class needs
// the teacher's approval: a student's join by number is held until the
// teacher accepts it.
// First: the relay has a member named like Qt's "signals" keyword.
#include "support/signal_relay.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/appserver_fixture/appserver_fixture.h"
#include "support/appserver_fixture/class_script.h"
#include "support/appserver_fixture/upload_server.h"
#include "support/https_fixture.h"
#include "support/login_fixture.h"
#include "support/test_paths.h"
#include "support/turn_relay.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/call/ZRMCallSignal.h"
#include "zrmsdwan/utils/ZRMClock.h"

using nlohmann::json;

namespace {

constexpr int64_t kSession = 7070;
constexpr int64_t kClassNum = 707000;
struct Role {
  int64_t uid;
  int role;
  const char* nickname;
  const char* key;
  const char* profileNickname;  // the profile's, not the link's or the login's
};
constexpr Role kRoles[] = {{880071, 1, "Teacher", "TEACHER", "Teacher Ode"},
                           {880072, 2, "Student", "STUDENT", "Student Ivo"}};

// A 1x1 PNG for the avatars.
const std::string kAvatarPng(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53"
    "\xde\x00\x00\x00\x0cIDAT\x78\x9c\x63\x38\xa1\xa1\x01\x00\x02\xd4\x01\x19\x05\x50\x8f\xa4\x00\x00\x00\x00"
    "IEND\xae\x42\x60\x82",
    69);

// The teacher's mail, for a login at the login window.
const char* const kTeacherMail = "teacher@halvoran.test";

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

std::string link(const Role& r) {
  return "qorlen://app.qorlen?qlcTypeCode=1001&classroomNum=" + std::to_string(kClassNum) +
         "&userId=" + std::to_string(r.uid) + "&name=" + r.nickname + "&role=" + std::to_string(r.role) +
         "&sign=standin-" + std::to_string(r.uid);
}

// The value of name in a link's query ("" when absent).
std::string queryValue(const std::string& link, const std::string& name) {
  const size_t q = link.find('?');
  size_t at = q == std::string::npos ? 0 : q + 1;
  while (at < link.size()) {
    size_t end = link.find('&', at);
    if (end == std::string::npos) end = link.size();
    const std::string item = link.substr(at, end - at);
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
    at = end + 1;
  }
  return std::string();
}

// The datagram kinds of the media relay, by umsg type.
const char* kindOf(uint8_t type) {
  switch (type) {
    case 20: return "audio";
    case 30: case 31: return "video";
    case 50: case 51: return "thumbnail";
    case 60: return "data";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out-dir> [max-seconds]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const int maxSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 600;
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::signal(SIGPIPE, SIG_IGN);

  ZRMCallManager::setLoopbackRelaysAllowed(true);
  hxtest::LoginServer library;  // the library's "dev" API server
  library.skewMs = 0;
  hxtest::SignalRelay signalling(71);
  hxtest::TurnRelay media(72);
  library.api().reply("/relay/list/sessionrelay", hxtest::ApiServer::envelope(200, json::array({signalling.address()})));
  library.api().reply("/relay/list/udprelay", hxtest::ApiServer::envelope(200, json::array({media.address()})));

  qortest::AppServer app;
  // Each member's profile (asked for after every login): its own nickname
  // and an avatar served here. Registered before the class script's
  // profile reply, so it answers first.
  json profiles = json::object();
  for (const Role& r : kRoles) {
    const std::string avatar = app.servePicture("avatar_" + std::to_string(r.uid) + ".png", kAvatarPng);
    profiles[std::to_string(r.uid)] = {{"nickname", r.profileNickname}, {"url", avatar}};
  }
  app.handle("GET", qortest::AppServer::kUserProfiles, [profiles](const hxtest::RecordedRequest& req) {
    qortest::AppReply reply;
    const std::string uid = queryValue("?" + req.query, "uids");
    json list = json::array();
    if (profiles.contains(uid)) list.push_back(profiles[uid]);
    reply.body = json{{"responseHeader", {{"status", 200}, {"msg", "ok"}}}, {"response", {{"data", list}}}}.dump();
    return reply;
  });
  // The application server's web pages ("/edu_h5/#/<route>?token=..."):
  // the class chat the class window shows in its chat tab, and the tool
  // pages (class test, cloud storage, the QR code upload), which name
  // themselves.
  for (const auto& [route, file, type] :
       {std::make_tuple("/edu_h5/", "index.html", "text/html; charset=utf-8"),
        std::make_tuple("/edu_h5/index.html", "index.html", "text/html; charset=utf-8"),
        std::make_tuple("/edu_h5/chat.js", "chat.js", "application/javascript; charset=utf-8"),
        std::make_tuple("/edu_h5/chat.css", "chat.css", "text/css; charset=utf-8")}) {
    qortest::AppReply page;
    page.body = hxtest::readFile(std::string(QORLEN_CHAT_PAGE) + "/" + file);
    page.contentType = type;
    app.script("GET", route, page);
  }
  qortest::ClassScript cls(app, kSession, kClassNum);
  for (const Role& r : kRoles) {
    std::string account = r.key;  // what an application shows: "student@halvoran.test"
    for (char& ch : account) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    cls.addMember({r.uid, r.role, r.nickname, false, false, false, 0, account + "@halvoran.test"});
  }
  // The teacher's class window is watched by the picture monitor; the
  // pictures go to the school's upload.
  cls.setPictureMonitor(true, "school-7070");
  // The upgrade check: no update (every version is at least 0).
  std::atomic<int> upgradeChecks{0};
  app.handle("GET", "/edu_appserver/system/app/conf/getConfBeforeLogin", [&upgradeChecks](const hxtest::RecordedRequest&) {
    ++upgradeChecks;
    qortest::AppReply reply;
    reply.body = json{{"responseHeader", {{"status", 200}, {"msg", "ok"}}},
                      {"response",
                       {{"appType", "windows"},
                        {"confKey", "upgrade_windows"},
                        {"upgrade_windows",
                         {{"target_version", "0"}, {"min_version", "0"}, {"version_str", "0.0.0"}, {"type", "0"}}}}}}
                     .dump();
    return reply;
  });
  // Monitor pictures by sender (each upload: a picture and its thumbnail).
  std::mutex monitorMu;
  std::map<std::string, int> monitorPictures;
  app.handle("POST", std::string(qortest::AppServer::kUpload) + "monitor/upload",
             [&monitorMu, &monitorPictures](const hxtest::RecordedRequest& req) {
               const std::string uid = queryValue("?" + req.query, "uid");
               {
                 std::lock_guard<std::mutex> g(monitorMu);
                 if (req.files.size() == 2) ++monitorPictures[uid];
               }
               qortest::AppReply reply;
               reply.body = R"({"responseHeader":{"status":200,"msg":"ok"}})";
               return reply;
             });
  // Booked classes: a booking adds the class to the booker's list, with the
  // class's number and a link to it.
  std::mutex bookedMu;
  json booked = json::array();
  const std::string bookedLink = "https://class.halvoran.test/j/" + std::to_string(kClassNum);
  app.handle("POST", "/edu_appserver/prearrange/create",
             [&bookedMu, &booked, bookedLink](const hxtest::RecordedRequest& req) {
               const json body = json::parse(req.body, nullptr, false);
               qortest::AppReply reply;
               auto text = [&body](const char* k) {
                 return body.is_object() && body.contains(k) && body[k].is_string() ? body[k].get<std::string>()
                                                                                     : std::string();
               };
               auto number = [&body](const char* k) {
                 if (!body.is_object() || !body.contains(k)) return int64_t{0};
                 if (body[k].is_boolean()) return int64_t{body[k].get<bool>() ? 1 : 0};
                 return body[k].is_number_integer() ? body[k].get<int64_t>() : int64_t{0};
               };
               if (text("title").empty()) {
                 reply.body = R"({"responseHeader":{"status":400,"msg":"no title"}})";
                 return reply;
               }
               std::lock_guard<std::mutex> g(bookedMu);
               const int64_t creator = std::atoll(req.header("uid").c_str());
               booked.push_back({{"id", "booked-" + std::to_string(booked.size() + 1)},
                                 {"title", text("title")},
                                 {"scene", text("scene")},
                                 {"music", text("music")},
                                 {"screen", text("screen")},
                                 {"resolutionType", text("resolutionType")},
                                 {"classroomNum", std::to_string(kClassNum)},
                                 {"joinUrl", bookedLink},
                                 {"startTime", number("startTime")},
                                 {"duration", number("duration")},
                                 {"noLimit", number("noLimit")},
                                 {"realStartTime", 0},
                                 {"realEndTime", 0},
                                 {"currentTime", ZRMClock::serverNowMs()},
                                 {"creator", creator}});
               reply.body = R"({"responseHeader":{"status":200,"msg":"ok"}})";
               return reply;
             });
  // The settings a booking starts from, and the resolutions it may pick.
  app.handle("POST", "/edu_appserver/classroom/findUserSetting", [](const hxtest::RecordedRequest&) {
    qortest::AppReply reply;
    reply.body = json{{"responseHeader", {{"status", 200}, {"msg", "ok"}}},
                      {"response",
                       {{"setting",
                         {{"scene", "1"},
                          {"music", "1"},
                          {"screen", "0"},
                          {"resolutionType", "RESOLUTION_1080P"},
                          {"follow", 0},
                          {"noLimit", 0},
                          {"duration", 45 * 60 * 1000}}},
                        {"permission", {{"resolutionType", {"RESOLUTION_480P", "RESOLUTION_720P", "RESOLUTION_1080P"}}}}}}}
                     .dump();
    return reply;
  });
  app.handle("POST", "/edu_appserver/prearrange/list", [&bookedMu, &booked](const hxtest::RecordedRequest&) {
    std::lock_guard<std::mutex> g(bookedMu);
    qortest::AppReply reply;
    reply.body = json{{"responseHeader", {{"status", 200}, {"msg", "ok"}}}, {"response", {{"data", booked}}}}.dump();
    return reply;
  });
  // The public-address echo of the device information.
  app.handle("GET", "/ip", [](const hxtest::RecordedRequest&) {
    qortest::AppReply reply;
    reply.body = "127.0.0.1";
    reply.contentType = "text/plain";
    return reply;
  });
  // ---- Class orders: the server's side ----
  // Every custom signal the class script gives after an accepted operation
  // goes, as the server's, to each member in the call (the signal loop
  // below keeps that set). After the teacher's cup (event 5) the stand-in
  // orders on its own, as the server: a stage order naming the student as
  // speaker (event 6), then the student's microphone off and, 6 s later, on
  // (event 1). When the class is ended, every member still in the call gets
  // the end order (event 4, "reasonCode" 1).
  std::mutex ordersMu;
  std::set<int64_t> callMembers;  // ordersMu
  json ordersSent = json::array();  // ordersMu: {"event", "to", "by" (teacher/server), "atMs"}
  std::atomic<int64_t> cupAtMs{0};
  auto sendToCall = [&signalling, &ordersMu, &callMembers, &ordersSent](int event, const json& info, const char* by) {
    std::set<int64_t> to;
    {
      std::lock_guard<std::mutex> g(ordersMu);
      to = callMembers;
    }
    json sentTo = json::array();
    for (int64_t u : to)
      if (signalling.sendServerCustomSignal(static_cast<uint64_t>(u), kSession, {{"event", event}}, info))
        sentTo.push_back(u);
    const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::lock_guard<std::mutex> g(ordersMu);
    ordersSent.push_back({{"event", event}, {"info", info}, {"to", sentTo}, {"by", by}, {"atMs", at}});
    return at;
  };
  cls.onSignal([&sendToCall, &cupAtMs](const qortest::ClassScript::Signal& sig) {
    // The join approval's events (11, 13) the script sends itself.
    if (sig.event == 11 || sig.event == 13) return;
    const int64_t at = sendToCall(sig.event, sig.info, "teacher");
    if (sig.event == 5 && cupAtMs == 0) cupAtMs = at;
  });
  // ---- end of class orders ----

  // ---- Screen share: the server's side ----
  // The share-screen authority ("classroom/shareScreen", control 1 asks,
  // 0 gives back): one member holds it at a time; a request while another
  // holds it gets "success" false with the holder. The share participant
  // logs in to the library's API server as a special account, whose uid
  // (kShareUid, "809...") the login answers. The teacher's invitation of it
  // (a member operation) is forwarded to it as the server's invitation; its
  // accept puts it into the call, its end takes it out (the signal loop).
  constexpr int64_t kShareUid = 8090071;
  library.directUid = kShareUid;
  std::mutex shareMu;
  int64_t shareHolder = 0;                  // shareMu
  json shareRecord = {{"requests", json::array()}, {"invites", json::array()}, {"inCall", json::array()}};  // shareMu
  auto wallNowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  app.handle("POST", std::string(qortest::AppServer::kAppServer) + "classroom/shareScreen",
             [&shareMu, &shareHolder, &shareRecord, wallNowMs](const hxtest::RecordedRequest& req) {
               const json body = json::parse(req.body, nullptr, false);
               auto number = [&body](const char* k) {
                 return body.is_object() && body.contains(k) && body[k].is_number_integer() ? body[k].get<int64_t>()
                                                                                             : int64_t{-1};
               };
               const int64_t member = number("member"), control = number("control");
               qortest::AppReply reply;
               if (number("sessionId") != kSession || member <= 0 || (control != 0 && control != 1)) {
                 reply.body = R"({"responseHeader":{"status":400,"msg":"bad share request"}})";
                 return reply;
               }
               std::lock_guard<std::mutex> g(shareMu);
               bool success = true;
               if (control == 1) {
                 success = shareHolder == 0 || shareHolder == member;
                 if (success) shareHolder = member;
               } else if (shareHolder == member) {
                 shareHolder = 0;
               }
               shareRecord["requests"].push_back(
                   {{"member", member}, {"control", control}, {"success", success}, {"atMs", wallNowMs()}});
               reply.body = json{{"responseHeader", {{"status", 200}, {"msg", "ok"}}},
                                 {"response", {{"success", success}, {"uid", control == 1 ? shareHolder : member}}}}
                                .dump();
               return reply;
             });
  // ---- end of screen share ----

  // ---- Recording: the server's side ----
  // The class may be recorded by its teacher on its computer ("localRecord"
  // in the join replies); the record state reports ("classroom/record",
  // control 1 at the start, 0 at the stop) are kept, and the finished
  // recording is taken by the upload server (registration, 5 MiB pieces,
  // merge).
  cls.setLocalRecord(true);
  qortest::UploadServer uploads(app);
  std::mutex recordMu;
  json recordStates = json::array();  // recordMu
  app.handle("POST", std::string(qortest::AppServer::kAppServer) + "classroom/record",
             [&recordMu, &recordStates, wallNowMs](const hxtest::RecordedRequest& req) {
               const json body = json::parse(req.body, nullptr, false);
               qortest::AppReply reply;
               if (!body.is_object() || !body.contains("control") || !body["control"].is_number_integer() ||
                   body.value("sessionId", int64_t{-1}) != kSession) {
                 reply.body = R"({"responseHeader":{"status":400,"msg":"bad record state"}})";
                 return reply;
               }
               {
                 std::lock_guard<std::mutex> g(recordMu);
                 recordStates.push_back({{"member", std::atoll(req.header("uid").c_str())},
                                         {"control", body["control"].get<int64_t>()},
                                         {"atMs", wallNowMs()}});
               }
               reply.body = R"({"responseHeader":{"status":200,"msg":"ok"}})";
               return reply;
             });
  // ---- end of recording ----

  // Music mode: the clients' microphones are steady tones, which noise
  // suppression would take for noise.
  cls.setMusic(true);
  // Link logins: the account named by the link's userId, when it is one of
  // the class's members.
  app.handle("POST", qortest::AppServer::kAccountLogin, [](const hxtest::RecordedRequest& req) {
    const json body = json::parse(req.body, nullptr, false);
    const std::string params = body.is_object() ? body.value("params", std::string()) : std::string();
    qortest::AppReply reply;
    const std::string uid = queryValue(params, "userId");
    for (const Role& r : kRoles) {
      if (uid.empty() || std::to_string(r.uid) != uid) continue;
      qortest::AppServer::LoginAccount a;
      a.uid = r.uid;
      a.nickname = r.nickname;
      a.rid = std::to_string(4240 + r.role);
      reply.body = qortest::AppServer::loginReplyBody(a, true);
      return reply;
    }
    reply.body = R"({"responseHeader":{"status":401,"msg":"unknown account"}})";
    return reply;
  });

  // ---- Join approval step: the class needs the teacher's approval. A
  // student joining by the class number (after a mail login) is held until
  // the teacher decides; the server's events reach the members through the
  // signal relay. The teacher's joins and joins from a link are not held.
  cls.setAudit(true);
  cls.setSignalSender([&signalling](int64_t uid, const json& option, const json& info) {
    return signalling.sendServerCustomSignal(static_cast<uint64_t>(uid), kSession, option, info);
  });
  // A mail login gives the account of the mail typed: the teacher's, else
  // the student's.
  app.handle("POST", qortest::AppServer::kMailPasswordLogin, [](const hxtest::RecordedRequest& req) {
    const json body = json::parse(req.body, nullptr, false);
    const std::string mail = body.is_object() && body.contains("mail") && body["mail"].is_string()
                                 ? body["mail"].get<std::string>()
                                 : std::string();
    const Role& r = mail == kTeacherMail ? kRoles[0] : kRoles[1];
    qortest::AppServer::LoginAccount a;
    a.uid = r.uid;
    a.nickname = r.nickname;
    qortest::AppReply reply;
    reply.body = qortest::AppServer::loginReplyBody(a, false);
    return reply;
  });

  // What a client needs to find all of it.
  const std::string bundle = out + "/ca_bundle.pem";
  std::ofstream(bundle, std::ios::binary) << hxtest::readFile(qortest::AppServer::caFile());
  const json deploy = {{"appServer", {{"dev", app.base()}}},
                       {"caDigests", json::array({qortest::AppServer::caSha256()})},
                       {"hxAppId", {{"dev", hxtest::ApiServer::kAppId}}},
                       {"hxAppKey", {{"dev", hxtest::ApiServer::kAppKey}}},
                       {"hxApiServer", {{"dev", std::string(hxtest::HttpsServer::host()) + ":" +
                                                    std::to_string(library.api().port())}}},
                       {"loopbackRelays", true},
                       {"ipEchoServer", app.base()}};
  std::ofstream(out + "/deploy.json") << deploy.dump(2);
  {
    std::ofstream env(out + "/standin.env.part");
    env << "QORLEN_DEPLOY_FILE=" << out << "/deploy.json\n"
        << "QORLEN_CA_BUNDLE=" << bundle << "\n"
        << "SSL_CERT_FILE=" << bundle << "\n";
    for (const Role& r : kRoles) env << r.key << "_LINK=" << link(r) << "\n" << r.key << "_UID=" << r.uid << "\n";
    env << "STUDENT_MAIL=student@halvoran.test\nTEACHER_MAIL=" << kTeacherMail << "\nCLASS_NUMBER=" << kClassNum
        << "\n";
  }
  std::rename((out + "/standin.env.part").c_str(), (out + "/standin.env").c_str());
  std::printf("class stand-in: app server %s, library API %d, signal relay %s, media relay %s\n", app.base().c_str(),
              library.api().port(), signalling.address().c_str(), media.address().c_str());
  std::fflush(stdout);

  // The signalling server: accept each join of the session with the media
  // relay, and send everyone in the call the member list when it changes.
  std::set<int64_t> inCall, accepted;
  size_t seen = 0;
  // The server's own orders after the teacher's cup: {delay after the cup, event, info}.
  const int64_t studentUid = kRoles[1].uid;
  const struct {
    int64_t afterMs;
    int event;
    json info;
  } serverOrders[] = {
      {1000, 6, {{"eventTime", ZRMClock::serverNowMs() + 3600 * 1000}, {"speaker", studentUid},
                 {"members", {studentUid}}, {"stage", 1}}},
      {2000, 1, {{"changedMembers", {studentUid}}, {"banned", true}, {"opsAll", false}, {"allowSelfOpen", false}}},
      {8000, 1, {{"changedMembers", {studentUid}}, {"banned", false}, {"opsAll", false}, {"allowSelfOpen", true}}},
  };
  size_t serverOrdersSent = 0;
  // ---- Screen share: invitations still to forward.
  struct PendingInvite {
    int64_t to, by, askedAtMs;
  };
  std::vector<PendingInvite> pendingInvites;
  bool endOrderSent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  while (!g_stop && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // ---- Class orders: the server's own ----
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    while (cupAtMs != 0 && serverOrdersSent < std::size(serverOrders) &&
           nowMs >= cupAtMs + serverOrders[serverOrdersSent].afterMs) {
      const auto& o = serverOrders[serverOrdersSent++];
      sendToCall(o.event, o.info, "server");
      std::printf("class stand-in: server order %d sent\n", o.event);
    }
    if (!endOrderSent && cls.ended()) {
      endOrderSent = true;
      sendToCall(4, {{"reasonCode", 1}}, "server");
      std::printf("class stand-in: class ended, end order sent\n");
    }
    // ---- end of class orders ----
    const auto sigs = signalling.signals();
    bool changed = false;
    std::set<int64_t> left;
    for (; seen < sigs.size(); ++seen) {
      const auto& s = sigs[seen];
      if (!s.packet.is_object() || s.packet.value("s", int64_t{0}) != kSession) continue;
      const int code = s.packet.value("g", 0);
      const auto uid = static_cast<int64_t>(s.from);
      if (code == ZRMCallSignal::kInvite) {
        signalling.sendServerSignal(s.from, ZRMCallSignal::kAccept, kSession, json::object(),
                                    json{{"relays", json::array({media.address()})}});
        accepted.insert(uid);
        changed |= inCall.insert(uid).second;
        std::printf("class stand-in: join of %lld accepted\n", static_cast<long long>(uid));
        // Join approval step: the server's events reach a member once its
        // signalling is up; a teacher whose call join comes after the
        // student's application (held while the teacher's client was still
        // joining) hears it now (event 11).
        if (uid == kRoles[0].uid && cls.application(kRoles[1].uid) == 0) {
          cls.sendOrder(11,
                        {{"uid", kRoles[1].uid}, {"nickname", kRoles[1].nickname},
                         {"account", "student@halvoran.test"}, {"apply", 1}},
                        {kRoles[0].uid});
          std::printf("class stand-in: the waiting application told to the teacher\n");
        }
      } else if (code == ZRMCallSignal::kEnd && inCall.erase(uid)) {
        left.insert(uid);
        changed = true;
        std::printf("class stand-in: %lld left the call\n", static_cast<long long>(uid));
        // ---- Screen share: the participant's time in the call ends.
        if (uid == kShareUid) {
          std::lock_guard<std::mutex> g(shareMu);
          if (!shareRecord["inCall"].empty()) shareRecord["inCall"].back()["leftAtMs"] = wallNowMs();
        }
      } else if (code == ZRMCallSignal::kMemberOperation && inCall.count(uid) && s.packet.contains("i") &&
                 s.packet["i"].is_object() && s.packet["i"].value("op", std::string()) == "invite" &&
                 s.packet["i"].contains("members") && s.packet["i"]["members"].is_array()) {
        // ---- Screen share: a member invites others (the teacher its share
        // participant); the server forwards the invitation, naming who asked
        // (below, once the invited one's signalling is known to the relay).
        for (const json& m : s.packet["i"]["members"])
          if (m.is_number_integer()) pendingInvites.push_back({m.get<int64_t>(), uid, wallNowMs()});
      } else if (code == ZRMCallSignal::kAccept && uid == kShareUid && inCall.insert(uid).second) {
        // ---- Screen share: the participant accepted: in the call.
        changed = true;
        std::lock_guard<std::mutex> g(shareMu);
        shareRecord["inCall"].push_back({{"uid", uid}, {"joinedAtMs", wallNowMs()}});
        std::printf("class stand-in: the share participant %lld is in the call\n", static_cast<long long>(uid));
      }
    }
    // ---- Screen share: invitations forwarded (tried for 20 s each).
    for (auto it = pendingInvites.begin(); it != pendingInvites.end();) {
      const bool sent = signalling.sendServerSignal(
          static_cast<uint64_t>(it->to), ZRMCallSignal::kInvite, kSession, json{{"media", 1}, {"net", 100}},
          json{{"relays", json::array({media.address()})}, {"members", json::array({it->to})}, {"opsrc", it->by}});
      if (!sent && wallNowMs() - it->askedAtMs < 20000) {
        ++it;
        continue;
      }
      {
        std::lock_guard<std::mutex> g(shareMu);
        shareRecord["invites"].push_back(
            {{"by", it->by}, {"to", it->to}, {"forwarded", sent}, {"askedAtMs", it->askedAtMs}, {"atMs", wallNowMs()}});
      }
      std::printf("class stand-in: invitation of %lld by %lld %s\n", static_cast<long long>(it->to),
                  static_cast<long long>(it->by), sent ? "forwarded" : "NOT forwarded (unknown to the relay)");
      it = pendingInvites.erase(it);
    }
    if (changed) {
      {
        std::lock_guard<std::mutex> g(ordersMu);
        callMembers = inCall;
      }
      json states = json::object();
      int i = 0;
      for (int64_t u : inCall) states[std::to_string(u)] = {{"state", 4}, {"i", i++}};
      for (int64_t u : left) states[std::to_string(u)] = {{"state", 0}, {"i", i++}};
      const json members = {{"lastChangeTime", ZRMClock::serverNowMs()}, {"states", states}};
      for (int64_t u : inCall)
        signalling.sendServerSignal(static_cast<uint64_t>(u), ZRMCallSignal::kMemberState, kSession, json::object(),
                                    members);
    }
    std::fflush(stdout);
  }

  // What the media relay carried, per sender and kind.
  std::map<int64_t, std::map<std::string, int64_t>> counts;
  for (const auto& d : media.relay().received()) {
    if (!d.message) continue;
    ++counts[static_cast<int64_t>(d.message->from)][kindOf(d.message->type)];
  }
  json report = {{"session", kSession}, {"accepted", json::array()}, {"fromMember", json::object()},
                 {"ended", cls.ended()}, {"profiles", profiles}};
  for (int64_t u : accepted) report["accepted"].push_back(u);
  {
    std::lock_guard<std::mutex> g(ordersMu);
    report["orders"] = ordersSent;
  }
  report["upgradeChecks"] = upgradeChecks.load();
  // Each client's loads of the chat page.
  report["chatPageLoads"] = 0;
  for (const auto& r : app.requests())
    if (r.method == "GET" && (r.path == "/edu_h5/" || r.path == "/edu_h5/index.html"))
      report["chatPageLoads"] = report["chatPageLoads"].get<int>() + 1;
  report["auditOn"] = cls.audit();
  {
    std::lock_guard<std::mutex> g(bookedMu);
    report["booked"] = booked;
  }
  {
    std::lock_guard<std::mutex> g(monitorMu);
    report["monitorPictures"] = monitorPictures;
  }
  for (const auto& [uid, kinds] : counts) report["fromMember"][std::to_string(uid)] = kinds;
  // What the relays refused: datagrams not from the endpoint their sender
  // uid registered from (the relays alone know who registered where).
  report["refusedByRelays"] = {{"signal", signalling.refused()}, {"media", media.relay().stats().refused}};
  {
    std::lock_guard<std::mutex> g(shareMu);
    report["share"] = shareRecord;
    report["share"]["participantUid"] = kShareUid;
  }
  {
    // Each upload as the server merged it, against the file the client
    // kept (still on this computer).
    std::lock_guard<std::mutex> g(recordMu);
    json tasks = json::array();
    for (const auto& t : uploads.tasks()) {
      const std::string fileSha = qortest::UploadServer::fileSha256Hex(t.path);
      tasks.push_back({{"id", t.id}, {"path", t.path}, {"totalSize", t.totalSize}, {"pieces", t.piecesReceived},
                       {"merged", t.merged}, {"mergedSha256", t.mergedSha256}, {"fileSha256", fileSha},
                       {"sameAsFile", t.merged && !fileSha.empty() && t.mergedSha256 == fileSha}});
    }
    report["recording"] = {{"states", recordStates}, {"uploads", tasks}};
  }
  std::ofstream(out + "/relay.json.part") << report.dump(2);
  std::rename((out + "/relay.json.part").c_str(), (out + "/relay.json").c_str());
  std::printf("class stand-in: stopped\n");
  return 0;
}
