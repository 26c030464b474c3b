#pragma once
// The web tools' view model with everything it reads of the client set by
// the test: current role and paint authority, members, recover lists, and
// what it asks of the client (stage requests, logout, kick-out, courseware
// reports) recorded. Frames it sends land in a recording call manager.
#include <QCoreApplication>
#include <QSignalSpy>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "support/call_manager_fake.h"

namespace gadgettest {

using FrameSink = hxtest::FrameRecordingCallManager;

struct Kick {
  QString param, ip, device;
  qint64 time;
};

class Rig {
 public:
  static constexpr qint64 kTeacher = 1201;
  static constexpr qint64 kAssistant = 1209;
  static constexpr qint64 kStudent = 1202;
  static constexpr qint64 kPainter = 1203;  // a student holding paint authority

  explicit Rig(int role = 1) : role(role) {
    using Vm = WebNativeProtocolViewModel;
    Vm::resetCloudDiskOpenTime();
    Vm::Services s;
    s.currentRole = [this] { return this->role; };
    s.currentPaintAuth = [this] { return paint; };
    s.memberRole = [](qint64 uid) {
      if (uid == kTeacher) return 1;
      if (uid == kAssistant) return 3;
      if (uid == kStudent || uid == kPainter) return 2;
      return -1;
    };
    s.memberPaintAuth = [](qint64 uid) { return uid == kPainter; };
    s.token = [this] { return token; };
    s.lessonId = [] { return QStringLiteral("L9"); };
    s.schoolId = [] { return QStringLiteral("S3"); };
    s.chatGroupId = [] { return QStringLiteral("G7"); };
    s.serverBase = [this] { return serverBase; };
    s.languageType = [this] { return language; };
    s.currentOS = [this] { return os; };
    s.appDir = [this] { return appDir; };
    s.recoverCount = [this](int type) { return recover.count(type) ? static_cast<int>(recover[type].size()) : 0; };
    s.takeRecoverWid = [this](int type) -> qint64 {
      if (!recover.count(type) || recover[type].empty()) return 0;
      const qint64 w = recover[type].back();
      recover[type].pop_back();
      return w;
    };
    s.requestStuUpDown = [this](const QString& uid, bool on) { stage.push_back({uid, on}); };
    s.sdkLogout = [this] { ++logouts; };
    s.kickOut = [this](const QString& p, const QString& ip, const QString& d, qint64 t) { kicks.push_back({p, ip, d, t}); };
    s.reportCoursewareEvent = [this](bool open, const QString& id, quint64) { reports.push_back({open, id}); };
    s.dataPath = [this] { return dataPath; };
    s.registry = [this] { return registry; };
    vm.setServices(std::move(s));

    QLWebNativeProtocol::setCallManagerSource([cm = sink] { return cm; });
    QLWebNativeContext ctx;
    ctx.sessionId = 77;
    ctx.lessonId = "L9";
    ctx.role = role;
    ctx.uid = 1201;
    ctx.nickname = "Ann";
    ctx.languageType = 0;
    ctx.net = "http://127.0.0.1:8000";
    QLWebNativeProtocol::setContextSource([ctx](QLWebNativeContext& out) {
      out = ctx;
      return true;
    });
  }
  ~Rig() {
    QLWebNativeProtocol::setContextSource(nullptr);
    QLWebNativeProtocol::setCallManagerSource(nullptr);
  }

  int role;
  bool paint = false;
  int language = 0;
  int os = 3;
  QString token = QStringLiteral("tok+/=1");
  QString dataPath;
  QString appDir = QStringLiteral("/opt/qorlen");
  QString serverBase = QStringLiteral("http://127.0.0.1:8000");
  std::map<int, std::vector<qint64>> recover;
  std::vector<std::pair<QString, bool>> stage;
  int logouts = 0;
  std::vector<Kick> kicks;
  std::vector<std::pair<bool, QString>> reports;
  std::shared_ptr<QLWebNativeCallerManager> registry = std::make_shared<QLWebNativeCallerManager>();
  std::shared_ptr<FrameSink> sink = std::make_shared<FrameSink>();
  WebNativeProtocolViewModel vm;
};

// Every signal of the view model, recorded in order as "name(args)".
class SignalLog : public QObject {
 public:
  explicit SignalLog(WebNativeProtocolViewModel& vm) {
    using Vm = WebNativeProtocolViewModel;
    auto put = [this](QString s) { lines.push_back(std::move(s)); };
    connect(&vm, &Vm::openCountdownListener, this, [put](int r) { put(QString("openCountdownListener(%1)").arg(r)); });
    connect(&vm, &Vm::openResponderListener, this, [put](int r) { put(QString("openResponderListener(%1)").arg(r)); });
    connect(&vm, &Vm::openMultiplechoiceListener, this,
            [put](int r) { put(QString("openMultiplechoiceListener(%1)").arg(r)); });
    connect(&vm, &Vm::openStudentClassroomtest, this, [put] { put("openStudentClassroomtest()"); });
    connect(&vm, &Vm::closeTeacherClassroomtest, this, [put] { put("closeTeacherClassroomtest()"); });
    connect(&vm, &Vm::closeGadgetWindow, this,
            [put](int t, qulonglong w) { put(QString("closeGadgetWindow(%1,%2)").arg(t).arg(w)); });
    connect(&vm, &Vm::recvDataAndSyncToJs, this,
            [put](int n, const QString&) { put(QString("recvDataAndSyncToJs(%1)").arg(n)); });
    connect(&vm, &Vm::resizeGadgetWindow, this,
            [put](int t, qulonglong w, double x, double y, double ww, double h, bool sub) {
              put(QString("resizeGadgetWindow(%1,%2,%3,%4,%5,%6,%7)").arg(t).arg(w).arg(x).arg(y).arg(ww).arg(h).arg(sub));
            });
    connect(&vm, &Vm::cloudDiskSourceListOpened, this, [put](const QVariant&, bool s, qlonglong w) {
      put(QString("cloudDiskSourceListOpened(%1,%2)").arg(s).arg(w));
    });
    connect(&vm, &Vm::openOuterCloudDiskSourceList, this, [put](const QVariant&) { put("openOuterCloudDiskSourceList()"); });
    connect(&vm, &Vm::cloudstorageWinShowBeSynced, this, [put](qlonglong w) { put(QString("show(%1)").arg(w)); });
    connect(&vm, &Vm::cloudstorageWinHideBeSynced, this, [put](qlonglong w) { put(QString("hide(%1)").arg(w)); });
    connect(&vm, &Vm::cloudstorageWinCloseBeSynced, this, [put](qlonglong w) { put(QString("close(%1)").arg(w)); });
    connect(&vm, &Vm::cloudstorageWinPageBeSynced, this,
            [put](qlonglong w, int p) { put(QString("page(%1,%2)").arg(w).arg(p)); });
    connect(&vm, &Vm::cloudstorageWinScaleBeSynced, this,
            [put](qlonglong w, double r, double x, double y, double ww, double h) {
              put(QString("scale(%1,%2,%3,%4,%5,%6)").arg(w).arg(r).arg(x).arg(y).arg(ww).arg(h));
            });
    connect(&vm, &Vm::cloudstorageWinMoveBeSynced, this, [put](qlonglong w, double x, double y, double ww, double h) {
      put(QString("move(%1,%2,%3,%4,%5)").arg(w).arg(x).arg(y).arg(ww).arg(h));
    });
    connect(&vm, &Vm::mediaPlayerOperationSyncRecved, this, [put](qlonglong w, const QString& t, qlonglong p) {
      put(QString("media(%1,%2,%3)").arg(w).arg(t).arg(p));
    });
    connect(&vm, &Vm::qrcodeAvatarUploaded, this, [put](const QString& u) { put("avatar(" + u + ")"); });
    connect(&vm, &Vm::transmitJSData, this, [put](const QString&) { put("transmitJSData"); });
    connect(&vm, &Vm::transmitSyncData, this, [put](const QString&) { put("transmitSyncData"); });
  }
  QString joined() const { return lines.join(' '); }
  void clear() { lines.clear(); }
  QStringList lines;
};

// The start message a tool page's address carries in its "q" parameter
// (null when it has none or it does not parse).
inline nlohmann::json startQuery(const WebNativeProtocolViewModel& vm, const QString& url) {
  const int at = url.indexOf(QStringLiteral("&q="));
  if (at < 0) return nlohmann::json();
  QString q = url.mid(at + 3);
  const int end = q.indexOf('&');
  if (end >= 0) q = q.left(end);
  return nlohmann::json::parse(vm.decodeString(q).toStdString(), nullptr, false);
}

}  // namespace gadgettest
