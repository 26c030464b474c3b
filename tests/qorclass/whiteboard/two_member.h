// Two members' boards in two processes: one member program
// (qorlen_wb_member) per member, driven through its stdin and stdout, and
// the class server's part the caller plays on its loopback servers (accept
// both joins, send the member list). Shared by the two-process canvas test
// and the two-process board benchmark.
#pragma once

// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
// clang-format on

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/https_fixture.h"

namespace wbtwo {

constexpr int kReplyMs = 120000;

inline std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The UID:EID words of a reply.
inline std::string elements(const std::string& line) {
  std::string out;
  for (const auto& w : words(line))
    if (w.find(':') != std::string::npos) out += " " + w;
  return out;
}

inline size_t count(const std::string& elementWords) { return words(elementWords).size(); }

// The member program's server arguments for the call's login server.
inline QStringList serverArguments(hxtest::FacadeCall& call) {
  return QStringList{QString::fromStdString(call.server().options().env), QString::number(call.server().api().port()),
                     QString::fromStdString(hxtest::trustTestCa())};
}

// The board the member shows: width x height window pixels, pages pages of
// the window's aspect.
struct Board {
  int width = 600;
  int height = 600;
  int pages = 3;
};

// One member's program, driven through its stdin and stdout; its log (the
// library's, on stderr) goes to <out>/<name>.log.
class Member {
 public:
  Member(const QString& program, const QString& name, int64_t uid, int64_t peer, int role, int64_t session,
         const QStringList& server, const QString& out, int x, const Board& board = {}) {
    proc_.setProgram(program);
    proc_.setArguments(
        QStringList{QString::number(uid), QString::number(peer), QString::number(role), QString::number(session)} +
        server +
        QStringList{out, QString::number(x), QString::number(board.width), QString::number(board.height),
                    QString::number(board.pages)});
    proc_.setStandardErrorFile(out + "/" + name + ".log");
    proc_.start();
  }
  ~Member() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(10000);
    }
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  // The next reply line; "" when none came in time or the program ended.
  std::string next(int ms = kReplyMs) {
    QDeadlineTimer deadline(ms);
    while (!proc_.canReadLine()) {
      if (deadline.hasExpired() || (proc_.state() == QProcess::NotRunning && !proc_.bytesAvailable())) return {};
      proc_.waitForReadyRead(50);
    }
    return proc_.readLine().trimmed().toStdString();
  }
  std::string ask(const std::string& line) {
    proc_.write((line + "\n").c_str());
    proc_.waitForBytesWritten(5000);
    return next();
  }
  // Ends the program: its exit code, or -1 when it had to be killed.
  int quit() {
    proc_.write("quit\n");
    proc_.closeWriteChannel();
    if (!proc_.waitForFinished(60000)) return -1;
    return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
  }

 private:
  QProcess proc_;
};

// As the class server: accepts both members' joins with the media relay,
// then, once both are in the call, sends them the member list; returns once
// both boards are shown. Empty on success, else what went wrong.
inline std::string joinBoth(hxtest::FacadeCall& call, int64_t session, int64_t uidA, Member& a, int64_t uidB,
                            Member& b) {
  std::string error;
  if (!call.acceptRemoteJoins(session, {uidA, uidB}, error, kReplyMs))
    return error + "; first: " + a.next(1000) + "; second: " + b.next(1000);
  std::string line = a.next();
  if (line != "ok incall") return "first member: " + line;
  line = b.next();
  if (line != "ok incall") return "second member: " + line;
  call.sendMemberList(session, {uidA, uidB});
  line = a.next();
  if (line != "ok ready") return "first member: " + line;
  line = b.next();
  if (line != "ok ready") return "second member: " + line;
  return {};
}

}  // namespace wbtwo
