#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QRegularExpression>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <atomic>
#include <limits>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/utils/QLFileDownload.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/viewmodels/WebNativeCallerViewModel.h"

using json = nlohmann::json;

namespace {

// One value for the whole process: two tool windows cannot open courseware
// in the same instant.
std::atomic<quint64> gLastCloudDiskOpenTime{0};

constexpr int kToolWid[] = {8888, 8889, 8890, 8891, 8892, 8893, 8893};
const char* const kToolCommand[] = {"qr", "cd", "rp", "mq", "ct", "cs", "cs"};

std::string utf8(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Tool type of the countdown, responder, multiple choice and class test
// commands; 0 for every other one.
int toolTypeOf(const std::string& c) {
  if (c == "cd") return 1;
  if (c == "rp") return 2;
  if (c == "mq") return 3;
  if (c == "ct") return 4;
  return 0;
}

bool has(const json& j, const char* key) { return j.is_object() && j.contains(key); }

bool hasValue(const json& j, const char* key) { return has(j, key) && !j.at(key).is_null(); }

// The address as the log shows it: the token's value hidden.
QString maskToken(QString url) {
  static const QRegularExpression re(QStringLiteral("([?&]token=)[^&#]*"));
  return url.replace(re, QStringLiteral("\\1***"));
}

}  // namespace

WebNativeProtocolViewModel::WebNativeProtocolViewModel(QObject* parent) : viewModel(parent) {
  connect(this, &WebNativeProtocolViewModel::closeTeacherAllTool, this, &WebNativeProtocolViewModel::closeTeacherTools);
}

WebNativeProtocolViewModel::~WebNativeProtocolViewModel() {
  auto reg = registry();
  if (studentToolCaller_) {
    if (reg) reg->removeCaller(studentToolCaller_);
    studentToolCaller_->detach();
  }
  if (teacherToolCaller_) {
    if (reg) reg->removeCaller(teacherToolCaller_);
    teacherToolCaller_->detach();
  }
  delete qrcodeFileDownload_;
  for (auto* d : sourceFileDownloads_) delete d;
}

// ---- Seams

int WebNativeProtocolViewModel::role() const { return services_.currentRole ? services_.currentRole() : -1; }

bool WebNativeProtocolViewModel::paintAuth() const {
  return services_.currentPaintAuth ? services_.currentPaintAuth() : false;
}

bool WebNativeProtocolViewModel::senderMayDrive(qint64 senderUid) const {
  const int r = services_.memberRole ? services_.memberRole(senderUid) : -1;
  if (r == 1 || r == 3) return true;
  return services_.memberPaintAuth ? services_.memberPaintAuth(senderUid) : false;
}

QString WebNativeProtocolViewModel::resourceDir() const {
  const QString dir = services_.appDir ? services_.appDir() : QCoreApplication::applicationDirPath();
  int os = QLEnum::currentOS();
  if (services_.currentOS) os = services_.currentOS();
  // Windows and the Linux build keep the pages beside the program.
  if (os == QLEnum::OSWin || os == QLEnum::OSLinux) return dir + QStringLiteral("/resources");
  return dir + QStringLiteral("/../Resources");
}

QString WebNativeProtocolViewModel::languageSuffix() const {
  const int lang = services_.languageType ? services_.languageType() : -1;
  return lang == 0 ? QStringLiteral("&language=zh") : QStringLiteral("&language=en");
}

QString WebNativeProtocolViewModel::serverBase() const {
  return services_.serverBase ? services_.serverBase() : QString();
}

QString WebNativeProtocolViewModel::downloadDir() const {
  return (services_.dataPath ? services_.dataPath() : QString()) + QStringLiteral("/downloads");
}

std::shared_ptr<QLWebNativeCallerManager> WebNativeProtocolViewModel::registry() const {
  return services_.registry ? services_.registry() : QLWebNativeCallerManager::instance();
}

QString WebNativeProtocolViewModel::pack(const std::string& payload, const QMap<QString, QString>& extra) const {
  return qstr(QLWebNativeProtocol::packProtocol(qstr(payload), false, extra));
}

// ---- Texts, ids and addresses

QString WebNativeProtocolViewModel::send2JsScript(const QString& originData) {
  // A JSON string literal is a JavaScript one once the two line separators
  // are escaped; "</" is broken up so the text cannot end a script element.
  std::string literal = json(utf8(originData)).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(literal.size() + 16);
  for (size_t i = 0; i < literal.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(literal[i]);
    if (ch == 0xE2 && i + 2 < literal.size() && static_cast<unsigned char>(literal[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(literal[i + 2]) == 0xA8 || static_cast<unsigned char>(literal[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(literal[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (ch == '<' && i + 1 < literal.size() && literal[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return QStringLiteral("window.HXBridge.send2Js(") + qstr(out) + QStringLiteral(")");
}

bool WebNativeProtocolViewModel::toolBitSet(int nType, int toolType) {
  if (nType == -1) return true;
  if (toolType < 0 || toolType > 30) return false;
  return (nType & (1 << toolType)) != 0;
}

QString WebNativeProtocolViewModel::encodeString(const QString& originData) const {
  return QString::fromLatin1(originData.toUtf8().toPercentEncoding());
}

QString WebNativeProtocolViewModel::decodeString(const QString& originData) const {
  // With the length: Qt 5's fromUtf8(QByteArray) stops at the first NUL.
  const QByteArray bytes = QByteArray::fromPercentEncoding(originData.toUtf8());
  return QString::fromUtf8(bytes.constData(), bytes.size());
}

QString WebNativeProtocolViewModel::getToken() const { return services_.token ? services_.token() : QString(); }

QString WebNativeProtocolViewModel::getLessonID() const {
  return services_.lessonId ? services_.lessonId() : QString();
}

int WebNativeProtocolViewModel::getToolWndId(int toolType) const {
  return toolType >= 1 && toolType <= 5 ? kToolWid[toolType] : 0;
}

QString WebNativeProtocolViewModel::getToolTitleName(int toolType) const {
  switch (toolType) {
    case 1: return tr("计时器");
    case 2: return tr("抢答器");
    case 3: return tr("多选题");
    case 4: return tr("随堂测");
    case 5: return tr("云盘");
    default: return QString();
  }
}

void WebNativeProtocolViewModel::logAddress(const char* func, const char* side, int toolType, const QString& url) const {
  LOGFMTI("[%s][%s] open tool:%d(0-QRCode，1-Countdown，2-Responder，3-Multiplechoice，4-Classroomtest，5-Cloudstorage, "
          "6-cloudstorageouter, 7-Playvideo), url:%s",
          func, side, toolType, maskToken(url).toUtf8().constData());
}

QString WebNativeProtocolViewModel::getGadgetCallerUrl(int toolType) {
  if (role() != 1 && role() != 3 && static_cast<unsigned>(toolType) <= 4u) return QString();
  auto tail = [this, toolType] {
    return QStringLiteral("?token=") + encodeString(getToken()) + QStringLiteral("&q=") +
           encodeString(packGadgetStartJsonToJSCaller(toolType));
  };
  auto routeTail = [this, toolType] {
    return encodeString(getToken()) + QStringLiteral("&q=") + encodeString(packGadgetStartJsonToJSCaller(toolType));
  };
  QString url;
  QString dir = resourceDir();
  while (dir.startsWith('/')) dir.remove(0, 1);
  switch (toolType) {
    case 1: url = QStringLiteral("file:///") + dir + QStringLiteral("/html/CountDown.html") + tail(); break;
    case 2: url = QStringLiteral("file:///") + dir + QStringLiteral("/html/Responder.html") + tail(); break;
    case 3: url = QStringLiteral("file:///") + dir + QStringLiteral("/html/MultipleChoice.html") + tail(); break;
    case 4: url = serverBase() + QStringLiteral("/edu_h5/#/classroomtest?token=") + routeTail(); break;
    case 5: url = serverBase() + QStringLiteral("/edu_h5/#/cloudstorage?token=") + routeTail() + languageSuffix(); break;
    case 6:
      url = serverBase() + QStringLiteral("/edu_h5/#/cloudstorageouter?token=") + routeTail() + languageSuffix();
      break;
    case 7: url = playbackUrl_; break;
    default: break;
  }
  logAddress("WebNativeProtocolViewModel::getGadgetCallerUrl", "teacher", toolType, url);
  return url;
}

QString WebNativeProtocolViewModel::getGadgetListenerUrl(int toolType) {
  auto tail = [this, toolType] {
    return encodeString(getToken()) + QStringLiteral("&q=") + encodeString(packGadgetStartJsonToJSListener(toolType));
  };
  QString url;
  QString dir = resourceDir();
  while (dir.startsWith('/')) dir.remove(0, 1);
  const QString local = QStringLiteral("file:///") + dir;
  switch (toolType) {
    case 1: url = local + QStringLiteral("/html/CountDown.html?token=") + tail(); break;
    case 2: url = local + QStringLiteral("/html/Responder.html?token=") + tail(); break;
    case 3: url = local + QStringLiteral("/html/MultipleChoice.html?token=") + tail(); break;
    case 4: url = serverBase() + QStringLiteral("/edu_h5/#/qrcode?token=") + tail(); break;
    case 5: url = serverBase() + QStringLiteral("/edu_h5/#/cloudstorage?token=") + tail(); break;
    case 6: url = serverBase() + QStringLiteral("/edu_h5/#/cloudstorageouter?token=") + tail(); break;
    case 7: url = playbackUrl_; break;
    default: break;
  }
  logAddress("WebNativeProtocolViewModel::getGadgetListenerUrl", "student", toolType, url);
  return url;
}

QString WebNativeProtocolViewModel::openAllUserTool(int toolType) {
  if (toolType != 8) return QString();
  const QString url = serverBase() + QStringLiteral("/edu_h5/#/group?token=") + encodeString(getToken()) +
                      QStringLiteral(" &q=") + encodeString(packGadgetStartJsonToJSCaller(8)) + languageSuffix();
  LOGFMTI("[%s][teacher] open chatWindow:url:%s", "WebNativeProtocolViewModel::openAllUserTool",
          maskToken(url).toUtf8().constData());
  return url;
}

// ---- Start, listener and recover messages

QString WebNativeProtocolViewModel::packGadgetStartJsonToJSCaller(int toolType) {
  if (services_.recoverCount && services_.recoverCount(toolType) != 0) return packGadgetRecoverJsonToJS(toolType);
  json m = json::object();
  QMap<QString, QString> extra;
  if (toolType >= 0 && toolType <= 6) {
    m["c"] = kToolCommand[toolType];
    m["wid"] = static_cast<uint64_t>(kToolWid[toolType]);
    if (toolType >= 1 && toolType <= 3) m["a"] = "in";
    else if (toolType >= 4) m["a"] = "st";
  } else if (toolType == 8) {
    m["c"] = "im";
    m["wid"] = static_cast<uint64_t>(kGroupChatWid);
    m["schoolid"] = utf8(services_.schoolId ? services_.schoolId() : QString());
    extra.insert(QStringLiteral("chatGroupId"), services_.chatGroupId ? services_.chatGroupId() : QString());
  }
  const QString packed = pack(m.dump(), extra);
  recvDataMap_[toolType] = packed;
  LOGFMTD("[%s] timer json:%s", "WebNativeProtocolViewModel::packGadgetStartJsonToJSCaller", packed.toUtf8().constData());
  return packed;
}

QString WebNativeProtocolViewModel::packGadgetStartJsonToJSListener(int toolType) {
  if (services_.recoverCount && services_.recoverCount(toolType) != 0) return packGadgetRecoverJsonToJS(toolType);
  return qstr(QLWebNativeProtocol::packProtocol(recvDataMap_[toolType], false, {}));
}

QString WebNativeProtocolViewModel::packGadgetRecoverJsonToJS(int toolType) {
  const char* name = "WebNativeProtocolViewModel::packGadgetRecoverJsonToJS";
  const qint64 wid =
      services_.recoverCount && services_.recoverCount(toolType) != 0 && services_.takeRecoverWid
          ? services_.takeRecoverWid(toolType)
          : 0;
  if (wid == 0) {
    LOGFMTD("[%s] recover json:%s", name, "");
    return QString();
  }
  json m = {{"a", "sr"}, {"wid", static_cast<uint64_t>(wid)}, {"b", 0}};
  if (toolType >= 1 && toolType <= 4) m["c"] = kToolCommand[toolType];
  const QString packed = pack(m.dump());
  recvDataMap_[toolType] = packed;
  LOGFMTD("[%s] recover json:%s", name, packed.toUtf8().constData());
  return packed;
}

void WebNativeProtocolViewModel::handleGetFirstSyncData(QString uid) {
  const json m = {{"a", "sy"}, {"c", "cd"}, {"wid", 8889}, {"uid", utf8(uid)}};
  emit recvDataAndSyncToJs(1 << 1, pack(m.dump()));
}

// ---- Tool receivers

void WebNativeProtocolViewModel::starStudentToolCaller() {
  if (role() != 2) return;
  auto reg = registry();
  if (!studentToolCaller_) studentToolCaller_ = std::make_shared<QLStudentToolCaller>(this);
  // A repeated start must not make every message arrive twice.
  if (reg) {
    reg->removeCaller(studentToolCaller_);
    reg->addCaller(studentToolCaller_);
  }
}

void WebNativeProtocolViewModel::closeStudentToolCaller() {
  if (role() != 2 || !studentToolCaller_) return;
  if (auto reg = registry()) reg->removeCaller(studentToolCaller_);
  studentToolCaller_.reset();
}

void WebNativeProtocolViewModel::starTeacherToolCaller() {
  if (role() != 1 && role() != 3) return;
  auto reg = registry();
  if (!teacherToolCaller_) teacherToolCaller_ = std::make_shared<QLTeacherToolCaller>(this);
  if (reg) {
    reg->removeCaller(teacherToolCaller_);
    reg->addCaller(teacherToolCaller_);
  }
}

void WebNativeProtocolViewModel::closeTeacherToolCaller() {
  if ((role() != 1 && role() != 3) || !teacherToolCaller_) return;
  if (auto reg = registry()) reg->removeCaller(teacherToolCaller_);
  if (teacherToolCaller_.use_count() == 1) teacherToolCaller_.reset();
}

void WebNativeProtocolViewModel::handleAssistantSetted() {
  // The close operations test the role, which has already changed: a
  // receiver the new role does not take is dropped here, whatever the role.
  auto reg = registry();
  if (studentToolCaller_ && role() != 2) {
    if (reg) reg->removeCaller(studentToolCaller_);
    studentToolCaller_.reset();
  }
  if (teacherToolCaller_ && role() != 1 && role() != 3) {
    if (reg) reg->removeCaller(teacherToolCaller_);
    teacherToolCaller_.reset();
  }
  closeStudentToolCaller();
  closeTeacherToolCaller();
  starTeacherToolCaller();
  starStudentToolCaller();
}

void WebNativeProtocolViewModel::initConnections() {
  initConnections(services_.classController ? services_.classController() : nullptr,
                  services_.classViewModel ? services_.classViewModel() : nullptr);
}

void WebNativeProtocolViewModel::initConnections(QObject* ctl, QObject* cvm) {
  auto link = [this](QObject* from, const char* signal, const char* slot) {
    if (!from) return;
    const QByteArray sig = QMetaObject::normalizedSignature(signal + 1);
    if (from->metaObject()->indexOfSignal(sig.constData()) < 0) return;
    connect(from, signal, this, slot, Qt::UniqueConnection);
  };
  link(ctl, SIGNAL(courseMemberJoined(QLUserDataItem*)), SLOT(handleMemberDataChanged(QLUserDataItem*)));
  link(ctl, SIGNAL(memberDataChanged(QLUserDataItem*)), SLOT(handleMemberDataChanged(QLUserDataItem*)));
  link(ctl, SIGNAL(courseMemberWillLeaved(QLUserDataItem*)), SLOT(handleMemberWillLeave(QLUserDataItem*)));
  link(ctl, SIGNAL(stageMembersRefreshed(QStringList, QLEnum::StageRefreshStrategy)),
       SLOT(handleMemberStageChanged(QStringList, QLEnum::StageRefreshStrategy)));
  link(cvm, SIGNAL(getFirstSyncData(QString)), SLOT(handleGetFirstSyncData(QString)));
}

// ---- Member notices

void WebNativeProtocolViewModel::handleMemberDataChanged(QLUserDataItem* userItem) {
  if (!userItem) return;
  const json m = {{"c", "cm"}, {"a", "sj"}, {"wid", 0}, {"b", 0},
                  {"p", {{"nn", utf8(userItem->name())}, {"uid", utf8(userItem->uid())}, {"r", userItem->userRole()}}}};
  emit recvDataAndSyncToJs(-1, pack(m.dump()));
}

void WebNativeProtocolViewModel::handleMemberWillLeave(QLUserDataItem* userItem) {
  if (!userItem) return;
  const json m = {{"c", "cm"}, {"a", "le"}, {"wid", 0}, {"b", 0}, {"p", {{"uids", json::array({utf8(userItem->uid())})}}}};
  emit recvDataAndSyncToJs(-1, pack(m.dump()));
}

void WebNativeProtocolViewModel::handleMemberStageChanged(QStringList uids, QLEnum::StageRefreshStrategy) {
  json list = json::array();
  for (const QString& u : uids) list.push_back(utf8(u));
  const json m = {{"c", "cm"}, {"a", "os"}, {"wid", 0}, {"p", {{"uids", list}}}};
  emit recvDataAndSyncToJs(-1, pack(m.dump()));
}

// ---- Messages of the tool pages

void WebNativeProtocolViewModel::closeGadgetFromJs(int type, qulonglong wid, const json& p) {
  if (!has(p, "self")) return;
  const json& self = p.at("self");
  const qint64 v = self.is_boolean() ? (self.get<bool>() ? 1 : 0)
                                      : qljson::requireNumber<qint64>(self, "WebNativeProtocolViewModel::closeGadgetFromJs", "self");
  if (v == 0) return;
  recvDataMap_.remove(type);
  emit closeGadgetWindow(type, wid);
}

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b) {
  if (!a.isValid() || !b.isValid() || a.host().isEmpty()) return false;
  const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(defaultPort) == b.port(defaultPort);
}

}  // namespace

bool WebNativeProtocolViewModel::pageAllowed(const QUrl& url) const {
  if (!url.isValid()) return false;
  if (url.isLocalFile()) {
    // The path cleaned first: "../" must not leave the tool pages' folder.
    const QString root = QDir::cleanPath(resourceDir() + QStringLiteral("/html")) + QLatin1Char('/');
    const QString path = QDir::cleanPath(url.toLocalFile());
    return path.startsWith(root);
  }
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
  const QString base = serverBase();
  if (!base.isEmpty() && sameOrigin(url, QUrl(base))) return true;
  return !playbackUrl_.isEmpty() && sameOrigin(url, QUrl(playbackUrl_));
}

void WebNativeProtocolViewModel::recvPageDataAndSendOut(const QUrl& pageUrl, const QString& json,
                                                         bool isOuterCloudDisk) {
  if (!pageAllowed(pageUrl)) {
    // The origin only: a page's address may carry the login token.
    static std::atomic<unsigned> dropped{0};
    const unsigned n = dropped.fetch_add(1);
    if (n % 64 == 0) {
      LOGFMTW("[%s] message of a page not allowed to reach the client dropped (1/64): %s://%s",
              "WebNativeProtocolViewModel::recvPageDataAndSendOut", pageUrl.scheme().toUtf8().constData(),
              pageUrl.host().toUtf8().constData());
    }
    return;
  }
  recvJsDataAndSendOut(json, isOuterCloudDisk);
}

void WebNativeProtocolViewModel::recvJsDataAndSendOut(const QString& jsonText, bool isOuterCloudDisk) {
  const char* name = "WebNativeProtocolViewModel::recvJsDataAndSendOut";
  const std::string text = utf8(jsonText);
  LOGFMTD("[%s] js json:%s", name, text.c_str());
  try {
    const json j = json::parse(text);
    bool handledLocally = false;
    if (j.is_object() && has(j, "c") && has(j, "a") && j.at("c").is_string() && j.at("a").is_string()) {
      const std::string c = j.at("c").get<std::string>();
      const std::string a = j.at("a").get<std::string>();
      const bool p = has(j, "p");
      if (a == "te") {
        if (p) handleJsStatusReport(j.at("p"));
      } else if (a == "df") {
        if (c == "ct" && p) downloadSourceListFiles(j.at("p"));
      } else if (a == "cw") {
        if (c == "ct") {
          emit closeTeacherClassroomtest();
          emit closeGadgetWindow(4, 8892);
        } else if ((c == "mq" || c == "rp" || c == "cd") && p && has(j, "wid")) {
          closeGadgetFromJs(toolTypeOf(c), qljson::requireMember<qulonglong>(j, "wid", name), j.at("p"));
        }
      } else if (a == "ou") {
        if (c == "cs" && p) {
          const json& pp = j.at("p");
          if (has(pp, "type") && has(pp, "sourceId") && has(pp, "sourceName") && has(pp, "sourceList") &&
              pp.at("sourceList").is_array() && !pp.at("sourceList").empty()) {
            const quint64 now = QLClock::currentMSecsSinceEpoch();
            if (now - gLastCloudDiskOpenTime.load() < static_cast<quint64>(kCloudDiskOpenGapMs)) {
              LOGFMTD("[%s] cloud disk opening dropped: the last one is too recent", name);
              return;
            }
            gLastCloudDiskOpenTime = now;
            lastCloudDiskJson_ = jsonText;
            openCloudDiskSources(jsonText, isOuterCloudDisk, 0, false);
            handledLocally = true;
          }
        }
      } else if (a == "ds" || a == "os") {
        if ((c == "mq" || c == "rp") && p) {
          const json& uids = j.at("p").at("uids");
          QStringList list;
          for (const auto& u : uids) list << qstr(u.get<std::string>());  // a non-string ends the request
          for (const QString& u : list) {
            if (services_.requestStuUpDown) services_.requestStuUpDown(u, a == "os");
          }
        }
      } else if (a == "rw") {
        if ((c == "mq" || c == "rp") && p && has(j, "wid")) {
          const json& pp = j.at("p");
          const bool sub = has(pp, "subTitleShow") ? pp.at("subTitleShow").get<bool>() : false;
          if (has(pp, "pc")) {
            const json& pc = pp.at("pc");
            if (has(pc, "tx") && has(pc, "ty") && has(pc, "tWidth") && has(pc, "tHeight")) {
              emit resizeGadgetWindow(toolTypeOf(c), qljson::requireMember<qulonglong>(j, "wid", name), pc.at("tx").get<double>(),
                                      pc.at("ty").get<double>(), pc.at("tWidth").get<double>(),
                                      pc.at("tHeight").get<double>(), sub);
            }
          }
        }
      }
    }
    if (!handledLocally && has(j, "b") && j.at("b").is_number()) {
      const double b = j.at("b").get<double>();
      if (b == 1) {
        QLWebNativeProtocol::sendProtocol(jsonText);
      } else if (b == 2 && has(j, "uid")) {
        const QString uid = qstr(j.at("uid").get<std::string>());
        QLWebNativeProtocol::sendProtocolByUid(jsonText, uid.toLongLong(nullptr, 10));
      }
    }
  } catch (const qljson::BadNumber&) {
    // Logged (sampled) where the field was read.
  } catch (const std::exception&) {
    LOGFMTD("[%s] parse json failed.", name);
  }
  emit transmitJSData(jsonText);
}

// ---- Messages of the other members

namespace {
// A received message on its way to the view model's thread.
class ReceivedToolEvent : public QEvent {
 public:
  static QEvent::Type kind() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  ReceivedToolEvent(const QString& text, qint64 uid, bool fromTeacherSide)
      : QEvent(kind()), json(text), sender(uid), student(fromTeacherSide) {}
  const QString json;
  const qint64 sender;
  const bool student;
};
}  // namespace

void WebNativeProtocolViewModel::postReceived(const QString& jsonText, qint64 senderUid, bool student) {
  // The stored tool messages and the signals live on this object's thread.
  auto* e = new ReceivedToolEvent(jsonText, senderUid, student);
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

bool WebNativeProtocolViewModel::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);  // before the event's own fields are read
  if (e->type() != ReceivedToolEvent::kind()) return viewModel::event(e);
  auto* r = static_cast<ReceivedToolEvent*>(e);
  if (r->student) receiveTeacherData(r->json, r->sender);
  else recvStudentData(r->json, r->sender);
  return true;
}

bool WebNativeProtocolViewModel::receivedMediaSync(const json& msg) {
  if (!has(msg, "p")) return false;
  const json& p = msg.at("p");
  const QString type = has(p, "type") ? qstr(p.at("type").get<std::string>()) : QString();
  const char* where = "WebNativeProtocolViewModel::receivedMediaSync";
  const qlonglong progress = qljson::memberOr<qlonglong>(p, "progress", -1, where);
  const qlonglong wid = qljson::memberOr<qlonglong>(msg, "wid", -1, where);
  emit mediaPlayerOperationSyncRecved(wid, type, progress);
  return true;
}

bool WebNativeProtocolViewModel::receivedCloudDiskOperation(const std::string& a, const json& msg, const QString&,
                                                            bool) {
  const char* where = "WebNativeProtocolViewModel::receivedCloudDiskOperation";
  const qlonglong wid = qljson::requireMember<qlonglong>(msg, "wid", where);
  const json empty = json::object();
  const json& p = has(msg, "p") ? msg.at("p") : empty;
  auto all4 = [&p] { return has(p, "tx") && has(p, "ty") && has(p, "tWidth") && has(p, "tHeight"); };
  if (a == "sw") {
    emit cloudstorageWinShowBeSynced(wid);
  } else if (a == "hw") {
    emit cloudstorageWinHideBeSynced(wid);
  } else if (a == "ct") {
    // The page is counted from 1 on the wire.
    const int page =
        has(p, "page") ? qljson::requireNumber<int>(p.at("page"), where, "page", std::numeric_limits<int>::min() + 1) - 1
                       : 0;
    emit cloudstorageWinPageBeSynced(wid, page);
  } else if (a == "rw") {
    const double ratio = has(p, "ratio") ? p.at("ratio").get<double>() : 0.6;
    double x = 0, y = 0, w = 0, h = 0;
    if (all4()) {
      x = p.at("tx").get<double>();
      y = p.at("ty").get<double>();
      w = p.at("tWidth").get<double>();
      h = p.at("tHeight").get<double>();
    }
    emit cloudstorageWinScaleBeSynced(wid, ratio, x, y, w, h);
  } else if (a == "mv") {
    if (all4()) {
      const double w = p.at("tWidth").get<double>();
      const double h = p.at("tHeight").get<double>();
      if (w != 0 && h != 0) emit cloudstorageWinMoveBeSynced(wid, p.at("tx").get<double>(), p.at("ty").get<double>(), w, h);
    }
  } else {
    return false;
  }
  return true;
}

namespace {
// Tool starts, closes and updates, courseware windows and media players
// follow only a member who may drive the class.
bool needsAuthority(const std::string& c, const std::string& a, bool student) {
  if (c == "cs" || c == "media") return true;
  return student && toolTypeOf(c) != 0 && (a == "st" || a == "cw" || a == "sy");
}
}  // namespace

void WebNativeProtocolViewModel::receiveTeacherData(const QString& jsonText, qint64 senderUid) {
  try {
    const json j = json::parse(utf8(jsonText));
    const std::string c = j.value("c", std::string());
    const std::string a = j.value("a", std::string());
    if (needsAuthority(c, a, true) && !senderMayDrive(senderUid)) {
      LOGFMTW("[receiveTeacherData] %s/%s from %lld dropped: the sender may not drive the class", c.c_str(), a.c_str(),
              static_cast<long long>(senderUid));
      return;
    }
    const int type = toolTypeOf(c);
    if (a == "st" && type >= 1 && type <= 3) {
      const bool existed = recvDataMap_.contains(type);
      recvDataMap_[type] = jsonText;
      if (existed) emit recvDataAndSyncToJs(1 << type, jsonText);
      else if (type == 1) emit openCountdownListener(2);
      else if (type == 2) emit openResponderListener(2);
      else emit openMultiplechoiceListener(2);
    } else if (a == "st" && type == 4) {
      const bool existed = recvDataMap_.contains(4);
      recvDataMap_[4] = jsonText;
      if (existed) emit recvDataAndSyncToJs(16, jsonText);
      else emit openStudentClassroomtest();
    } else if (a == "ou" && c == "cs") {
      openCloudDiskSources(jsonText, false, qljson::requireMember<qlonglong>(j, "wid", "WebNativeProtocolViewModel::receiveTeacherData"), true);
    } else if (a == "cw" && type != 0) {
      recvDataMap_.remove(type);
      emit closeGadgetWindow(type, static_cast<qulonglong>(kToolWid[type]));
    } else if (a == "cw" && c == "cs") {
      emit cloudstorageWinCloseBeSynced(qljson::requireMember<qlonglong>(j, "wid", "WebNativeProtocolViewModel::receiveTeacherData"));
    } else if (a == "sy" && c == "media") {
      if (!receivedMediaSync(j)) return;
    } else if (a == "sy" && type != 0) {
      emit recvDataAndSyncToJs(1 << type, jsonText);
    } else if (c == "cs" && (a == "sw" || a == "hw" || a == "ct" || a == "rw" || a == "mv")) {
      receivedCloudDiskOperation(a, j, jsonText, false);
    } else if (type >= 1 && type <= 3) {
      emit recvDataAndSyncToJs(1 << type, jsonText);
    }
    emit transmitSyncData(jsonText);
  } catch (const qljson::BadNumber&) {
    // Logged (sampled) where the field was read.
  } catch (const std::exception& e) {
    LOGFMTW("[receiveTeacherData] catch parse json data error: %s", e.what());
  }
}

void WebNativeProtocolViewModel::recvStudentData(const QString& jsonText, qint64 senderUid) {
  try {
    const json j = json::parse(utf8(jsonText));
    const std::string c = j.value("c", std::string());
    const std::string a = j.value("a", std::string());
    if (needsAuthority(c, a, false) && !senderMayDrive(senderUid)) {
      LOGFMTW("[recvStudentData] %s/%s from %lld dropped: the sender may not drive the class", c.c_str(), a.c_str(),
              static_cast<long long>(senderUid));
      return;
    }
    const int type = toolTypeOf(c);
    if (a == "ou" && c == "cs") {
      if (has(j, "wid"))
        openCloudDiskSources(jsonText, false, qljson::requireMember<qlonglong>(j, "wid", "WebNativeProtocolViewModel::recvStudentData"), true);
    } else if (a == "sd") {
      if (c == "mq") emit recvDataAndSyncToJs(8, jsonText);
    } else if (a == "cw" && c == "cs") {
      emit cloudstorageWinCloseBeSynced(qljson::requireMember<qlonglong>(j, "wid", "WebNativeProtocolViewModel::recvStudentData"));
    } else if (a == "cw" && type >= 1 && type <= 3) {
      recvDataMap_.remove(type);
      emit closeGadgetWindow(type, static_cast<qulonglong>(kToolWid[type]));
    } else if (a == "sy" && c == "media") {
      if (!receivedMediaSync(j)) return;
    } else if (a == "sy" && type != 0) {
      emit recvDataAndSyncToJs(1 << type, jsonText);
    } else if (c == "cs" && (a == "sw" || a == "hw" || a == "ct" || a == "rw" || a == "mv")) {
      receivedCloudDiskOperation(a, j, jsonText, true);
    } else if (a == "st" && type >= 1 && type <= 3) {
      const bool existed = recvDataMap_.contains(type);
      recvDataMap_[type] = jsonText;
      if (existed) emit recvDataAndSyncToJs(1 << type, jsonText);
      else if (type == 1) emit openCountdownListener(1);
      else if (type == 2) emit openResponderListener(1);
      else emit openMultiplechoiceListener(1);
    } else if (type >= 1 && type <= 3) {
      emit recvDataAndSyncToJs(1 << type, jsonText);
    }
    emit transmitSyncData(jsonText);
  } catch (const qljson::BadNumber&) {
    // Logged (sampled) where the field was read.
  } catch (const std::exception& e) {
    LOGFMTW("[recvStudentData] parse json data error: %s", e.what());
  }
}

// ---- Cloud storage windows and media players

void WebNativeProtocolViewModel::resetCloudDiskOpenTime() { gLastCloudDiskOpenTime = 0; }

void WebNativeProtocolViewModel::openCloudDiskSources(const QString& jsonText, bool isOuter, qlonglong wid,
                                                      bool beSynced) {
  const quint64 stamp = QLClock::currentMSecsSinceEpoch();
  try {
    const json j = json::parse(utf8(jsonText));
    const json& p = j.at("p");
    QVariantMap map;
    map.insert(QStringLiteral("type"), qstr(p.at("type").get<std::string>()));
    const QString sourceId = qstr(p.at("sourceId").get<std::string>());
    map.insert(QStringLiteral("sourceId"), sourceId);
    map.insert(QStringLiteral("sourceName"), qstr(p.at("sourceName").get<std::string>()));
    const char* where = "WebNativeProtocolViewModel::openCloudDiskSources";
    map.insert(QStringLiteral("w"), hasValue(p, "w") ? qljson::requireNumber<int>(p.at("w"), where, "w") : 0);
    map.insert(QStringLiteral("h"), hasValue(p, "h") ? qljson::requireNumber<int>(p.at("h"), where, "h") : 0);
    map.insert(QStringLiteral("wid"), wid);
    if (beSynced) {
      auto num = [&p](const char* key, double def) { return hasValue(p, key) ? p.at(key).get<double>() : def; };
      map.insert(QStringLiteral("tx"), num("tx", 0));
      map.insert(QStringLiteral("ty"), num("ty", 0));
      map.insert(QStringLiteral("tWidth"), num("tWidth", 0.6));
      map.insert(QStringLiteral("tHeight"), num("tHeight", 1.0));
    }
    QStringList sources;
    for (const auto& s : p.at("sourceList")) sources << qstr(s.get<std::string>());
    map.insert(QStringLiteral("sourceList"), QVariant::fromValue(sources));
    if (isOuter) emit openOuterCloudDiskSourceList(map);
    else emit cloudDiskSourceListOpened(map, beSynced, wid);
    if (services_.reportCoursewareEvent) services_.reportCoursewareEvent(true, sourceId, stamp);
  } catch (const qljson::BadNumber&) {
    // Logged (sampled) where the field was read.
  } catch (const std::exception& e) {
    LOGFMTW("[openCloudDiskSources] parse json data error: %s", e.what());
  }
}

void WebNativeProtocolViewModel::sendWindowOperation(const std::string& payload) {
  if (!paintAuth()) return;
  QLWebNativeProtocol::sendProtocol(qstr(payload));
}

void WebNativeProtocolViewModel::showCloudstorageWin(qlonglong winid) {
  sendWindowOperation(json({{"c", "cs"}, {"a", "sw"}, {"wid", winid}}).dump());
}

void WebNativeProtocolViewModel::hideCloudstorageWin(qlonglong winid) {
  sendWindowOperation(json({{"c", "cs"}, {"a", "hw"}, {"wid", winid}}).dump());
}

void WebNativeProtocolViewModel::closeCloudstorageWin(qlonglong winid) {
  sendWindowOperation(json({{"c", "cs"}, {"a", "cw"}, {"wid", winid}}).dump());
}

void WebNativeProtocolViewModel::gotoPageTeacherCloudstorageWin(qlonglong winid, int pagenum) {
  sendWindowOperation(json({{"c", "cs"}, {"a", "ct"}, {"wid", winid}, {"p", {{"page", pagenum + 1}}}}).dump());
}

void WebNativeProtocolViewModel::maximizedCloudstorageWin(qlonglong winid, bool max, double x, double y, double w,
                                                          double h) {
  sendWindowOperation(json({{"c", "cs"},
                            {"a", "rw"},
                            {"wid", winid},
                            {"p", {{"type", max ? 2 : 1}, {"ratio", 0}, {"tx", x}, {"ty", y}, {"tWidth", w}, {"tHeight", h}}}})
                          .dump());
}

void WebNativeProtocolViewModel::resizeCloudstorageWin(qlonglong winid, double x, double y, double w, double h) {
  sendWindowOperation(
      json({{"c", "cs"}, {"a", "rw"}, {"wid", winid}, {"p", {{"ratio", 0}, {"tx", x}, {"ty", y}, {"tWidth", w}, {"tHeight", h}}}})
          .dump());
}

void WebNativeProtocolViewModel::moveCloudstorageWin(qlonglong winid, double x, double y, double w, double h) {
  sendWindowOperation(
      json({{"c", "cs"}, {"a", "mv"}, {"wid", winid}, {"p", {{"tx", x}, {"ty", y}, {"tWidth", w}, {"tHeight", h}}}}).dump());
}

void WebNativeProtocolViewModel::sendCloudDiskProtocol(qlonglong wid, double tx, double ty, double twidth,
                                                       double theight) {
  const char* name = "WebNativeProtocolViewModel::sendCloudDiskProtocol";
  if (!paintAuth()) return;
  if (lastCloudDiskJson_.isEmpty()) {
    LOGFMTD("[%s] no courseware opened yet, nothing sent", name);
    return;
  }
  try {
    json j = json::parse(utf8(lastCloudDiskJson_));
    j["wid"] = wid;
    json& p = j["p"];
    p["ratio"] = 0.6;
    p["tx"] = tx;
    p["ty"] = ty;
    p["tWidth"] = twidth;
    p["tHeight"] = theight;
    const std::string text = j.dump();
    LOGFMTD("[%s][teacher] send cloud disk json:%s", name, text.c_str());
    QLWebNativeProtocol::sendProtocol(qstr(text));
  } catch (const std::exception& e) {
    LOGFMTW("[%s] parse json data error: %s", name, e.what());
  }
}

void WebNativeProtocolViewModel::syncMediaPlayerOperation(qlonglong wid, const QString& type, qlonglong progress) {
  json p = {{"type", utf8(type)}};
  if (progress >= 0) p["progress"] = progress;
  const QString packed = pack(json({{"c", "media"}, {"a", "sy"}, {"wid", wid}, {"p", p}}).dump());
  LOGFMTD("[%s] syncMediaPlayerOperation json:%s", "WebNativeProtocolViewModel::syncMediaPlayerOperation",
          packed.toUtf8().constData());
  QLWebNativeProtocol::sendProtocol(packed);
}

// ---- Page services: uploads, downloads, status reports

QString WebNativeProtocolViewModel::packQRCodeJson(bool remote) {
  const QString packed = qstr(QLWebNativeProtocol::packProtocol(
      qstr(json({{"c", "qr"}, {"a", "ou"}, {"wid", kQrCodeWid}}).dump()), remote, {}));
  LOGFMTD("[%s] upload photo qrcode json:%s", "WebNativeProtocolViewModel::packQRCodeJson", packed.toUtf8().constData());
  return packed;
}

QString WebNativeProtocolViewModel::getQRCodePhotoPageUrl() {
  const QString url = serverBase() + QStringLiteral("/edu_h5/#/qrcode?token=") + encodeString(getToken()) +
                      QStringLiteral("&q=") + encodeString(packQRCodeJson(false));
  logAddress("WebNativeProtocolViewModel::getQRCodePhotoPageUrl", "teacher", 0, url);
  return url;
}

bool WebNativeProtocolViewModel::openPlayback(const QUrl& file, bool inClass) {
  const QFileInfo info(file.isLocalFile() ? file.toLocalFile() : QString());
  if (!info.isFile() || !info.isReadable()) {
    LOGFMTW("[%s] not a readable local file, nothing played: %s", "WebNativeProtocolViewModel::openPlayback",
            file.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toUtf8().constData());
    return false;
  }
  playbackUrl_ = QUrl::fromLocalFile(info.absoluteFilePath()).toString();
  playbackTitle_ = info.fileName();
  LOGFMTI("[%s] %s, in class: %d", "WebNativeProtocolViewModel::openPlayback", playbackTitle_.toUtf8().constData(),
          inClass ? 1 : 0);
  emit playbackOpened(inClass);
  return true;
}

QString WebNativeProtocolViewModel::getQRCodeUploadAvatarUrl() {
  const QString packed = pack(json({{"c", "pu"}, {"a", "in"}, {"wid", kQrCodeWid}}).dump());
  LOGFMTD("[%s] QRCode upload avatar json:%s", "WebNativeProtocolViewModel::getQRCodeUploadAvatarUrl",
          packed.toUtf8().constData());
  return packed;
}

void WebNativeProtocolViewModel::recvJsDataWithQRCodeInfo(const QString& jsonText) {
  const char* name = "WebNativeProtocolViewModel::recvJsDataWithQRCodeInfo";
  LOGFMTD("[%s] js json:%s", name, jsonText.toUtf8().constData());
  try {
    const json j = json::parse(utf8(jsonText));
    if (j.value("c", std::string()) != "qr" || j.value("a", std::string()) != "ou") return;
    const QString source = qstr(j.at("p").at("sourceId").get<std::string>());
    LOGFMTD("uploaded file source url : %s", source.toUtf8().constData());
    delete qrcodeFileDownload_;
    qrcodeFileDownload_ = new QLFileDownload(nullptr);
    qrcodeFileDownload_->setDownloadDir(downloadDir());
    connect(qrcodeFileDownload_, &QLFileDownload::downloadFinished, this,
            [this](const QString&, const QString& localFile) { emit qrcodePhotoReady(localFile); });
    qrcodeFileDownload_->startDownload(source);
  } catch (const std::exception& e) {
    LOGFMTD("[%s] exception: %s", name, e.what());
  }
}

void WebNativeProtocolViewModel::recvJsDataWithQRCodeAvatarInfo(const QString& jsonText) {
  const char* name = "WebNativeProtocolViewModel::recvJsDataWithQRCodeAvatarInfo";
  LOGFMTD("[%s] js json:%s", name, jsonText.toUtf8().constData());
  try {
    const json j = json::parse(utf8(jsonText));
    if (j.value("c", std::string()) != "pu" || j.value("a", std::string()) != "ou") return;
    const QString source = qstr(j.at("p").at("sourceId").get<std::string>());
    LOGFMTD("upload avatar sourceid : %s", source.toUtf8().constData());
    emit qrcodeAvatarUploaded(source);
  } catch (const std::exception& e) {
    LOGFMTD("[%s] exception: %s", name, e.what());
  }
}

void WebNativeProtocolViewModel::downloadSourceListFiles(const json& p) {
  if (role() != 1 && role() != 2) return;
  if (!has(p, "sourceList") || !p.at("sourceList").is_array()) return;
  for (const auto& s : p.at("sourceList")) {
    const QString address = qstr(s.get<std::string>());  // a non-string ends the request
    auto* d = new QLFileDownload(nullptr);
    d->setDownloadDir(downloadDir());
    // A page names the files: only over https from the application server.
    const QString host = QUrl(serverBase()).host();
    d->setAllowedHosts(host.isEmpty() ? QStringList{QStringLiteral("-")} : QStringList{host});
    sourceFileDownloads_.push_back(d);
    d->startDownload(address);
  }
}

void WebNativeProtocolViewModel::handleJsStatusReport(const json& p) {
  const char* where = "WebNativeProtocolViewModel::handleJsStatusReport";
  int status = 0;
  if (!qljson::readNumber(p, "status", status, where)) return;
  auto kick = [this](const QString& ip, const QString& device, qint64 time) {
    if (services_.kickOut) services_.kickOut(QStringLiteral("sdk/kick"), ip, device, time);
  };
  if (status == 867) {
    if (services_.sdkLogout) services_.sdkLogout();
  } else if (status == 869 || status == 870) {
    kick(QString(), QString(), 0);
  } else if (status == 871) {
    const json& msg = has(p, "msg") ? p.at("msg") : json();
    if (has(msg, "deviceName") && has(msg, "ip") && has(msg, "kickTime")) {
      kick(qstr(msg.at("ip").get<std::string>()), qstr(msg.at("deviceName").get<std::string>()),
           qljson::requireMember<qint64>(msg, "kickTime", where));
    } else {
      kick(QString(), QString(), 0);
    }
  }
}
