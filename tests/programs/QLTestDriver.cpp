#include "tests/programs/QLTestDriver.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJSValue>
#include <QJsonObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QScreen>
#include <QQuickItem>
#include <QUrl>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>
#include <qzxing/QZXing.h>

#include "HXKit.h"
#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/QLAppController.h"
#include "qorclass/QLApplication.h"
#include "qorclass/QLRouteMgr.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUIAppHandler.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "qorclass/mgrs/QLAppExitMgr.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/mgrs/QLMonitorMgr.h"
#include "qorclass/record/QLRecordController.h"
#include "qorclass/record/QLScreenShareController.h"
#include "qorclass/schedule/QLClassInfoItem.h"
#include "qorclass/schedule/QLClassScheduleMgr.h"
#include "qorclass/utils/QmlObjectListModel.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QLDataPaths.h"
#include "qorclass/utils/QLDeploy.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "qorboardkits/core/zrmwhiteboardelement.h"
#include "qorboardkits/derived/qlwhiteboard.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/call/ZRMCustomSignal.h"
#include "zrmsdwan/http/ZRMHttpClient.h"

namespace {

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  const QString tmp = path + QStringLiteral(".part");
  QFile f(tmp);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
    LOGFMTW("[%s] cannot write %s", "QLTestDriver", path.toUtf8().constData());
    return;
  }
  f.close();
  QFile::remove(path);
  QFile::rename(tmp, path);
}

void useTestCamera(const QString& spec) {
  static const QRegularExpression form(QStringLiteral("^(\\d{2,4})x(\\d{2,4})@(\\d{1,2})$"));
  const auto m = form.match(spec);
  if (!m.hasMatch()) {
    LOGFMTW("[%s] camera spec ignored: %s", "QLTestDriver", spec.toUtf8().constData());
    return;
  }
  const int w = m.captured(1).toInt(), h = m.captured(2).toInt(), fps = m.captured(3).toInt();
  FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(FFmpegVideoCaptureNativeImpl::lavfiSourceForTest("testsrc", w, h, fps));
}

// A media player of the class window's kind playing a file through the
// media audio filter, whose sound goes into the library's external stream.
void playThroughCall(const QString& file) {
  QQmlEngine* engine = QLRouteMgr::instance()->engine();
  if (!engine) return;
  QQmlComponent component(engine);
  component.setData(QStringLiteral("import QtAV 1.7\nimport QLAudioQMLFilter 1.0\n"
                                   "MediaPlayer { audioFilters: [ QLAudioQMLFilter { volume: 1.0 } ] }\n")
                        .toUtf8(),
                    QUrl());
  QObject* player = component.create();
  if (!player) {
    LOGFMTW("[%s] media player: %s", "QLTestDriver", component.errorString().toUtf8().constData());
    return;
  }
  player->setParent(qApp);
  player->setProperty("source", QUrl::fromLocalFile(file));
  QMetaObject::invokeMethod(player, "play");
  LOGFMTI("[%s] playing %s through the call", "QLTestDriver", file.toUtf8().constData());
}

// The item named name among the visual descendants of item.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// The board canvas of the main class window, once the board area is up.
ALPaintedItem* classBoardCanvas(QQuickWindow** window) {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* qw = qobject_cast<QQuickWindow*>(w);
    if (!qw || qw->objectName() != QLatin1String("mainClassWindow")) continue;
    auto* canvas = qobject_cast<ALPaintedItem*>(findItem(qw->contentItem(), QStringLiteral("boardCanvas")));
    if (canvas && canvas->board() && canvas->width() > 100 && canvas->height() > 100) {
      *window = qw;
      return canvas;
    }
    if (!canvas) LOGFMTD("[%s] no board canvas in the class window yet", "QLTestDriver");
  }
  return nullptr;
}

// A press, moves and a release in the window, as a mouse would give them.
void dragInWindow(QQuickWindow* w, QPointF from, QPointF to, int steps) {
  auto send = [w](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, at, w->mapToGlobal(at.toPoint()), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  for (int i = 1; i <= steps; ++i) send(QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// The teacher draws on the class window's board as a person would: a red
// doodle, a blue rectangle and line dragged with the mouse, a text and a
// picture (a green square written to the temporary folder). True once drawn.
bool drawOnBoard() {
  QQuickWindow* w = nullptr;
  ALPaintedItem* canvas = classBoardCanvas(&w);
  if (!canvas) return false;
  auto at = [canvas](qreal fx, qreal fy) { return canvas->mapToScene(QPointF(canvas->width() * fx, canvas->height() * fy)); };
  canvas->setPenWidth(8);
  canvas->setPenColor(Qt::red);
  canvas->setPenShape(ElementDoodle);
  canvas->setPenMode(ALPaintedItem::PenDraw);
  dragInWindow(w, at(0.15, 0.2), at(0.4, 0.35), 10);
  canvas->setPenColor(Qt::blue);
  canvas->setPenShape(ElementRect);
  dragInWindow(w, at(0.1, 0.5), at(0.4, 0.7), 5);
  canvas->setPenShape(ElementLine);
  dragInWindow(w, at(0.55, 0.1), at(0.9, 0.1), 5);
  // A click with the text tool opens the editor there; the text typed in it
  // arrives as the editor's finished text.
  canvas->setPenMode(ALPaintedItem::PenText);
  const QPointF textAt(canvas->width() * 0.55, canvas->height() * 0.5);
  dragInWindow(w, canvas->mapToScene(textAt), canvas->mapToScene(textAt), 0);
  canvas->textInputFinished(QStringLiteral("Loopback"), 28, QColor(Qt::darkGreen),
                            QRect(textAt.toPoint(), QSize(160, 40)));
  const QString picture =
      QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/qorlen_board_picture.png");
  QImage green(64, 64, QImage::Format_RGB32);
  green.fill(Qt::green);
  green.save(picture);
  canvas->setPenMode(ALPaintedItem::PenSelect);
  const int placed = canvas->setImagePath(QUrl::fromLocalFile(picture).toString());
  LOGFMTI("[%s] drew on the board (picture %d)", "QLTestDriver", placed);
  return true;
}

// The board's elements by kind ("doodle", "line", "rect", "text", "picture",
// "other").
QJsonObject boardElements() {
  QQuickWindow* w = nullptr;
  ALPaintedItem* canvas = classBoardCanvas(&w);
  QJsonObject kinds;
  if (!canvas) return kinds;
  for (const auto& e : canvas->board()->totalElements()) {
    if (!e) continue;
    const char* kind = "other";
    switch (e->type) {
      case ElementDoodle: kind = "doodle"; break;
      case ElementLine: kind = "line"; break;
      case ElementRect: kind = "rect"; break;
      case ElementText: kind = "text"; break;
      case ElementImage: kind = "picture"; break;
      default: break;
    }
    kinds[QLatin1String(kind)] = kinds.value(QLatin1String(kind)).toInt() + 1;
  }
  return kinds;
}

// What one run saw, written as the status file.
struct RunRecord {
  QElapsedTimer clock;
  int joinResult = -1;
  QString joinMessage;
  qint64 joinedAtMs = -1;
  int maxMembersInClass = 0;
  int upgradeAnswers = 0;
  QStringList deviceInfo;  // the information texts, asked for in class
  QString publicAddress;   // the address the information's echo answered
  bool drew = false;
  bool upgradeNeeded = false;
  QString bookTitle;  // the class booked once logged in, if any
  int bookResult = -1;  // 1 booked, 0 refused
  qint64 bookedAtMs = -1;
  // The first-data sync: who asked this client for the layout, and how
  // many answers this client took from the member it asked.
  QStringList syncAskedBy;
  int syncDataReceived = 0;
  // Chat lines this client's page was given ("from": the sender's uid, or
  // "self" for its own line) and the breakout-room steps it went through
  // (members inside, and the sound the call then plays).
  QJsonArray chatLines;
  QJsonArray breakout;
  // ---- Join approval step (QORLEN_TEST_LOGIN_MAIL on the student,
  // QORLEN_TEST_APPROVE on the teacher).
  QJsonObject approval;
  // ---- Countdown step (QORLEN_TEST_COUNTDOWN on the teacher).
  QJsonObject countdown;
  // ---- Share step (QORLEN_TEST_SHARE).
  QJsonObject share;
  // ---- Board step (QORLEN_TEST_BOARD_STEP): the student draws back, the
  // teacher saves the board and opens the file again.
  QJsonObject boardStep;
  // The join states the application controller went through, in order.
  QJsonArray joinStates;
  // Every member item's state (microphone, stage, drawing right, cups,
  // hand; for the own item also the library's microphone mute) as it
  // changed, with the wall-clock time; the members seen (role, name).
  QJsonObject memberStates;  // uid -> last state
  QJsonArray memberChanges;
  QJsonObject membersSeen;
  QHash<QString, int> micCycles;  // uid -> microphone off-then-on turns
  // Class orders received (event, sender) and the operations this client
  // asked for, with the wall-clock time.
  QJsonArray ordersReceived;
  QJsonArray asked;
  // The class clock as last shown while it ran (the close resets it).
  QJsonObject lastClock;
  // The status as it stood when the run's time was over, before the close.
  QJsonObject snapshot;
  // Closing: the steps in order (recorded once closing is set).
  bool closing = false;
  bool quitAsked = false;
  QJsonArray closeSteps;
  QString ending;
  bool written = false;
};

qint64 wallMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The booked class as the teacher's list shows it, and what the QR picture
// of its link decodes to.
QJsonObject bookingRecord(QLClassScheduleMgr* schedule, const RunRecord& rec) {
  QJsonObject b;
  b["title"] = rec.bookTitle;
  b["booked"] = rec.bookResult == 1;
  b["bookedAtMs"] = rec.bookedAtMs;
  QmlObjectListModel* list = schedule ? schedule->listModelScheduleClass() : nullptr;
  b["listed"] = list ? list->count() : 0;
  for (int i = 0; list && i < list->count(); ++i) {
    auto* item = qobject_cast<QLClassInfoItem*>(list->get(i));
    if (!item || item->className() != rec.bookTitle) continue;
    b["id"] = item->classID();
    b["classNumber"] = item->classNumber();
    b["startTime"] = item->startTime();
    b["link"] = item->classURL();
    const QString qr = schedule->encodeAndReturnQRCodePath(item->classURL());
    b["qrFile"] = QUrl(qr).toLocalFile();
    QZXing decoder;
    decoder.setDecoder(QZXing::DecoderFormat_QR_CODE);
    b["qrDecoded"] = decoder.decodeImage(QImage(QUrl(qr).toLocalFile()));
    break;
  }
  return b;
}

// Runs fn delayMs after both members are in class.
void whenBothInClass(QLClassManCtlController* cc, QObject* context, int delayMs, std::function<void()> fn) {
  if (cc->memberInClassCount() >= 2) {
    QTimer::singleShot(delayMs, context, fn);
    return;
  }
  auto done = std::make_shared<bool>(false);
  QObject::connect(cc, &QLClassManCtlController::memberInClassCountChanged, context, [cc, context, delayMs, fn, done] {
    if (*done || cc->memberInClassCount() < 2) return;
    *done = true;
    QTimer::singleShot(delayMs, context, fn);
  });
}

// Runs fn delayMs after the other side is ready: for a student, both in
// class; for the teacher, once the student's own chat line arrived (a
// student says it a second after its join has finished, which, with a join
// held for approval, ends well after it first counts as in class); at the
// latest 60 s after both are in class.
void whenOtherReady(QLAppController* c, QObject* context, int delayMs, std::function<void()> fn) {
  QLClassManCtlController* cc = c->classManCtlController();
  QLGroupChatManager* chat = c->groupChatMgr();
  if (!cc) return;
  auto fired = std::make_shared<bool>(false);
  auto once = [fired, fn] {
    if (*fired) return;
    *fired = true;
    fn();
  };
  if (cc->currentUserRole() != QLUserDataItem::ROLE_TEACHER || !chat) {
    whenBothInClass(cc, context, delayMs, once);
    return;
  }
  QObject::connect(chat, &QLGroupChatManager::recvDataAndSyncToJS, context, [context, delayMs, once](const QString& text) {
    const QJsonObject j = QJsonDocument::fromJson(text.toUtf8()).object();
    if (j.value("c").toString() != QLatin1String("im") || j.value("a").toString() != QLatin1String("speak") ||
        !j.value("remote").isObject())
      return;
    QTimer::singleShot(delayMs, context, once);
  });
  whenBothInClass(cc, context, 60000 + delayMs, once);
}

void waitUntil(QObject* context, std::function<bool()> pred, int maxMs, std::function<void(bool)> fn);

// The class chat and a breakout room, as the pages and the teacher would
// use them: a second after the other side is ready (whenOtherReady) each
// client types one line; the teacher opens a room for itself and every
// student and closes it three seconds later, or, with QORLEN_TEST_ROOM_SEEN
// (the student's note file), a second after the student noted the room
// open with its sound limited (at most 30 s): a loaded machine may handle
// the open and the close at once, leaving no open room to see. The student
// writes "<status>.room" once it saw that.
void driveChatAndBreakout(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                          const QString& statusFile) {
  QLClassManCtlController* cc = c->classManCtlController();
  QLGroupChatManager* chat = c->groupChatMgr();
  QLSubClassroomMgr* rooms = c->subClassroomMgr();
  // The chat tab is opened once both are in class, so that the chat page
  // loads and shows the lines.
  if (cc)
    whenBothInClass(cc, context, 0, [] {
      auto* qae = qobject_cast<QQmlApplicationEngine*>(QLRouteMgr::instance()->engine());
      if (!qae) return;
      for (QObject* root : qae->rootObjects())
        if (QObject* panel = root ? root->findChild<QObject*>(QStringLiteral("classSidePanel")) : nullptr)
          QMetaObject::invokeMethod(panel, "showTab", Q_ARG(QVariant, 1));
    });
  if (chat) {
    QObject::connect(chat, &QLGroupChatManager::recvDataAndSyncToJS, context, [rec](const QString& text) {
      const QJsonObject j = QJsonDocument::fromJson(text.toUtf8()).object();
      if (j.value("c").toString() != QLatin1String("im") || j.value("a").toString() != QLatin1String("speak")) return;
      QJsonObject line;
      line["content"] = j.value("p").toObject().value("content").toString();
      const QJsonValue from = j.value("remote").toObject().value("uid");
      line["from"] = from.isUndefined() ? QStringLiteral("self")
                                        : (from.isString() ? from.toString() : QString::number(from.toDouble(), 'f', 0));
      rec->chatLines.append(line);
    });
    whenOtherReady(c, context, 1000, [chat] {
      QJsonObject p;
      p["content"] = QStringLiteral("hello from %1").arg(QLAccount::instance()->uid());
      QJsonObject msg;
      msg["c"] = QStringLiteral("im");
      msg["a"] = QStringLiteral("speak");
      msg["p"] = p;
      chat->handleTransmitJSData(QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
    });
  }
  if (rooms && cc) {
    auto note = [rec, rooms, cc, context, statusFile] {
      // After the room's own handlers have run.
      QTimer::singleShot(0, context, [rec, rooms, cc, statusFile] {
        QJsonObject step;
        QLClassroomData* data = rooms->classroomData();
        step["room"] = data ? QJsonArray::fromStringList(data->uids()) : QJsonArray();
        step["open"] = data != nullptr;
        step["inside"] = rooms->isCurrentUserInSubClassroom();
        step["audioLimited"] = cc->audioLimited();
        step["audioAccept"] = QJsonArray::fromStringList(cc->audioAcceptList());
        if (!rec->breakout.isEmpty() && rec->breakout.last().toObject() == step) return;
        rec->breakout.append(step);
        if (step["open"].toBool() && step["audioLimited"].toBool() && cc->currentUserRole() != QLUserDataItem::ROLE_TEACHER)
          writeFileAtomically(statusFile + QStringLiteral(".room"), QByteArray::number(wallMs()));
      });
    };
    QObject::connect(rooms, &QLSubClassroomMgr::hasSubClassroomChanged, context, note);
    QObject::connect(rooms, &QLSubClassroomMgr::classroomDataChanged, context, note);
    if (cc->currentUserRole() == QLUserDataItem::ROLE_TEACHER) {
      const QString seenFile = qEnvironmentVariable("QORLEN_TEST_ROOM_SEEN");
      whenOtherReady(c, context, 2000, [rooms, cc, context, seenFile] {
        QStringList members{QString::number(QLAccount::instance()->uid())};
        for (QLUserDataItem* s : cc->studentDataItemList()) members << s->property("uid").toString();
        rooms->requestCreateSubRoom(members);
        if (seenFile.isEmpty()) return;
        waitUntil(
            context, [seenFile] { return QFile::exists(seenFile); }, 30000,
            [rooms, context](bool) { QTimer::singleShot(1000, context, [rooms] { rooms->requestDestroySubRoom(); }); });
      });
      if (seenFile.isEmpty()) whenOtherReady(c, context, 5000, [rooms] { rooms->requestDestroySubRoom(); });
    }
  }
}

// The class chat's page: whether it loaded and how many texts it was given.
QJsonObject chatPageRecord() {
  QJsonObject o;
  auto* qae = qobject_cast<QQmlApplicationEngine*>(QLRouteMgr::instance()->engine());
  QObject* panel = nullptr;
  if (qae)
    for (QObject* root : qae->rootObjects())
      if (!panel && root) panel = root->findChild<QObject*>(QStringLiteral("chatPanel"));
  o["open"] = panel != nullptr;
  if (!panel) return o;
  o["loaded"] = panel->property("pageLoaded").toBool();
  o["loadFailed"] = panel->property("loadFailed").toBool();
  o["delivered"] = panel->property("delivered").toInt();
  return o;
}

// The class window's video area: its tiles on the screen and what each
// sender's frames became.
QJsonObject videoRecord() {
  QJsonObject v;
  QQmlEngine* engine = QLRouteMgr::instance()->engine();
  auto* qae = qobject_cast<QQmlApplicationEngine*>(engine);
  QQuickItem* area = nullptr;
  if (qae)
    for (QObject* root : qae->rootObjects())
      if (!area) area = root->findChild<QQuickItem*>(QStringLiteral("videoArea"));
  if (!area) return v;
  // Where the main window tells the media library the videos are, now.
  if (qae)
    for (QObject* root : qae->rootObjects()) {
      if (!root || root->objectName() != QLatin1String("applicationWindow")) continue;
      QVariant answer;
      if (!QMetaObject::invokeMethod(root, "queryDisplaygUsersUIInfo", Q_RETURN_ARG(QVariant, answer))) continue;
      if (answer.userType() == qMetaTypeId<QJSValue>()) answer = answer.value<QJSValue>().toVariant();
      v["layout"] = QJsonValue::fromVariant(answer);
    }
  v["framesShown"] = area->property("framesShown").toInt();
  v["tokensDropped"] = area->property("tokensDropped").toInt();
  auto counts = [area](const char* name) {
    QVariant value = QQmlProperty::read(area, QString::fromLatin1(name));
    if (value.userType() == qMetaTypeId<QJSValue>()) value = value.value<QJSValue>().toVariant();
    return value.toMap();
  };
  const QVariantMap shown = counts("shownByUid");
  const QVariantMap dropped = counts("droppedByUid");
  QJsonObject tiles;
  // The tiles are the area's visual children (a repeater's delegates).
  QList<QQuickItem*> items = area->childItems();
  for (int i = 0; i < items.size(); ++i) items += items[i]->childItems();
  for (QQuickItem* tile : items) {
    const QString name = tile->objectName();
    if (!name.startsWith(QStringLiteral("videoTile_"))) continue;
    const QString uid = name.mid(10);
    const QPointF at = tile->mapToGlobal(QPointF(0, 0));
    QJsonObject t;
    t["x"] = qRound(at.x());
    t["y"] = qRound(at.y());
    t["width"] = qRound(tile->width());
    t["height"] = qRound(tile->height());
    t["framesShown"] = shown.value(uid).toInt();
    t["tokensDropped"] = dropped.value(uid).toInt();
    tiles[uid] = t;
  }
  v["tiles"] = tiles;
  return v;
}

// ---- Join approval step.

// The top-level window of that object name, when shown.
QQuickWindow* shownWindow(const char* name) {
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<QQuickWindow*>(w);
  return nullptr;
}

// The bubbles of the class window's stack that are fully faded in: type,
// text and their icon's centre in the window.
QJsonArray shownBubbles(QQuickWindow* w) {
  QJsonArray out;
  if (!w) return out;
  QList<QQuickItem*> items = w->contentItem()->childItems();
  for (int i = 0; i < items.size(); ++i) items += items[i]->childItems();
  for (QQuickItem* item : items) {
    if (item->objectName() != QLatin1String("bubble") || !item->isVisible() || item->opacity() < 0.999) continue;
    auto* data = item->property("bubble").value<QObject*>();
    QQuickItem* icon = nullptr;
    for (QQuickItem* child : item->childItems())
      if (child->objectName() == QLatin1String("bubbleIcon")) icon = child;
    if (!data || !icon) continue;
    const QPointF c = icon->mapToScene(QPointF(icon->width() / 2, icon->height() / 2));
    QJsonObject b;
    b["type"] = data->property("msgType").toInt();
    b["text"] = data->property("msgText").toString();
    b["iconX"] = qRound(c.x());
    b["iconY"] = qRound(c.y());
    out.append(b);
  }
  return out;
}

bool hasBubble(const QJsonArray& bubbles, int type) {
  for (const auto& b : bubbles)
    if (b.toObject().value("type").toInt() == type) return true;
  return false;
}

// The class window as it is now, next to the status file.
QString grabClassWindow(QQuickWindow* w, const QString& statusFile, const char* name) {
  const QString path = QFileInfo(statusFile).absolutePath() + QLatin1Char('/') + QLatin1String(name);
  const QImage image = w ? w->grabWindow() : QImage();
  if (image.isNull() || !image.save(path)) {
    LOGFMTW("[%s] cannot keep %s", "QLTestDriver", name);
    return QString();
  }
  return path;
}

// The student: logs in with a mail and password on the login window and
// types the class number on the classroom home, as a person does. A held
// join waits in the home's waiting box, which joins again once accepted.
void studentJoinsByNumber(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context, const QString& login,
                          const QString& number) {
  const int colon = login.indexOf(QLatin1Char(':'));
  const QString mail = login.left(colon), password = colon > 0 ? login.mid(colon + 1) : QString();
  QObject::connect(c, &QLAppController::joinTrialClassResult, context, [rec](int status) {
    QJsonArray joins = rec->approval.value("joinReplies").toArray();
    joins.append(status);
    rec->approval["joinReplies"] = joins;
    if (status == QLEnum::JoiningError974) rec->approval["heldAtMs"] = rec->clock.elapsed();
  });
  if (QLClassAuthApplyController* apply = c->classAuthApplyCtrler())
    QObject::connect(apply, &QLClassAuthApplyController::auditResultPollingResp, context, [rec](int http, int ret) {
      rec->approval["pollAnswers"] = rec->approval.value("pollAnswers").toInt() + 1;
      rec->approval["lastPollAnswer"] = QJsonArray{http, ret};
    });
  auto step = std::make_shared<int>(0);
  auto tries = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [c, rec, step, tries, timer, mail, password, number] {
    if (*step == 0 && shownWindow("loginWindow")) {
      c->getLoginManager()->loginAccount(mail, password);
      rec->approval["loginAtMs"] = rec->clock.elapsed();
      *step = 1;
    } else if (*step == 1) {
      if (QQuickWindow* home = shownWindow("classroomWindow")) {
        QMetaObject::invokeMethod(home, "joinClass", Q_ARG(QVariant, QVariant(number)));
        rec->approval["joinTypedAtMs"] = rec->clock.elapsed();
        *step = 2;
      }
    }
    if (*step == 2 || ++*tries > 240) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(250);
}

// The teacher, once in class: when an application's bubble shows on the
// class window, keeps the window (approval.png) and accepts; then, when a
// raised hand's bubble shows, keeps it (handup.png).
void teacherApproves(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context, const QString& statusFile) {
  QLClassAuthAuditController* audit = c->classAuthAuditCtrler();
  if (!audit) return;
  QObject::connect(audit, &QLClassAuthAuditController::auditResp, context,
                   [rec](int http) { rec->approval["decisionReply"] = http; });
  QObject::connect(audit, &QLClassAuthAuditController::authApplyReceived, context, [rec] {
    if (!rec->approval.contains("applicationAtMs")) rec->approval["applicationAtMs"] = rec->clock.elapsed();
  });
  rec->approval["switchOn"] = audit->auditSwitch();
  auto step = std::make_shared<int>(0);
  auto tries = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [audit, rec, step, tries, timer, statusFile] {
    QQuickWindow* w = shownWindow("mainClassWindow");
    const QJsonArray bubbles = shownBubbles(w);
    if (audit->applyDataItemCount() > 0 && !rec->approval.contains("applicationAtMs"))
      rec->approval["applicationAtMs"] = rec->clock.elapsed();
    if (*step == 0 && audit->applyDataItemCount() > 0 && hasBubble(bubbles, QLEnum::MsgType_ClassApply)) {
      rec->approval["applicationBubbles"] = bubbles;
      rec->approval["applicationPng"] = grabClassWindow(w, statusFile, "approval.png");
      QLClassApplyDataItem* item = audit->applyDataItems().value(0);
      rec->approval["applicant"] = item ? item->uid() : QString();
      if (item) audit->requestAudit(item->uid(), true);
      rec->approval["acceptedAtMs"] = rec->clock.elapsed();
      *step = 1;
    } else if (*step == 1 && hasBubble(bubbles, QLEnum::MsgType_Handup)) {
      rec->approval["handBubbles"] = bubbles;
      rec->approval["handPng"] = grabClassWindow(w, statusFile, "handup.png");
      *step = 2;
    }
    if (*step == 2 || ++*tries > 480) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(250);
}

// ---- Countdown step.

// The open tool window of that type.
QQuickWindow* toolWindow(int type) {
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->objectName() == QLatin1String("gadgetWindow") && w->property("toolType").toInt() == type && w->isVisible())
      return qobject_cast<QQuickWindow*>(w);
  return nullptr;
}

// Runs script in a tool window's page; the result, as text, lands in
// holder's object name behind a "#" (the page answers later, on the GUI
// thread).
void runInPage(QQuickWindow* w, QObject* holder, const QString& script) {
  QObject* view = w ? w->property("view").value<QObject*>() : nullptr;
  QQmlEngine* engine = view ? qmlEngine(view) : nullptr;
  if (!engine) return;
  QJSValue done;
  if (holder) {
    QQmlEngine::setObjectOwnership(holder, QQmlEngine::CppOwnership);
    done = engine->evaluate(QStringLiteral("(function (p) { return function (r) { p.objectName = '#' + String(r); }; })"))
               .call({engine->newQObject(holder)});
  }
  QMetaObject::invokeMethod(view, "runJavaScript", Q_ARG(QString, script), Q_ARG(QJSValue, done));
}

// A tool window's place and size, and what it shows (grabbed next to the
// status file).
QJsonObject keepToolWindow(QQuickWindow* w, const QString& statusFile, const char* name) {
  QJsonObject o;
  if (!w) return o;
  o["width"] = w->width();
  o["height"] = w->height();
  o["png"] = grabClassWindow(w, statusFile, name);
  return o;
}

// Tool messages by "c"/"a" into counts.
void countToolMessage(QJsonObject& counts, const QString& text) {
  const QJsonObject j = QJsonDocument::fromJson(text.toUtf8()).object();
  const QString key = j.value("c").toString() + QLatin1Char('/') + j.value("a").toString();
  counts[key] = counts.value(key).toInt() + 1;
}

// After the countdown, the teacher opens the server's tool pages of the
// class stand-in (class test, cloud storage) one after the other; each is
// kept once its page names itself or failed to load (classtest_teacher.png,
// cloudstorage_teacher.png), then closed. Called once a second; true once
// both are done ("serverPages" of the countdown record).
bool teacherOpensServerPages(std::shared_ptr<RunRecord> rec, const QString& statusFile) {
  struct Page {
    int type;
    const char* key;
    const char* png;
  };
  static const Page kPages[] = {{4, "classTest", "classtest_teacher.png"}, {5, "cloudStorage", "cloudstorage_teacher.png"}};
  QJsonObject pages = rec->countdown.value("serverPagesSeen").toObject();
  for (const Page& p : kPages) {
    if (pages.contains(QLatin1String(p.key))) continue;
    QQuickWindow* w = toolWindow(p.type);
    if (!w) {
      QQuickWindow* main = shownWindow("mainClassWindow");
      QObject* host = main ? QQmlProperty::read(main, QStringLiteral("gadgetHost")).value<QObject*>() : nullptr;
      if (host) {
        QVariant opened;
        QMetaObject::invokeMethod(host, "openTool", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, p.type));
      }
      return false;
    }
    // The page's title, as the last check before this one read it.
    // (The answer renames the holder, so the window keeps it by property.)
    auto* holder = w->property("serverPageProbe").value<QObject*>();
    if (!holder) {
      holder = new QObject(w);
      w->setProperty("serverPageProbe", QVariant::fromValue(holder));
    }
    const QString got = holder->objectName();
    const bool failed = w->property("failed").toBool();
    if (got.startsWith(QLatin1Char('#')) && got.size() > 1) {
      QJsonObject o = keepToolWindow(w, statusFile, p.png);
      o["title"] = got.mid(1);
      o["failed"] = failed;
      pages[QLatin1String(p.key)] = o;
      rec->countdown["serverPagesSeen"] = pages;
      w->close();
      return false;
    }
    if (failed) {
      QJsonObject o = keepToolWindow(w, statusFile, p.png);
      o["failed"] = true;
      pages[QLatin1String(p.key)] = o;
      rec->countdown["serverPagesSeen"] = pages;
      w->close();
      return false;
    }
    runInPage(w, holder,
              QStringLiteral("document.getElementById('title') && document.getElementById('title').textContent || ''"));
    return false;
  }
  rec->countdown["serverPages"] = pages;
  return true;
}

// The teacher opens the stand-in countdown once in class (its page loads
// while the student joins); once the student is ready and the breakout room
// has closed its page announces the start ("st") and sends updates ("sy"), a second apart, until the
// student's page says it shows two (its web engine may take long to start);
// the window is kept once three are out or the student's page has answered
// (countdown_teacher.png).
void teacherRunsCountdown(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                          const QString& statusFile) {
  std::shared_ptr<WebNativeProtocolViewModel> tools = c->getWebNativeProtocolViewModel();
  if (!tools) return;
  QObject::connect(tools.get(), &WebNativeProtocolViewModel::transmitJSData, context, [rec](const QString& text) {
    QJsonObject sent = rec->countdown.value("pageSent").toObject();
    countToolMessage(sent, text);
    rec->countdown["pageSent"] = sent;
  });
  // The student's page says how many updates it shows ("cd"/"seen"): the
  // updates stop then.
  QObject::connect(tools.get(), &WebNativeProtocolViewModel::transmitSyncData, context, [rec](const QString& text) {
    const QJsonObject j = QJsonDocument::fromJson(text.toUtf8()).object();
    if (j.value("c").toString() != QLatin1String("cd") || j.value("a").toString() != QLatin1String("seen")) return;
    rec->countdown["studentPageShows"] = j.value("p").toObject().value("updates");
    rec->countdown["done"] = true;
  });
  auto ready = std::make_shared<bool>(false);
  // After the breakout room has closed: the listener's web engine starts on
  // the student's GUI thread and holds it for seconds on a loaded machine.
  whenOtherReady(c, context, 6500, [ready, rec] {
    *ready = true;
    rec->countdown["startAtMs"] = rec->clock.elapsed();
  });
  auto ticks = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [rec, ready, ticks, timer, statusFile] {
    QQuickWindow* w = toolWindow(1);
    if (!w && !rec->countdown.contains("openedAtMs")) {
      QQuickWindow* main = shownWindow("mainClassWindow");
      QObject* host = main ? QQmlProperty::read(main, QStringLiteral("gadgetHost")).value<QObject*>() : nullptr;
      if (host) {
        QVariant opened;
        QMetaObject::invokeMethod(host, "openTool", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, 1));
        rec->countdown["openedAtMs"] = rec->clock.elapsed();
      }
    }
    const int sent = rec->countdown.value("pageSent").toObject().value("cd/sy").toInt();
    if (w && (sent >= 3 || rec->countdown.contains("done")) && !rec->countdown.contains("window"))
      rec->countdown["window"] = keepToolWindow(w, statusFile, "countdown_teacher.png");
    // One message a second once the page's channel is up, until the
    // student's page has shown some (at most 200 updates).
    const bool done = rec->countdown.contains("done");
    if (w && *ready && !done)
      runInPage(w, nullptr,
                QStringLiteral("(function () { if (!window.bridgeReady) return; window.step = (window.step || 0) + 1;"
                               " if (window.step === 1) window.testSend('{\"c\":\"cd\",\"a\":\"st\",\"b\":1,"
                               "\"wid\":8889,\"p\":{\"left\":60}}');"
                               " else if (window.step <= 201) window.testSend(JSON.stringify({c: 'cd', a: 'sy', b: 1,"
                               " wid: 8889, p: {left: 61 - window.step}})); })()"));
    // Then the server's pages, once the countdown's window is kept.
    const bool pagesDone = rec->countdown.contains("serverPages") ||
                           (done && rec->countdown.contains("window") &&
                            teacherOpensServerPages(rec, statusFile));
    if ((done && rec->countdown.contains("window") && pagesDone) || ++*ticks > 240) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(1000);
}

// The student: the teacher's start opens the listener window; its page
// shows each update; kept once it shows two (countdown_student.png), which
// its page then tells the class ("cd"/"seen").
void studentFollowsCountdown(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                             const QString& statusFile) {
  std::shared_ptr<WebNativeProtocolViewModel> tools = c->getWebNativeProtocolViewModel();
  if (!tools) return;
  QObject::connect(tools.get(), &WebNativeProtocolViewModel::transmitSyncData, context, [rec](const QString& text) {
    QJsonObject got = rec->countdown.value("received").toObject();
    countToolMessage(got, text);
    rec->countdown["received"] = got;
  });
  auto* holder = new QObject(context);
  auto ticks = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [rec, holder, ticks, timer, statusFile] {
    QQuickWindow* w = toolWindow(1);
    if (w && !rec->countdown.contains("openedAtMs")) {
      rec->countdown["openedAtMs"] = rec->clock.elapsed();
      QObject* view = w->property("view").value<QObject*>();
      rec->countdown["address"] = view ? view->property("url").toUrl().toString(QUrl::RemoveQuery) : QString();
    }
    // The page's texts, as it shows them.
    if (holder->objectName().startsWith(QLatin1Char('#'))) {
      const QJsonArray texts = QJsonDocument::fromJson(holder->objectName().mid(1).toUtf8()).array();
      holder->setObjectName(QString());
      QJsonArray updates;
      for (const auto& t : texts) {
        const QJsonObject j = QJsonDocument::fromJson(t.toString().toUtf8()).object();
        if (j.value("c").toString() != QLatin1String("cd") || j.value("a").toString() != QLatin1String("sy")) continue;
        QJsonObject u;
        u["left"] = j.value("p").toObject().value("left");
        u["from"] = j.value("remote").toObject().value("uid");
        updates.append(u);
      }
      rec->countdown["pageShows"] = updates;
      if (updates.size() >= 2) {
        rec->countdown["window"] = keepToolWindow(w, statusFile, "countdown_student.png");
        rec->countdown["done"] = true;
        // The page tells the class what it shows, as a tool page answers.
        runInPage(w, nullptr,
                  QStringLiteral("window.testSend(JSON.stringify({c: 'cd', a: 'seen', b: 1, wid: 8889, p: {updates: %1}}))")
                      .arg(updates.size()));
        timer->stop();
        timer->deleteLater();
        return;
      }
    }
    if (w) runInPage(w, holder, QStringLiteral("window.logTexts ? window.logTexts() : '[]'"));
    if (++*ticks > 600) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(250);
}

// ---- Board step.

// The board's finished elements (drawn or selected) by owner uid.
QJsonObject boardOwners(ALPaintedItem* canvas) {
  QJsonObject owners;
  if (!canvas || !canvas->board()) return owners;
  for (const auto& e : canvas->board()->totalElements()) {
    if (!e) continue;
    const auto s = e->snapshot();
    if (s.status != StatusNormal && s.status != StatusSelected) continue;
    const QString uid = QString::number(s.uid);
    owners[uid] = owners.value(uid).toInt() + 1;
  }
  return owners;
}

int ownerCount(const QJsonObject& owners, const QString& uid) { return owners.value(uid).toInt(); }

int ownerTotal(const QJsonObject& owners) {
  int n = 0;
  for (const auto& v : owners) n += v.toInt();
  return n;
}

// Keeps the board as this side shows it once its first page has stopped
// changing (a peer's elements are drawn on the pages after the board took
// them; a picture's file arrives later still): the class window
// (board.png) and the first page as the canvas stores it (board_page.png),
// with the canvas's place in the window. Asked every 500 ms, at most 40
// times; then kept as it is.
void keepBoardWhenSettled(QObject* context, std::shared_ptr<RunRecord> rec, const QString& statusFile,
                          std::function<void()> done) {
  auto last = std::make_shared<QImage>();
  auto tries = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [rec, statusFile, done, last, tries, timer] {
    QQuickWindow* w = nullptr;
    ALPaintedItem* canvas = classBoardCanvas(&w);
    const QImage page = canvas ? canvas->pageImage(0) : QImage();
    const bool settled = !page.isNull() && page == *last;
    *last = page;
    if (!settled && ++*tries < 40) return;
    timer->stop();
    timer->deleteLater();
    QJsonObject kept;
    kept["settled"] = settled;
    kept["png"] = grabClassWindow(w, statusFile, "board.png");
    const QString pagePng = QFileInfo(statusFile).absolutePath() + QStringLiteral("/board_page.png");
    kept["pagePng"] = !page.isNull() && page.save(pagePng) ? pagePng : QString();
    if (canvas) {
      const QPointF at = canvas->mapToScene(QPointF(0, 0));
      kept["canvas"] = QJsonArray{qRound(at.x()), qRound(at.y()), qRound(canvas->width()), qRound(canvas->height())};
      kept["contentY"] = canvas->curContentY();
    }
    kept["atMs"] = rec->clock.elapsed();
    rec->boardStep["kept"] = kept;
    done();
  });
  timer->start(500);
}

// The student, once given the drawing right, draws a magenta stroke of its
// own with the mouse; once the teacher's note names how many elements the
// reopened file holds (reloadedNote, "<teacher status>.board"), it waits for
// its board to hold that many, none of them its own any more (the file's
// packs clear the board first), and keeps the board.
void studentDrawsBack(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                      const QString& statusFile, const QString& reloadedNote) {
  QLClassManCtlController* cc = c->classManCtlController();
  if (!cc) return;
  auto step = std::make_shared<int>(0);
  auto want = std::make_shared<int>(-1);
  auto ticks = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [cc, rec, context, statusFile, reloadedNote, step, want, ticks, timer] {
    // Nothing to look at before the drawing right (the window's items are
    // not walked meanwhile).
    if (*step == 0 && !cc->currentUserPaintAuth() && ++*ticks <= 600) return;
    QQuickWindow* w = nullptr;
    ALPaintedItem* canvas = classBoardCanvas(&w);
    const QString self = QString::number(QLAccount::instance()->uid());
    if (*step == 0 && canvas && cc->currentUserPaintAuth()) {
      rec->boardStep["drawingRightAtMs"] = rec->clock.elapsed();
      const QPointF from(canvas->width() * 0.6, canvas->height() * 0.8), to(canvas->width() * 0.9, canvas->height() * 0.9);
      const QColor colour(255, 0, 255);
      canvas->setPenWidth(8);
      canvas->setPenColor(colour);
      canvas->setPenShape(ElementDoodle);
      canvas->setPenMode(ALPaintedItem::PenDraw);
      dragInWindow(w, canvas->mapToScene(from), canvas->mapToScene(to), 10);
      QJsonObject stroke;
      stroke["from"] = QJsonArray{qRound(from.x()), qRound(from.y())};
      stroke["to"] = QJsonArray{qRound(to.x()), qRound(to.y())};
      stroke["rgb"] = static_cast<int>(colour.rgb() & 0xffffff);
      stroke["atMs"] = rec->clock.elapsed();
      rec->boardStep["stroke"] = stroke;
      LOGFMTI("[%s] drew back on the board", "QLTestDriver");
      *step = 1;
    }
    // Read after the drawing: the stroke is finished once the mouse is
    // released, and the teacher may reopen its file (which clears this board)
    // before the next tick on a busy machine, so it is looked for in the tick
    // that drew it as well.
    const QJsonObject owners = boardOwners(canvas);
    if (*step == 1 && ownerCount(owners, self) >= 1) {
      rec->boardStep["strokeOnOwnBoardAtMs"] = rec->clock.elapsed();
      *step = 2;
    } else if (*step == 2) {
      QFile note(reloadedNote);
      if (note.open(QIODevice::ReadOnly)) {
        const QJsonObject n = QJsonDocument::fromJson(note.readAll()).object();
        if (n.contains("elements")) {
          *want = n.value("elements").toInt();
          rec->boardStep["teacherReopenedWith"] = *want;
          *step = 3;
        }
      }
    } else if (*step == 3 && ownerCount(owners, self) == 0 && ownerTotal(owners) == *want) {
      rec->boardStep["reloadedAtMs"] = rec->clock.elapsed();
      rec->boardStep["reloadedOwners"] = owners;
      *step = 4;
      keepBoardWhenSettled(context, rec, statusFile, [rec] { rec->boardStep["done"] = true; });
    }
    if (*step == 4 || ++*ticks > 600) {
      if (*step != 4) rec->boardStep["stoppedAtStep"] = *step;
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(250);
}

// The teacher, once it has drawn and its board holds the student's finished
// stroke, saves the board in both formats in its data folder
// ("boards/class_board.QorJson", ".QorDoc") and opens the .QorDoc again:
// the canvas clears, shows the file and sends it to the class. Once sent,
// it notes the element count for the student (noteFile) and keeps the
// board.
void teacherReopensBoard(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                         const QString& statusFile) {
  QLClassManCtlController* cc = c->classManCtlController();
  if (!cc) return;
  auto step = std::make_shared<int>(0);
  auto sent = std::make_shared<bool>(false);
  auto ticks = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [cc, rec, context, statusFile, step, sent, ticks, timer] {
    QString student;
    bool studentMayDraw = false;
    for (QLUserDataItem* s : cc->studentDataItemList())
      if (s && student.isEmpty()) {
        student = s->uid();
        studentMayDraw = s->paintAuth();
      }
    // Nothing to look at before the student may draw (the window's items
    // are not walked meanwhile).
    if (*step == 0 && !(rec->drew && studentMayDraw) && ++*ticks <= 600) return;
    QQuickWindow* w = nullptr;
    ALPaintedItem* canvas = classBoardCanvas(&w);
    const QString self = QString::number(QLAccount::instance()->uid());
    const QJsonObject owners = boardOwners(canvas);
    if (*step == 0 && canvas && rec->drew && !student.isEmpty() && ownerCount(owners, student) >= 1 &&
        ownerCount(owners, self) >= 5) {
      rec->boardStep["studentStrokeAtMs"] = rec->clock.elapsed();
      rec->boardStep["savedOwners"] = owners;
      rec->boardStep["savedElements"] = boardElements();
      const QString folder = QLDataPaths::appDataFolder() + QStringLiteral("/boards");
      QDir().mkpath(folder);
      const QString json = folder + QStringLiteral("/class_board.QorJson");
      const QString doc = folder + QStringLiteral("/class_board.QorDoc");
      QJsonObject save;
      for (const QString& file : {json, doc}) {
        QJsonObject one;
        one["errorFlag"] = canvas->saveElementsToFile(file);
        one["bytes"] = QFileInfo(file).size();
        one["file"] = file;
        save[QFileInfo(file).suffix()] = one;
      }
      rec->boardStep["save"] = save;
      // The load's packs: groupElementsSentFinished once the last is out.
      QObject::connect(canvas, &ALPaintedItem::groupElementsSentFinished, timer, [sent] { *sent = true; });
      QJsonObject load;
      load["file"] = doc;
      load["errorFlag"] = canvas->loadElementsFromFile(doc);
      const QJsonObject loaded = boardOwners(canvas);
      load["elements"] = ownerTotal(loaded);
      load["owners"] = loaded;
      load["atMs"] = rec->clock.elapsed();
      rec->boardStep["load"] = load;
      LOGFMTI("[%s] board saved and opened again (%d elements)", "QLTestDriver", ownerTotal(loaded));
      *step = 1;
    } else if (*step == 1 && *sent) {
      rec->boardStep["sentAtMs"] = rec->clock.elapsed();
      *step = 2;
    } else if (*step == 2) {
      QJsonObject note;
      note["elements"] = rec->boardStep.value("load").toObject().value("elements");
      writeFileAtomically(statusFile + QStringLiteral(".board"), QJsonDocument(note).toJson(QJsonDocument::Compact));
      *step = 3;
      keepBoardWhenSettled(context, rec, statusFile, [rec] { rec->boardStep["done"] = true; });
    }
    if (*step == 3 || ++*ticks > 600) {
      if (*step != 3) rec->boardStep["stoppedAtStep"] = *step;
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(250);
}

// What the class shows now, kept as the snapshot the status is written from
// (the close clears the members, the board and the video tiles).
void takeSnapshot(QLApplication* app, RunRecord& rec, const char* ending) {
  rec.ending = QString::fromLatin1(ending);
  QJsonObject o;
  QLAppController* c = app->controller();
  auto login = c ? c->getLoginManager() : nullptr;
  QLClassManCtlController* cc = c ? c->classManCtlController() : nullptr;
  o["uid"] = QString::number(QLAccount::instance()->uid());
  o["loginResult"] = login ? static_cast<int>(login->loginResult()) : -1;
  // Both come from the profile fetched after the login.
  o["nickname"] = login ? login->nickname() : QString();
  o["avatarUrl"] = login ? login->avatarUrl() : QString();
  o["joinResult"] = rec.joinResult;
  o["joinMessage"] = rec.joinMessage;
  o["joinedAtMs"] = rec.joinedAtMs;
  o["ending"] = QString::fromLatin1(ending);
  if (cc) {
    o["role"] = cc->currentUserRole();
    o["classroomIsRunning"] = cc->classroomIsRunning();
    o["membersInClass"] = cc->memberInClassCount();
    o["maxMembersInClass"] = rec.maxMembersInClass;
    const auto monitor = QLMonitorMgr::instance();
    o["monitorRunning"] = monitor && monitor->running();
    QLUserDataItem* teacher = cc->teacherDataItem();
    o["teacherUid"] = teacher ? teacher->property("uid").toString() : QString();
    QJsonArray students;
    for (QLUserDataItem* s : cc->studentDataItemList()) students.append(s->property("uid").toString());
    o["students"] = students;
  }
  if (!rec.bookTitle.isEmpty()) o["booking"] = bookingRecord(c ? c->classScheduleMgr() : nullptr, rec);
  if (DeviceManager* dm = DeviceManager::existing()) {
    QJsonObject d;
    d["cameras"] = QJsonArray::fromStringList(dm->cameraList());
    d["microphones"] = QJsonArray::fromStringList(dm->microphoneList());
    d["speakers"] = QJsonArray::fromStringList(dm->speakerList());
    d["camera"] = dm->curCameraID();
    d["microphone"] = dm->curMicrophoneID();
    d["speaker"] = dm->curSpeakerID();
    d["information"] = QJsonArray::fromStringList(rec.deviceInfo);
    d["publicAddress"] = rec.publicAddress;
    o["devices"] = d;
  }
  o["boardElements"] = boardElements();
  o["drewOnBoard"] = rec.drew;
  o["upgradeAnswers"] = rec.upgradeAnswers;
  o["upgradeNeeded"] = rec.upgradeNeeded;
  if (std::shared_ptr<ClassViewModel> vm = c ? c->classViewModel() : nullptr) {
    QJsonObject sync;
    sync["askedUid"] = QString::number(vm->firstSyncAskedUid());
    sync["askedBy"] = QJsonArray::fromStringList(rec.syncAskedBy);
    sync["answersReceived"] = rec.syncDataReceived;
    o["firstSync"] = sync;
    // The class clock as the seat area's title bar shows it at the end
    // (the last text it showed while the class ran).
    QJsonObject clock;
    clock["title"] = vm->classTitle();
    clock["text"] = vm->meetingStartTS();
    clock["state"] = vm->classState();
    o["clock"] = rec.lastClock.isEmpty() ? clock : rec.lastClock;
  }
  o["video"] = videoRecord();
  o["chatPage"] = chatPageRecord();
  if (c && c->uiAppHandler()) o["displayedUsersAnswered"] = c->uiAppHandler()->displayedAnswers();
  rec.snapshot = o;
}

// The snapshot and what the run recorded since; written again as the
// close goes on.
void writeRecord(RunRecord& rec, const QString& path) {
  QJsonObject o = rec.snapshot;
  o["ending"] = rec.ending;
  o["chatLines"] = rec.chatLines;
  o["breakout"] = rec.breakout;
  if (!rec.approval.isEmpty()) o["approval"] = rec.approval;
  if (!rec.countdown.isEmpty()) o["countdown"] = rec.countdown;
  if (!rec.share.isEmpty()) o["share"] = rec.share;
  if (!rec.boardStep.isEmpty()) o["boardStep"] = rec.boardStep;
  o["joinStates"] = rec.joinStates;
  o["membersSeen"] = rec.membersSeen;
  o["memberChanges"] = rec.memberChanges;
  o["ordersReceived"] = rec.ordersReceived;
  o["asked"] = rec.asked;
  o["closeSteps"] = rec.closeSteps;
  o["ranMs"] = rec.clock.elapsed();
  writeFileAtomically(path, QJsonDocument(o).toJson(QJsonDocument::Indented));
  rec.written = true;
}

void writeStatus(QLApplication* app, RunRecord& rec, const QString& path, const char* ending) {
  if (rec.written) return;
  if (rec.snapshot.isEmpty()) takeSnapshot(app, rec, ending);
  rec.ending = QString::fromLatin1(ending);
  writeRecord(rec, path);
}


// Runs fn once pred holds (asked every 250 ms) or maxMs have passed; fn
// is told whether pred held.
void waitUntil(QObject* context, std::function<bool()> pred, int maxMs, std::function<void(bool)> fn) {
  if (pred()) {
    fn(true);
    return;
  }
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [timer, pred, maxMs, fn, clock] {
    const bool held = pred();
    if (!held && clock->elapsed() < maxMs) return;
    timer->stop();
    timer->deleteLater();
    fn(held);
  });
  timer->start(250);
}

// ---- Join states and who each side sees ----------------------------------

// The join states in the order the application controller reports them
// (the device worker's state arrives queued, ahead of the next state).
void recordJoinStates(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context) {
  if (c->joiningClassFlowStatus() != QLEnum::JoiningIdle)
    rec->joinStates.append(static_cast<int>(c->joiningClassFlowStatus()));
  QObject::connect(c, &QLAppController::joiningClassFlowStatusChanged, context,
                   [rec](QLEnum::JoiningClassFlowState st) { rec->joinStates.append(static_cast<int>(st)); });
}

// ---- Class orders and in-class operations --------------------------------

int libraryMuted() {
  HXKit* kit = QLCallMgr::instance()->kit();
  std::shared_ptr<ZRMCallManagerProtocol> cm = kit ? kit->getCallManager() : nullptr;
  return cm ? cm->isMuted() : -1;
}

// Every member item's microphone, stage place, drawing right, cups and hand
// (the own item also with the library's microphone mute), recorded with the
// wall-clock time as each changes: from the item's signals (right after the
// handler that changed it, so the own item's library mute is already set)
// and ten times a second (new items, the library's mute).
void recordMember(QLClassManCtlController* cc, RunRecord& rec, QLUserDataItem* item) {
  if (!item || item->uid().isEmpty()) return;
  const QString uid = item->uid();
  QJsonObject seen;
  seen["role"] = item->userRole();
  seen["name"] = item->name();
  rec.membersSeen[uid] = seen;
  QJsonObject state;
  state["mic"] = item->micState();
  state["stage"] = item->isOnStage();
  state["paint"] = item->paintAuth();
  state["cups"] = item->rewardCount();
  state["hand"] = item->handup();
  const bool self = item == cc->currentUserDataItem();
  if (self) state["libraryMuted"] = libraryMuted();
  const QJsonObject last = rec.memberStates.value(uid).toObject();
  if (last == state) return;
  if (last.value("mic").toInt(-1) == QLUserDataItem::MIC_OFF && item->micState() == QLUserDataItem::MIC_ON)
    ++rec.micCycles[uid];
  rec.memberStates[uid] = state;
  QJsonObject change = state;
  change["uid"] = uid;
  change["self"] = self;
  change["atMs"] = wallMs();
  rec.memberChanges.append(change);
}

void watchMembers(QLClassManCtlController* cc, std::shared_ptr<RunRecord> rec, QObject* context) {
  auto watched = std::make_shared<QList<QPointer<QLUserDataItem>>>();
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [cc, rec, context, watched] {
    QList<QLUserDataItem*> items = cc->studentDataItemList();
    if (QLUserDataItem* t = cc->teacherDataItem()) items.prepend(t);
    QLUserDataItem* self = cc->currentUserDataItem();
    if (self && !items.contains(self)) items.append(self);
    for (QLUserDataItem* item : items) {
      if (!item) continue;
      if (!watched->contains(item)) {
        watched->append(item);
        QPointer<QLUserDataItem> p = item;
        // Another member's item at once (a hand raised and lowered in one
        // go is two changes); the own item once the handler has also set
        // the library's microphone.
        auto later = [cc, rec, context, p] {
          if (p && p != cc->currentUserDataItem()) recordMember(cc, *rec, p);
          QTimer::singleShot(0, context, [cc, rec, p] {
            if (p) recordMember(cc, *rec, p);
          });
        };
        QObject::connect(item, &QLUserDataItem::micStateChanged, context, later);
        QObject::connect(item, &QLUserDataItem::isOnstateChanged, context, later);
        QObject::connect(item, &QLUserDataItem::paintAuthChanged, context, later);
        QObject::connect(item, &QLUserDataItem::rewardCountChanged, context, later);
        QObject::connect(item, &QLUserDataItem::handupChanged, context, later);
      }
      recordMember(cc, *rec, item);
    }
  });
  timer->start(100);
}

void closeStep(RunRecord& rec, const QString& step) {
  if (!rec.closing) return;
  QJsonObject o;
  o["step"] = step;
  o["atMs"] = wallMs();
  rec.closeSteps.append(o);
  LOGFMTI("[%s] close step: %s", "QLTestDriver", step.toUtf8().constData());
}

// Class orders as they arrive (event, sender, parameters).
void recordOrders(QLClassManCtlController* cc, std::shared_ptr<RunRecord> rec, QObject* context) {
  QObject::connect(cc, &QLClassManCtlController::customSignalReceived, context, [cc, rec](ZRMCustomSignal s) {
    int event = 0;
    if (s.option && s.option->is_object()) {
      const auto it = s.option->find("event");
      if (it != s.option->end() && it->is_number_integer()) event = it->get<int>();
    }
    QJsonObject o;
    o["event"] = event;
    o["from"] = QString::number(s.fromUid);
    o["atMs"] = wallMs();
    if (s.info) o["info"] = QString::fromStdString(s.info->dump());
    rec->ordersReceived.append(o);
    if (event == 4) closeStep(*rec, QStringLiteral("class end order received (event 4)"));
    // The items as the order left them (its handler has run, the library's
    // mute included): orders handled back to back still show each step.
    QList<QLUserDataItem*> items = cc->studentDataItemList();
    if (QLUserDataItem* t = cc->teacherDataItem()) items.prepend(t);
    for (QLUserDataItem* item : items) recordMember(cc, *rec, item);
  });
}

void ask(RunRecord& rec, const QString& op) {
  QJsonObject o;
  o["op"] = op;
  o["atMs"] = wallMs();
  rec.asked.append(o);
  LOGFMTI("[%s] asks: %s", "QLTestDriver", op.toUtf8().constData());
}

// The teacher's operations on the student, one after the other from 7 s
// after the student is ready (after the breakout room): on stage, microphone
// off and 6 s later on (on a busy machine the student may apply the order
// seconds late; what is left of the stretch is still long enough to hear
// the silence), the drawing right and a cup. Each goes to the
// application server, whose custom signal tells both sides. Each step is
// timed from the one before, so a busy moment cannot bunch them up.
void driveClassOps(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context) {
  QLClassManCtlController* cc = c->classManCtlController();
  if (!cc) return;
  struct Op {
    int afterMs;
    const char* name;
    std::function<void(const QString&)> run;
  };
  auto ops = std::make_shared<std::vector<Op>>(std::vector<Op>{
      {7000, "stage on", [cc](const QString& u) { cc->requestStuUpDown(u, true); }},
      {1000, "microphone off", [cc](const QString& u) { cc->requestCtrlStuMicState(u, QLUserDataItem::MIC_OFF); }},
      {6000, "microphone on", [cc](const QString& u) { cc->requestCtrlStuMicState(u, QLUserDataItem::MIC_ON); }},
      {1000, "drawing right", [cc](const QString& u) { cc->requestStuPaintAuth(u, true); }},
      {500, "cup", [cc](const QString& u) { cc->requestRewardStu(u); }},
  });
  auto step = std::make_shared<std::function<void(size_t)>>();
  *step = [cc, rec, context, ops, weak = std::weak_ptr<std::function<void(size_t)>>(step)](size_t i) {
    if (i >= ops->size()) return;
    QString uid;
    for (QLUserDataItem* s : cc->studentDataItemList())
      if (s && uid.isEmpty()) uid = s->uid();
    if (uid.isEmpty()) return;
    ask(*rec, QStringLiteral("%1 %2").arg(QLatin1String((*ops)[i].name), uid));
    (*ops)[i].run(uid);
    if (i + 1 < ops->size())
      QTimer::singleShot((*ops)[i + 1].afterMs, context, [weak, i] {
        if (auto next = weak.lock()) (*next)(i + 1);
      });
  };
  // The chain lives as long as the context.
  QObject::connect(context, &QObject::destroyed, [step] {});
  whenOtherReady(c, context, (*ops)[0].afterMs, [step] { (*step)(0); });
}

// ---- Closing the class ----------------------------------------------------

struct CloseFlags {
  bool courseEnded = false;
  bool leaveAnswered = false;
};

// The close steps: the view model's calls into the other controllers
// (wrapped, in the order it makes them) and the class controller's and
// clock's signals, recorded once the run closes.
std::shared_ptr<CloseFlags> recordCloseSteps(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context) {
  auto flags = std::make_shared<CloseFlags>();
  std::shared_ptr<ClassViewModel> vmp = c->classViewModel();
  QLClassManCtlController* cc = c->classManCtlController();
  if (!vmp || !cc) return flags;
  ClassViewModel* vm = vmp.get();
  ClassViewModel::Services s = vm->services();
  auto wrap0 = [rec](std::function<void()>& fn, const char* name) {
    if (!fn) return;
    fn = [rec, inner = fn, name] {
      closeStep(*rec, QLatin1String(name));
      inner();
    };
  };
  auto wrap1 = [rec](auto& fn, const char* name) {
    if (!fn) return;
    fn = [rec, inner = fn, name](auto v) {
      closeStep(*rec, QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(static_cast<int>(v)));
      inner(v);
    };
  };
  wrap0(s.stopLocalRecord, "local recording stopped");
  wrap1(s.reportCloudRecordState, "record state reported:");
  wrap1(s.setShareRecording, "share recording flag:");
  wrap1(s.setRecordStatus, "record status:");
  wrap0(s.stopCloudRecord, "cloud recording stopped");
  wrap0(s.stopScreenShare, "screen share stopped");
  wrap0(s.stopMonitor, "picture monitor stopped");
  wrap1(s.handleClassClosed, "class window closed, home opened, reason");
  wrap0(s.closeClassTools, "class tools closed");
  if (s.customQuit)
    s.customQuit = [rec, inner = s.customQuit] {
      rec->quitAsked = true;
      closeStep(*rec, QStringLiteral("quit asked"));
      inner();
    };
  wrap0(s.quitRequested, "application quit requested");
  vm->setServices(std::move(s));
  QObject::connect(cc, &QLClassManCtlController::courseWillEnd, context, [rec](const QString&, int reason) {
    closeStep(*rec, QStringLiteral("course will end (reason %1), call hung up, %2 sent").arg(reason).arg(
                        rec->closing ? QStringLiteral("leave or end") : QStringLiteral("nothing")));
  });
  QObject::connect(cc, &QLClassManCtlController::courseEnd, context, [rec, flags](const QString&, int reason) {
    flags->courseEnded = true;
    closeStep(*rec, QStringLiteral("course ended (reason %1)").arg(reason));
  });
  QObject::connect(cc, &QLClassManCtlController::courseLeavingFinished, context, [rec, flags](bool end) {
    flags->leaveAnswered = true;
    closeStep(*rec, end ? QStringLiteral("server answered the end") : QStringLiteral("server answered the leave"));
  });
  QObject::connect(cc, &QLClassManCtlController::classroomIsRunningChanged, context, [rec, cc] {
    if (!cc->classroomIsRunning()) closeStep(*rec, QStringLiteral("class no longer running"));
  });
  QObject::connect(vm, &ClassViewModel::meetingStartTSChanged, context, [rec, vm] {
    if (vm->meetingStartTS().isEmpty()) {
      closeStep(*rec, QStringLiteral("clock stopped"));
      return;
    }
    QJsonObject clock;
    clock["title"] = vm->classTitle();
    clock["text"] = vm->meetingStartTS();
    clock["state"] = vm->classState();
    rec->lastClock = clock;
  });
  return flags;
}

// ---- Share step ------------------------------------------------------------
// QORLEN_TEST_SHARE=teacher: before it closes the class the teacher shares
// its screen through the share controller (the server's authority, then the
// "809" participant invited into the call); "<status>.share_shown" once its
// own share window is drawn (its screen then shows what it shares; its place
// and the screen's area recorded); once the
// file QORLEN_TEST_SHARE_SEEN exists (the student has kept its picture; at
// most 120 s) it keeps its screen (share_teacher_screen.png) and stops the
// share, then waits (at most 30 s) for the share member to leave.
// QORLEN_TEST_SHARE=watch (the student): the share member as it comes and
// goes; its share window's frames; once the teacher's window is drawn
// (QORLEN_TEST_SHARE_SHOWN) and 30 more frames have been shown, the window is
// kept (share_student.png, with the share view's place in it) and
// "<status>.share_seen" written; its close waits (at most 180 s) for the
// share member to leave.

// The share member (the "809" participant) as this side's class sees it
// come and go, wall-clock ms.
void recordShareMember(QLClassManCtlController* cc, std::shared_ptr<RunRecord> rec, QObject* context) {
  QObject::connect(cc, &QLClassManCtlController::hasShareScreenChanged, context, [cc, rec] {
    QLUserDataItem* item = cc->shareScreenDataItem();
    if (cc->hasShareScreen()) {
      rec->share["memberUid"] = item ? item->uid() : QString();
      rec->share["memberSeenAtMs"] = wallMs();
    } else if (rec->share.contains("memberSeenAtMs")) {
      rec->share["memberLeftAtMs"] = wallMs();
    }
  });
}

void teacherSharesScreen(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                         const QString& statusFile, std::function<void()> then) {
  QLScreenShareController* share = c->screenShareController();
  QLClassManCtlController* cc = c->classManCtlController();
  if (!share || !cc || cc->memberInClassCount() < 2) {
    rec->share["skipped"] = true;
    then();
    return;
  }
  recordShareMember(cc, rec, context);
  QObject::connect(share, &QLScreenShareController::screenShareStarted, context,
                   [rec] { rec->share["startedAtMs"] = wallMs(); });
  QObject::connect(share, &QLScreenShareController::screenShareStartDenied, context,
                   [rec](int status, const QString& holder) { rec->share["denied"] = QJsonArray{status, holder}; });
  QObject::connect(share, &QLScreenShareController::screenShareStoped, context,
                   [rec] { rec->share["stoppedAtMs"] = wallMs(); });
  rec->share["askedAtMs"] = wallMs();
  LOGFMTI("[%s] shares its screen", "QLTestDriver");
  share->startScreenShare();
  // Its own share window drawn: a frame swapped after it shows.
  waitUntil(
      context, [] { return shownWindow("shareScreenWindow") && shownWindow("shareScreenWindow")->isExposed(); }, 120000,
      [rec, context, statusFile](bool shown) {
        QQuickWindow* w = shown ? shownWindow("shareScreenWindow") : nullptr;
        if (!w) return;
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(w, &QQuickWindow::frameSwapped, context, [rec, statusFile, once, w] {
          QObject::disconnect(*once);
          rec->share["windowShownAtMs"] = wallMs();
          // Where it is on its screen (the sharer's keeps to the right).
          const QRect area = w->screen() ? w->screen()->availableGeometry() : QRect();
          rec->share["window"] = QJsonObject{{"x", w->x()}, {"y", w->y()}, {"width", w->width()}, {"height", w->height()}};
          rec->share["screenArea"] = QJsonObject{
              {"x", area.x()}, {"y", area.y()}, {"width", area.width()}, {"height", area.height()}};
          writeFileAtomically(statusFile + QStringLiteral(".share_shown"), QByteArray::number(wallMs()));
        });
        w->update();
      });
  const QString seenFile = qEnvironmentVariable("QORLEN_TEST_SHARE_SEEN");
  waitUntil(
      context, [rec, seenFile] { return rec->share.contains("denied") || (!seenFile.isEmpty() && QFile::exists(seenFile)); },
      120000, [rec, share, cc, context, statusFile, then](bool) {
        rec->share["studentSaw"] = !rec->share.contains("denied");
        // The teacher's screen as the participant captures it.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
          const QString path = QFileInfo(statusFile).absolutePath() + QStringLiteral("/share_teacher_screen.png");
          if (screen->grabWindow(0).save(path)) rec->share["screenPng"] = path;
        }
        rec->share["stopAskedAtMs"] = wallMs();
        share->stopScreenShare();
        waitUntil(
            context, [share, cc] { return !share->shareIsRunning() && !cc->hasShareScreen(); }, 30000,
            [rec, then](bool ended) {
              rec->share["ended"] = ended;
              then();
            });
      });
}

void studentWatchesShare(std::shared_ptr<RunRecord> rec, QObject* context, const QString& statusFile) {
  const QString shownFile = qEnvironmentVariable("QORLEN_TEST_SHARE_SHOWN");
  auto framesAtShown = std::make_shared<int>(-1);
  auto ticks = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [rec, timer, statusFile, shownFile, framesAtShown, ticks] {
    QQuickWindow* w = shownWindow("shareScreenWindow");
    if (w) {
      if (!rec->share.contains("windowShownAtMs")) rec->share["windowShownAtMs"] = wallMs();
      const int frames = w->property("shareFramesShown").toInt();
      rec->share["framesShown"] = frames;
      rec->share["tokensDropped"] = w->property("shareTokensDropped").toInt();
      if (*framesAtShown < 0 && !shownFile.isEmpty() && QFile::exists(shownFile)) *framesAtShown = frames;
      QQuickItem* view = findItem(w->contentItem(), QStringLiteral("shareVideo"));
      if (view && *framesAtShown >= 0 && frames >= *framesAtShown + 30) {
        const QPointF at = view->mapToScene(QPointF(0, 0));
        rec->share["view"] = QJsonObject{{"x", qRound(at.x())},
                                         {"y", qRound(at.y())},
                                         {"width", qRound(view->width())},
                                         {"height", qRound(view->height())}};
        rec->share["framesAtTeacherShown"] = *framesAtShown;
        rec->share["framesAtPng"] = frames;
        rec->share["png"] = grabClassWindow(w, statusFile, "share_student.png");
        rec->share["pngAtMs"] = wallMs();
        writeFileAtomically(statusFile + QStringLiteral(".share_seen"), QByteArray::number(wallMs()));
        timer->stop();
        timer->deleteLater();
        return;
      }
    }
    if (++*ticks > 2400) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(250);
}

// The close of a run with the share step: the teacher shares first; the
// student waits for the share to end.
std::function<void(const char*)> closeAfterShare(QLApplication* app, std::shared_ptr<RunRecord> rec,
                                                 const QString& statusFile, std::function<void(const char*)> closeRun) {
  const QString mode = qEnvironmentVariable("QORLEN_TEST_SHARE");
  QPointer<QLApplication> papp = app;
  if (mode == QLatin1String("teacher"))
    return [papp, rec, statusFile, closeRun](const char* ending) {
      QLAppController* c = papp ? papp->controller() : nullptr;
      if (!c || rec->share.contains("askedAtMs") || rec->share.contains("skipped")) return;
      teacherSharesScreen(c, rec, papp, statusFile, [closeRun, ending] { closeRun(ending); });
    };
  if (mode == QLatin1String("watch"))
    return [papp, rec, closeRun](const char* ending) {
      if (!papp || rec->share.contains("closeWaitFromMs")) return;
      rec->share["closeWaitFromMs"] = wallMs();
      waitUntil(
          papp, [rec] { return rec->share.contains("memberLeftAtMs"); }, 180000,
          [closeRun, ending](bool) { closeRun(ending); });
    };
  return closeRun;
}

}  // namespace

void QLTestDriver::applyLibraryDeployment() {
  const QLDeploy& deploy = QLDeploy::instance();
  for (const char* env : {"dev", "prod"}) {
    const QString server = deploy.hxApiServer(QString::fromLatin1(env));
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon > 0 ? server.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535) continue;
    ZRMHttpOption::setServer(env, server.left(colon).toStdString(), static_cast<uint16_t>(port));
    LOGFMTI("[%s] library API server of %s: %s", "QLTestDriver", env, server.toUtf8().constData());
  }
  if (deploy.loopbackRelays()) ZRMCallManager::setLoopbackRelaysAllowed(true);
  const QString camera = qEnvironmentVariable("QORLEN_TEST_CAMERA");
  if (!camera.isEmpty()) useTestCamera(camera);
}

void QLTestDriver::startRunDriver(QLApplication* app) {
  const QString statusFile = qEnvironmentVariable("QORLEN_TEST_STATUS_FILE");
  QLAppController* c = app->controller();
  if (statusFile.isEmpty() || !c) return;
  bool ok = false;
  int runMs = qEnvironmentVariableIntValue("QORLEN_TEST_RUN_MS", &ok);
  if (!ok || runMs <= 0) runMs = 20000;
  int joinWaitMs = qEnvironmentVariableIntValue("QORLEN_TEST_JOIN_WAIT_MS", &ok);
  if (!ok || joinWaitMs <= 0) joinWaitMs = 90000;

  auto rec = std::make_shared<RunRecord>();
  rec->clock.start();
  QPointer<QLApplication> papp = app;
  // Leaves through the exit manager's quit unless a close already asked.
  auto quitOnce = [papp, rec] {
    if (!papp || rec->quitAsked) return;
    rec->quitAsked = true;
    closeStep(*rec, QStringLiteral("run ends: quit"));
    QLAppController* ctl = papp->controller();
    if (ctl && ctl->appExitMgr()) ctl->appExitMgr()->customQuit();
    else papp->requestQuit();
  };
  auto finish = [papp, rec, statusFile, quitOnce](const char* ending) {
    if (!papp || rec->written) return;
    writeStatus(papp, *rec, statusFile, ending);
    LOGFMTI("[%s] run ends (%s)", "QLTestDriver", ending);
    quitOnce();
  };
  QLClassManCtlController* cc = c->classManCtlController();
  recordJoinStates(c, rec, app);
  watchMembers(cc, rec, app);
  recordOrders(cc, rec, app);
  const std::shared_ptr<CloseFlags> closeFlags = recordCloseSteps(c, rec, app);
  // Whatever the close leaves undone, the status holds what happened
  // until the program quits.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, app, [rec, statusFile] {
    if (rec->snapshot.isEmpty()) return;
    closeStep(*rec, QStringLiteral("application quits"));
    writeRecord(*rec, statusFile);
  });
  // The end of the run: with QORLEN_TEST_CLOSE=end the class is closed
  // for everybody (closeClass(true)) once the file named by
  // QORLEN_TEST_CLOSE_AFTER exists (the other side's status is taken; at
  // most 40 s); with "passive" the status is taken, "<status>.ready"
  // written, and the run waits (at most 40 s) for the class to end by
  // itself; otherwise it quits at once.
  const QString closeMode = qEnvironmentVariable("QORLEN_TEST_CLOSE");
  const QString closeAfter = qEnvironmentVariable("QORLEN_TEST_CLOSE_AFTER");
  auto closeRun = [papp, rec, statusFile, finish, quitOnce, closeMode, closeAfter, closeFlags](const char* ending) {
    if (!papp || rec->written) return;
    QLAppController* ctl = papp->controller();
    std::shared_ptr<ClassViewModel> vm = ctl ? ctl->classViewModel() : nullptr;
    if (!vm || (closeMode != QLatin1String("end") && closeMode != QLatin1String("passive"))) {
      finish(ending);
      return;
    }
    takeSnapshot(papp, *rec, ending);
    writeRecord(*rec, statusFile);
    auto closed = [closeFlags] { return closeFlags->courseEnded || closeFlags->leaveAnswered; };
    auto thenQuit = [papp, rec, statusFile, quitOnce](bool ended) {
      QTimer::singleShot(1000, papp, [rec, statusFile, quitOnce, ended] {
        if (!ended) rec->ending += QStringLiteral(", class did not end");
        writeRecord(*rec, statusFile);
        quitOnce();
      });
    };
    if (closeMode == QLatin1String("passive")) {
      rec->closing = true;
      writeFileAtomically(statusFile + QStringLiteral(".ready"), QByteArray::number(rec->clock.elapsed()));
      waitUntil(papp, [closeFlags] { return closeFlags->courseEnded; }, 40000, thenQuit);
      return;
    }
    waitUntil(
        papp, [closeAfter] { return closeAfter.isEmpty() || QFile::exists(closeAfter); }, 40000,
        [papp, rec, statusFile, vm, closed, thenQuit](bool) {
          rec->closing = true;
          closeStep(*rec, QStringLiteral("close the class for everybody: closeClass(true)"));
          vm->closeClass(true);
          writeRecord(*rec, statusFile);
          waitUntil(papp, closed, 15000, thenQuit);
        });
  };
  // ---- Share step: the close waits for it (QORLEN_TEST_SHARE); the
  // student's watch starts once in class.
  const std::function<void(const char*)> closeRunAfterShare = closeAfterShare(app, rec, statusFile, closeRun);
  if (qEnvironmentVariable("QORLEN_TEST_SHARE") == QLatin1String("watch")) {
    auto watching = std::make_shared<bool>(false);
    QObject::connect(c, &QLAppController::joinClassFlowResult, app, [rec, app, statusFile, watching](int ret) {
      QLClassManCtlController* cls = app->controller() ? app->controller()->classManCtlController() : nullptr;
      if (ret != 0 || *watching || !cls) return;
      *watching = true;
      recordShareMember(cls, rec, app);
      studentWatchesShare(rec, app, statusFile);
    });
  }
  // ---- end of share step ----
  QObject::connect(cc, &QLClassManCtlController::memberInClassCountChanged, app, [rec, cc] {
    rec->maxMembersInClass = std::max(rec->maxMembersInClass, cc->memberInClassCount());
  });
  // The teacher books a class once logged in (the link's join runs
  // meanwhile) and lists its booked classes once the booking is accepted.
  rec->bookTitle = qEnvironmentVariable("QORLEN_TEST_BOOK_CLASS");
  QLClassScheduleMgr* schedule = c->classScheduleMgr();
  auto loginMgr = c->getLoginManager();
  if (!rec->bookTitle.isEmpty() && schedule && loginMgr) {
    QLLoginManager* lm = loginMgr.get();
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(lm, &QLLoginManager::loginResultChanged, app, [rec, schedule, lm, once] {
      const auto r = lm->loginResult();
      if (r != QLLoginManager::AutoLoginSuccess && r != QLLoginManager::ManualLoginSuccess) return;
      QObject::disconnect(*once);
      const qint64 inAnHour = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000;
      schedule->createScheduledClass(QLClassScheduleMgr::OptimizedMusic, QLClassScheduleMgr::AudioMusic,
                                     QLClassScheduleMgr::ScreenHorizontal, QLClassScheduleMgr::Resolution_720p,
                                     rec->bookTitle, inAnHour, false, 45 * 60, false);
      LOGFMTI("[%s] booking \"%s\"", "QLTestDriver", rec->bookTitle.toUtf8().constData());
    });
    QObject::connect(schedule, &QLClassScheduleMgr::classCreateResponded, app, [rec, schedule](bool ok) {
      rec->bookResult = ok ? 1 : 0;
      rec->bookedAtMs = rec->clock.elapsed();
      if (ok) schedule->refreshClassList(false);
    });
  }
  QObject::connect(c, &QLAppController::upgradeInfoResponsed, app, [rec](bool need, bool force) {
    ++rec->upgradeAnswers;
    rec->upgradeNeeded = rec->upgradeNeeded || need || force;
  });
  if (std::shared_ptr<ClassViewModel> vm = c->classViewModel()) {
    QObject::connect(vm.get(), &ClassViewModel::getFirstSyncData, app,
                     [rec](const QString& uid) { rec->syncAskedBy.append(uid); });
    QObject::connect(vm.get(), &ClassViewModel::syncData, app, [rec] { ++rec->syncDataReceived; });
  }
  // Join approval step: the student joins by number after a mail login
  // (QORLEN_TEST_LOGIN_MAIL "<mail>:<password>", QORLEN_TEST_JOIN_NUMBER);
  // the teacher accepts its application (QORLEN_TEST_APPROVE).
  // Countdown step: the tools' local pages from QORLEN_TEST_TOOL_PAGES
  // (the stand-in pages) instead of beside the program.
  const QString toolPages = qEnvironmentVariable("QORLEN_TEST_TOOL_PAGES");
  if (std::shared_ptr<WebNativeProtocolViewModel> tools = c->getWebNativeProtocolViewModel();
      tools && !toolPages.isEmpty()) {
    WebNativeProtocolViewModel::Services sv = tools->services();
    sv.appDir = [toolPages] { return toolPages; };
    tools->setServices(std::move(sv));
  }
  const QString loginMail = qEnvironmentVariable("QORLEN_TEST_LOGIN_MAIL");
  const QString joinNumber = qEnvironmentVariable("QORLEN_TEST_JOIN_NUMBER");
  if (!loginMail.isEmpty() && !joinNumber.isEmpty()) studentJoinsByNumber(c, rec, app, loginMail, joinNumber);
  // closeRun here is the close after the share step (closeRunAfterShare).
  QObject::connect(c, &QLAppController::joinClassFlowResult, app,
                   [rec, statusFile, runMs, finish, closeRun = closeRunAfterShare, app, loginMail](int ret,
                                                                                                  const QString& msg) {
                     rec->joinResult = ret;
                     rec->joinMessage = msg;
                     // A held join waits for the teacher (the home's waiting box).
                     const QJsonArray replies = rec->approval.value("joinReplies").toArray();
                     if (ret != 0 && !replies.isEmpty() && replies.last().toInt() == QLEnum::JoiningError974) return;
                     if (ret != 0) {
                       finish("join failed");
                       return;
                     }
                     rec->joinedAtMs = rec->clock.elapsed();
                     writeFileAtomically(statusFile + QStringLiteral(".joined"),
                                         QByteArray::number(rec->joinedAtMs));
                     // With QORLEN_TEST_WAIT_BOARD_ELEMENTS=n, the run also waits
                     // (at most 10 s more) until the board holds n elements;
                     // with QORLEN_TEST_EXPECT_MIC_CYCLES=n (at most 40 s more)
                     // until a member's microphone went off and on again n
                     // times, then 2.5 s for its sound to come back.
                     bool waitOk = false;
                     const int wantElements = qEnvironmentVariableIntValue("QORLEN_TEST_WAIT_BOARD_ELEMENTS", &waitOk);
                     auto ended = std::make_shared<bool>(false);
                     // With QORLEN_TEST_COUNTDOWN it also waits (as long) for the
                     // countdown step to keep its window; with
                     // QORLEN_TEST_EXPECT_MIC_CYCLES=n (at most 40 s) until a
                     // member's microphone went off and on again n times, then
                     // 2.5 s for its sound to come back. The run then ends
                     // (closing the class with QORLEN_TEST_CLOSE).
                     const bool countdown = qEnvironmentVariableIsSet("QORLEN_TEST_COUNTDOWN");
                     const int wantCycles = qEnvironmentVariableIntValue("QORLEN_TEST_EXPECT_MIC_CYCLES");
                     // With QORLEN_TEST_BOARD_STEP it also waits (90 s) for the
                     // board step (drawing back, save and reopen).
                     const bool boardStep = qEnvironmentVariableIsSet("QORLEN_TEST_BOARD_STEP");
                     std::function<void()> endRun = [closeRun, app, waitOk, wantElements, ended, countdown, rec,
                                                     wantCycles, boardStep] {
                       if (*ended) return;
                       *ended = true;
                       auto waited = std::make_shared<int>(0);
                       auto* timer = new QTimer(app);
                       auto check = [closeRun, app, timer, waited, waitOk, wantElements, countdown, rec, wantCycles,
                                     boardStep] {
                         int held = 0;
                         for (const auto& v : boardElements()) held += v.toInt();
                         const bool boardDone = (!waitOk || wantElements <= 0 || held >= wantElements) &&
                                                (!boardStep || rec->boardStep.value("done").toBool());
                         // The teacher's side (it counts its page's messages) also
                         // waits for the server's tool pages.
                         const bool countdownDone =
                             !countdown || (rec->countdown.contains("done") &&
                                            (!rec->countdown.contains("pageSent") ||
                                             rec->countdown.contains("serverPages")));
                         int most = 0;
                         for (int n : rec->micCycles) most = std::max(most, n);
                         const bool cyclesDone = wantCycles <= 0 || most >= wantCycles;
                         // 10 s for the board, 40 s for the microphone turns, 90 s for
                         // the countdown (a web engine's first start on a loaded
                         // machine; it ends at the student's answer).
                         ++*waited;
                         if (!(boardDone && countdownDone && cyclesDone) &&
                             (*waited < 40 || (!countdownDone && *waited < 360) || (!cyclesDone && *waited < 160) ||
                              (!boardDone && boardStep && *waited < 360)))
                           return;
                         timer->stop();
                         timer->deleteLater();
                         const char* ending = !boardDone       ? "run time over, board incomplete"
                                              : !countdownDone ? "run time over, countdown incomplete"
                                              : !cyclesDone    ? "run time over, class orders incomplete"
                                                               : "run time over";
                         QTimer::singleShot(wantCycles > 0 && cyclesDone ? 2500 : 0, app,
                                            [closeRun, ending] { closeRun(ending); });
                       };
                       QObject::connect(timer, &QTimer::timeout, app, check);
                       timer->start(250);
                       check();
                     };
                     // With the join approval step the student comes in later: the
                     // run time counts from the other side being ready (whenOtherReady;
                     // at most 90 s more).
                     QLClassManCtlController* inClass = app->controller() ? app->controller()->classManCtlController()
                                                                          : nullptr;
                     if (inClass && (!loginMail.isEmpty() || qEnvironmentVariableIsSet("QORLEN_TEST_APPROVE"))) {
                       whenOtherReady(app->controller(), app, runMs, endRun);
                       QTimer::singleShot(runMs + 90000, app, endRun);
                     } else {
                       QTimer::singleShot(runMs, app, endRun);
                     }
                     // An upgrade check as a person asks for it from the menu (a
                     // start from a class link opens no route that checks).
                     QTimer::singleShot(500, app, [app] {
                       if (QLAppController* ctl = app->controller()) ctl->requestCheckAppUpgrade(true, true);
                     });
                     // The device information, as the settings page asks for it.
                     QTimer::singleShot(1500, app, [rec, app] {
                       DeviceManager* dm = DeviceManager::instance();
                       QObject::connect(dm, &DeviceManager::getipInfoFinish, app,
                                        [rec](const QString& address) { rec->publicAddress = address; });
                       rec->deviceInfo = dm->deviceInfo();
                     });
                     // The teacher draws once the board area is up (bounded).
                     // It draws once the other member has been in class for 3 s
                     // (its board is up then and gets the commands as drawn).
                     if (qEnvironmentVariableIsSet("QORLEN_TEST_DRAW")) {
                       auto tries = std::make_shared<int>(0);
                       auto bothInFor = std::make_shared<int>(0);
                       auto* timer = new QTimer(app);
                       QObject::connect(timer, &QTimer::timeout, app, [rec, tries, bothInFor, timer, app] {
                         QLAppController* ctl = app->controller();
                         QLClassManCtlController* cls = ctl ? ctl->classManCtlController() : nullptr;
                         if (cls && cls->memberInClassCount() >= 2) ++*bothInFor;
                         if ((*bothInFor >= 12 && drawOnBoard()) || ++*tries > 160) {
                           rec->drew = *tries <= 160;
                           timer->deleteLater();
                           timer->stop();
                         }
                       });
                       timer->start(250);
                     }
                     // Board step: the student draws back once given the drawing
                     // right; the teacher saves the board and opens it again
                     // (QORLEN_TEST_BOARD_RELOADED: the teacher's note the student
                     // waits for).
                     if (QLAppController* ctl = app->controller();
                         ctl && ctl->classManCtlController() && qEnvironmentVariableIsSet("QORLEN_TEST_BOARD_STEP")) {
                       if (ctl->classManCtlController()->currentUserRole() == QLUserDataItem::ROLE_TEACHER)
                         teacherReopensBoard(ctl, rec, app, statusFile);
                       else
                         studentDrawsBack(ctl, rec, app, statusFile, qEnvironmentVariable("QORLEN_TEST_BOARD_RELOADED"));
                     }
                     const QString media = qEnvironmentVariable("QORLEN_TEST_PLAY_FILE");
                     if (!media.isEmpty()) QTimer::singleShot(1000, app, [media] { playThroughCall(media); });
                     // Both in class: the moment for the display's picture.
                     if (QLClassManCtlController* cls = app->controller() ? app->controller()->classManCtlController()
                                                                        : nullptr)
                       whenBothInClass(cls, app, 0, [rec, statusFile] {
                         writeFileAtomically(statusFile + QStringLiteral(".both"), QByteArray::number(rec->clock.elapsed()));
                       });
                     if (QLAppController* ctl = app->controller()) driveChatAndBreakout(ctl, rec, app, statusFile);
                     // Countdown step: the teacher starts it, the student follows.
                     if (QLAppController* ctl = app->controller()) {
                       if (qEnvironmentVariableIsSet("QORLEN_TEST_COUNTDOWN")) {
                         QLClassManCtlController* cls = ctl->classManCtlController();
                         if (cls && cls->currentUserRole() == QLUserDataItem::ROLE_TEACHER)
                           teacherRunsCountdown(ctl, rec, app, statusFile);
                         else
                           studentFollowsCountdown(ctl, rec, app, statusFile);
                       }
                     }
                     // Join approval step: the teacher accepts; the student, once in,
                     // raises a hand.
                     if (QLAppController* ctl = app->controller()) {
                       if (qEnvironmentVariableIsSet("QORLEN_TEST_APPROVE")) teacherApproves(ctl, rec, app, statusFile);
                       QLClassManCtlController* cls = ctl->classManCtlController();
                       if (!loginMail.isEmpty() && cls)
                         whenBothInClass(cls, app, 1000, [rec, cls] {
                           cls->notifyHungupState(true);
                           rec->approval["handRaisedAtMs"] = rec->clock.elapsed();
                         });
                     // Class orders: the teacher's operations on the student.
                     if (QLAppController* ctl = app->controller()) {
                       if (qEnvironmentVariableIsSet("QORLEN_TEST_CLASS_OPS")) driveClassOps(ctl, rec, app);
                     }
                     // Local recording (QORLEN_TEST_RECORD): the teacher starts one a
                     // second after both are in class; once the recorder runs, its
                     // file is named in <status>.recording.
                     if (QLAppController* ctl = app->controller(); ctl && ctl->classManCtlController() &&
                                                                   qEnvironmentVariableIsSet("QORLEN_TEST_RECORD")) {
                       QPointer<QLApplication> papp = app;
                       whenBothInClass(ctl->classManCtlController(), app, 1000, [papp, statusFile] {
                         QLAppController* c = papp ? papp->controller() : nullptr;
                         QLRecordController* r = c ? c->recordController() : nullptr;
                         if (!r) return;
                         r->setLocalRecordParm(1);
                         if (!r->requestStartRecording()) return;
                         waitUntil(papp, [r] { return r->isReccording(); }, 30000, [r, statusFile](bool running) {
                           if (running)
                             writeFileAtomically(statusFile + QStringLiteral(".recording"), r->lastRecordPath().toUtf8());
                         });
                       });
                     }
                     }
                   });
  QTimer::singleShot(joinWaitMs, app, [rec, finish] {
    if (rec->joinedAtMs < 0) finish("no join in time");
  });
}

namespace {

// A real fault, also in sanitizer builds (they would stop at the null store
// before the processor does). The crash-dump test looks for this frame.
__attribute__((noinline, no_sanitize("undefined"))) void seeGod() {
  volatile int* p = nullptr;
  *p = 1;
}

QElapsedTimer g_sinceApplication;  // from the application object's construction

void writeTextFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(text);
}

// A run can end itself, crash on purpose, and tell when the splash showed
// its first frame.
void installEntryHooks() {
  bool ok = false;
  const QString frameFile = qEnvironmentVariable("QORLEN_TEST_FIRST_FRAME_FILE");
  if (!frameFile.isEmpty()) {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      auto* quick = qobject_cast<QQuickWindow*>(w);
      if (!quick || quick->objectName() != QLatin1String("splashWindow")) continue;
      auto done = std::make_shared<bool>(false);
      QObject::connect(quick, &QQuickWindow::frameSwapped, qApp, [frameFile, done] {
        if (*done) return;
        *done = true;
        writeTextFile(frameFile, QByteArray::number(g_sinceApplication.nsecsElapsed() / 1000));
      }, Qt::QueuedConnection);
    }
  }
  // Quits once the named file exists.
  const QString quitFile = qEnvironmentVariable("QORLEN_TEST_QUIT_FILE");
  if (!quitFile.isEmpty()) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [quitFile] {
      if (QFile::exists(quitFile)) QLApplication::instance()->requestQuit();
    });
    poll->start(100);
  }
  // A GUI thread that stops answering, or a shutdown that never ends: the
  // exit deadlines must end the program anyway.
  const int hangMs = qEnvironmentVariableIntValue("QORLEN_TEST_HANG_GUI_AFTER_MS", &ok);
  if (ok) {
    QTimer::singleShot(hangMs, qApp, [] {
      writeTextFile(qEnvironmentVariable("QORLEN_TEST_HANG_STAMP_FILE"), "hanging");
      QThread::sleep(120);
    });
  }
  if (qEnvironmentVariableIsSet("QORLEN_TEST_HANG_AT_QUIT")) {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { QThread::sleep(120); });
  }
  const int crashMs = qEnvironmentVariableIntValue("QORLEN_TEST_CRASH_AFTER_MS", &ok);
  const QString crashStamp = qEnvironmentVariable("QORLEN_TEST_CRASH_STAMP_FILE");
  if (ok) {
    QTimer::singleShot(crashMs, qApp, [crashStamp] {
      if (!crashStamp.isEmpty()) writeTextFile(crashStamp, QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
      seeGod();
    });
  }
}

// Linked into the client's test variant only: fills the entry's seams.
const bool g_installed = [] {
  QLTestSeams& seams = QLTestSeams::instance();
  seams.entryStarting = [] { g_sinceApplication.start(); };
  seams.beforeLibraryRegister = [] { QLTestDriver::applyLibraryDeployment(); };
  seams.beforeExec = [](QLApplication* app) {
    installEntryHooks();
    QLTestDriver::startRunDriver(app);
  };
  return true;
}();

}  // namespace
