#include "tests/programs/QLTestDriver.h"
#include "tests/programs/QLDriverInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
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
#include <QQmlEngine>
#include <QQmlProperty>
#include <QScreen>
#include <QQuickItem>
#include <QUrl>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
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

struct RunRecord;
void stepDone(RunRecord& rec, const QString& step, const char* front);
void stepDoneIn(RunRecord& rec, const QString& step, const QString& window, const QImage& image);

// The file dialog shown now (a class program's dialogs are widget dialogs),
// or null.
QFileDialog* shownFileDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// The shown file dialog that saves (or opens, as mode says); another one
// shown is named in the log.
QFileDialog* shownFileDialog(QFileDialog::AcceptMode mode) {
  QFileDialog* other = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
      if (d->acceptMode() == mode) return d;
      other = d;
    }
  if (other)
    LOGFMTW("[%s] a file dialog of the other kind is shown: \"%s\"", "QLTestDriver",
            other->windowTitle().toUtf8().constData());
  return nullptr;
}

// The file dialogs are one person's: a step opens one only while no other
// step's is up or about to come (two shown dialogs of one kind cannot be
// told apart by the one typing into them). The step named holds them from
// the click that opens its dialog until the dialog took its file.
QString fileDialogsHeldBy;
bool holdFileDialogs(const QString& step) {
  if (!fileDialogsHeldBy.isEmpty() && fileDialogsHeldBy != step) return false;
  fileDialogsHeldBy = step;
  return true;
}
void releaseFileDialogs(const QString& step) {
  if (fileDialogsHeldBy == step) fileDialogsHeldBy.clear();
}

void clickWidget(QWidget* w) {
  const QPoint c = w->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

void keyToWidget(QWidget* w, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QLDriverInput::sendKeyTo(w, key, modifiers, text);
}

// In the file dialog d: clicks its file name field, replaces what it holds
// by path key by key and presses the dialog's accept button (Save / Open);
// with rec, the dialog as typed in is kept first as step.
// True once the dialog took it and closed; false (and a log line) when it
// lacks the field or the button, the button stays disabled or the dialog
// stays open (asked again, it is typed again).
bool chooseInFileDialog(QFileDialog* d, const QString& path, RunRecord* rec = nullptr, const QString& step = QString()) {
  auto* field = d ? d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
  auto* box = d ? d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")) : nullptr;
  QAbstractButton* accept = nullptr;
  for (QAbstractButton* b : box ? box->buttons() : QList<QAbstractButton*>())
    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b;
  if (!field || !accept) {
    LOGFMTW("[%s] the file dialog has no file name field or accept button", "QLTestDriver");
    return false;
  }
  // The dialog in front, as a window manager brings it: its field keeps the
  // focus, so that the names the field's completion picked on the way (the
  // folders of the path) are let go again as typing goes on.
  d->activateWindow();
  QApplication::setActiveWindow(d);
  // Typed once: the dialog reads the folders of the path on a thread of its
  // own, and its button comes on when they are read; typing again at every
  // try would start that reading again each time.
  if (field->text() != path) {
    clickWidget(field);
    keyToWidget(field, Qt::Key_A, Qt::ControlModifier, QString());
    keyToWidget(field, Qt::Key_Backspace, Qt::NoModifier, QString());
    for (const QChar ch : path) keyToWidget(field, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
  } else if (!accept->isEnabled() && !path.isEmpty()) {
    // The button is set as the name changes: its last letter typed again
    // lets the dialog look once more, now that the folders are read.
    const QChar last = path.back();
    keyToWidget(field, Qt::Key_Backspace, Qt::NoModifier, QString());
    keyToWidget(field, last.toUpper().unicode(), Qt::NoModifier, QString(last));
  }
  // The dialog may take the folder typed and keep only the name in the field.
  const QStringList chosen = d->selectedFiles();
  if (QFileInfo(field->text()).fileName() != QFileInfo(path).fileName() || !accept->isEnabled() ||
      chosen.size() != 1 || QFileInfo(chosen.value(0)).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
    LOGFMTW("[%s] the file dialog \"%s\" took \"%s\" as \"%s\" (accept %s, focus %s)", "QLTestDriver",
            d->windowTitle().toUtf8().constData(), field->text().toUtf8().constData(),
            chosen.join(QLatin1Char('|')).toUtf8().constData(),
            accept->isEnabled() ? "enabled" : "disabled", field->hasFocus() ? "in the field" : "elsewhere");
    return false;
  }
  // The dialog with the name typed, as a step.
  if (rec) stepDoneIn(*rec, step, QStringLiteral("fileDialog"), d->grab().toImage());
  clickWidget(accept);
  LOGFMTI("[%s] file dialog: \"%s\" %s", "QLTestDriver", path.toUtf8().constData(),
          d->isVisible() ? "still shown" : "accepted");
  return !d->isVisible();
}

bool toolsMenuOpen();

// The item of the class window named name, clicked as a person clicks it;
// not while the tools menu of another step lies over the window (the click
// would land on the menu).
bool clickInClass(QQuickWindow* w, const char* name) {
  if (toolsMenuOpen()) return false;
  return QLDriverInput::clickNamed(w, QString::fromLatin1(name));
}

// A tool with its colour and width chosen in the board's palette
// ("boardTool_<tool>", "boardColor_<i>", "boardWidth_<i>").
bool pickInPalette(QQuickWindow* w, const char* tool, int colour, int width) {
  return clickInClass(w, tool) && clickInClass(w, QStringLiteral("boardColor_%1").arg(colour).toLatin1().constData()) &&
         clickInClass(w, QStringLiteral("boardWidth_%1").arg(width).toLatin1().constData());
}

// The teacher draws on the class window's board as a person does, with the
// board's palette: the pen, red, the third width and a doodle dragged; a
// blue rectangle and line dragged; the text tool, a click on the board and
// "Loopback" typed in the editor, ended with Escape; the picture tool, whose
// file dialog gets the path of a green square written to the temporary
// folder. Asked every 250 ms; true once the picture is on the board.
bool drawOnBoard(RunRecord& rec) {
  static int stage = 0;
  static int waited = 0;
  QQuickWindow* w = nullptr;
  ALPaintedItem* canvas = classBoardCanvas(&w);
  if (!canvas) return false;
  auto at = [canvas](qreal fx, qreal fy) { return canvas->mapToScene(QPointF(canvas->width() * fx, canvas->height() * fy)); };
  const QString picture =
      QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/qorlen_board_picture.png");
  if (stage == 0) {
    if (!QLDriverInput::pressable(QLDriverInput::findNamed(w, QStringLiteral("boardTool_pen")))) return false;
    // Colours: 1 red, 4 green, 5 blue; widths 5 and 10.
    if (!pickInPalette(w, "boardTool_pen", 1, 2)) return false;
    QLDriverInput::drag(w, at(0.15, 0.2), at(0.4, 0.35), 10);
    pickInPalette(w, "boardTool_rect", 5, 1);
    QLDriverInput::drag(w, at(0.1, 0.5), at(0.4, 0.7), 5);
    clickInClass(w, "boardTool_line");
    QLDriverInput::drag(w, at(0.55, 0.1), at(0.9, 0.1), 5);
    stepDone(rec, QStringLiteral("palette-drawn"), nullptr);
    // A click with the text tool opens the editor there, which takes the
    // keys; Escape ends the text.
    pickInPalette(w, "boardTool_text", 4, 2);
    QLDriverInput::clickAt(w, at(0.55, 0.5));
    if (!QLDriverInput::findNamed(w, QStringLiteral("boardTextEditor")))
      LOGFMTW("[%s] the board's text editor did not open", "QLTestDriver");
    QLDriverInput::typeText(w, QStringLiteral("Loopback"));
    stepDone(rec, QStringLiteral("text-typed"), nullptr);
    QLDriverInput::pressKey(w, Qt::Key_Escape);
    QImage green(64, 64, QImage::Format_RGB32);
    green.fill(Qt::green);
    green.save(picture);
    stage = 3;
  }
  if (stage == 3) {  // the picture tool, once no other step's file dialog is up
    if (!holdFileDialogs(QStringLiteral("picture"))) return false;
    clickInClass(w, "boardTool_picture");
    stage = 1;
    return false;
  }
  if (stage == 1) {
    QFileDialog* d = shownFileDialog();
    if (!d) {
      if (++waited > 40) {
        LOGFMTW("[%s] no picture dialog; clicking the picture tool again", "QLTestDriver");
        waited = 0;
        clickInClass(w, "boardTool_picture");
      }
      return false;
    }
    waited = -1000;  // the dialog came: typed until it takes the path
    if (chooseInFileDialog(d, picture, &rec, QStringLiteral("picture-chosen"))) {
      releaseFileDialogs(QStringLiteral("picture"));
      stage = 2;
    }
    return false;
  }
  for (const auto& e : canvas->board()->totalElements())
    if (e && e->type == ElementImage) {
      LOGFMTI("[%s] drew on the board with its palette", "QLTestDriver");
      stepDone(rec, QStringLiteral("picture-placed"), nullptr);
      return true;
    }
  return false;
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
  qint64 bookAskedAtMs = -1;  // the booking dialog's confirm clicked
  QString bookStart;          // what its start field held then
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
  // ---- Recording step (QORLEN_TEST_RECORD).
  QJsonObject recording;
  // ---- Board step (QORLEN_TEST_BOARD_STEP): the student draws back, the
  // teacher saves the board and opens the file again.
  QJsonObject boardStep;
  // ---- Class music (QORLEN_TEST_PLAY_FILE, the teacher) and the upgrade
  // check at the settings window.
  QJsonObject music;
  QJsonObject upgradeCheck;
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
  // The run's steps done at the windows, in order, each with the picture
  // of this client's window after it ("steps/NN-<step>.png" beside the
  // status file).
  QString folder;
  QJsonArray steps;
};

qint64 wallMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Notes a step done at the windows and keeps the client's front window as
// it shows after it: the class window while in class, else the home or the
// login window (or the window named by front).
[[maybe_unused]] void stepDone(RunRecord& rec, const QString& step, const char* front = nullptr) {
  QQuickWindow* w = front ? QLDriverInput::shownWindow(front) : nullptr;
  for (const char* name : {"mainClassWindow", "classroomWindow", "loginWindow"})
    if (!w) w = QLDriverInput::shownWindow(name);
  QJsonObject o;
  o["step"] = step;
  o["atMs"] = rec.clock.elapsed();
  o["wallMs"] = wallMs();
  o["window"] = w ? w->objectName() : QString();
  if (!rec.folder.isEmpty()) {
    const QString name = QStringLiteral("%1-%2.png").arg(rec.steps.size() + 1, 2, 10, QLatin1Char('0')).arg(step);
    o["png"] = QLDriverInput::keepPicture(w, rec.folder + QStringLiteral("/steps"), name);
  }
  rec.steps.append(o);
  LOGFMTI("[%s] step done: %s", "QLTestDriver", step.toUtf8().constData());
}

// Notes a step done in a window stepDone does not pick (a tool window of
// several, a file dialog), kept as that window showed it.
void stepDoneIn(RunRecord& rec, const QString& step, const QString& window, const QImage& image) {
  QJsonObject o;
  o["step"] = step;
  o["atMs"] = rec.clock.elapsed();
  o["wallMs"] = wallMs();
  o["window"] = window;
  if (!rec.folder.isEmpty()) {
    const QString folder = rec.folder + QStringLiteral("/steps");
    const QString name = QStringLiteral("%1-%2.png").arg(rec.steps.size() + 1, 2, 10, QLatin1Char('0')).arg(step);
    QDir().mkpath(folder);
    if (!image.isNull() && image.save(QDir(folder).filePath(name))) o["png"] = QDir(folder).filePath(name);
    else LOGFMTW("[%s] cannot keep %s", "QLTestDriver", name.toUtf8().constData());
  }
  rec.steps.append(o);
  LOGFMTI("[%s] step done: %s", "QLTestDriver", step.toUtf8().constData());
}
void stepDoneIn(RunRecord& rec, const QString& step, QQuickWindow* w) {
  stepDoneIn(rec, step, w ? w->objectName() : QString(), w ? w->grabWindow() : QImage());
}

// The booked class as the teacher's list shows it, and what the QR picture
// of its link decodes to.
QJsonObject bookingRecord(QLClassScheduleMgr* schedule, const RunRecord& rec) {
  QJsonObject b;
  b["title"] = rec.bookTitle;
  b["booked"] = rec.bookResult == 1;
  b["bookedAtMs"] = rec.bookedAtMs;
  b["askedAtMs"] = rec.bookAskedAtMs;
  b["startTyped"] = rec.bookStart;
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

// ---- Steps done at the windows' controls ---------------------------------

// One thing a person does at a window: tried every 250 ms until it reports
// done (its control shown and pressed, a popup opened, a state reached).
struct WindowAct {
  const char* what;
  std::function<bool()> act;
};

// Runs acts one after the other, one a tick; done(true) after the last,
// done(false) (and a log line naming it) when one is still not done after
// triesEach tries. One sequence acts at a time, as one person at one
// mouse: the chat and the member operations both switch the side panel's
// tab, and a sequence cut in two by another finds its panel gone; none
// starts while the tools menu is open. A sequence waiting for its turn
// spends no tries.
const void* acting = nullptr;  // the sequence of window acts under way, if any

// The class window's tools menu is open (another step is picking from it).
bool toolsMenuOpen() {
  QQuickWindow* w = QLDriverInput::shownWindow("mainClassWindow");
  return w && QLDriverInput::findNamed(w, QStringLiteral("toolQRCode")) != nullptr;
}

void runActs(QObject* context, std::vector<WindowAct> acts, int triesEach, std::function<void(bool)> done = nullptr) {
  auto list = std::make_shared<std::vector<WindowAct>>(std::move(acts));
  auto index = std::make_shared<size_t>(0);
  auto tries = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::destroyed, [timer] {
    if (acting == timer) acting = nullptr;
  });
  QObject::connect(timer, &QTimer::timeout, context, [list, index, tries, triesEach, timer, done] {
    if (acting && acting != timer) return;
    if (!acting && toolsMenuOpen()) return;
    acting = timer;
    bool ok = true;
    if (*index < list->size()) {
      if ((*list)[*index].act()) {
        ++*index;
        *tries = 0;
      } else if (++*tries >= triesEach) {
        LOGFMTW("[%s] gave up: %s", "QLTestDriver", (*list)[*index].what);
        ok = false;
      }
    }
    if (ok && *index < list->size()) return;
    acting = nullptr;
    timer->stop();
    timer->deleteLater();
    if (done) done(ok);
  });
  timer->start(250);
}

// An act that is done once pred holds or maxMs have passed since it was
// first tried.
std::function<bool()> waitAct(std::function<bool()> pred, qint64 maxMs) {
  auto clock = std::make_shared<QElapsedTimer>();
  return [pred, maxMs, clock] {
    if (!clock->isValid()) clock->start();
    return pred() || clock->elapsed() >= maxMs;
  };
}

// The named control of window w, clicked once it is shown and may be
// pressed; false (quietly: the caller tries again) before that.
bool clickShown(QQuickWindow* w, const QString& name) {
  QQuickItem* item = w ? QLDriverInput::findNamed(w, name) : nullptr;
  return item && QLDriverInput::pressable(item) && QLDriverInput::click(item);
}

bool clickInClass(const char* name) { return clickShown(QLDriverInput::shownWindow("mainClassWindow"), QLatin1String(name)); }

// The named text field (a field's input is "<name>Input") typed into.
bool typeShown(QQuickWindow* w, const char* name, const QString& text) {
  QQuickItem* field = w ? QLDriverInput::findNamed(w, QLatin1String(name)) : nullptr;
  return field && QLDriverInput::pressable(field) && QLDriverInput::typeInto(field, text);
}

// The shown items of window w named name.
QList<QQuickItem*> shownNamed(QQuickWindow* w, const QString& name) {
  QList<QQuickItem*> out;
  if (!w) return out;
  QList<QQuickItem*> items{w->contentItem()};
  for (int i = 0; i < items.size(); ++i) {
    QQuickItem* item = items[i];
    if (!item->isVisible() || item->opacity() <= 0.0) continue;
    if (item->objectName() == name) out.append(item);
    items += item->childItems();
  }
  return out;
}

// The shown row of the class window's members tab for that student.
QQuickItem* studentRowOf(QQuickWindow* w, const QString& uid) {
  for (QQuickItem* row : shownNamed(w, QStringLiteral("studentRow"))) {
    auto* member = row->property("member").value<QObject*>();
    if (member && member->property("uid").toString() == uid) return row;
  }
  return nullptr;
}

// The control named name of the student's row, clicked.
bool clickInStudentRow(const QString& uid, const char* name) {
  QQuickItem* row = studentRowOf(QLDriverInput::shownWindow("mainClassWindow"), uid);
  QQuickItem* item = row ? QLDriverInput::findNamedIn(row, QLatin1String(name)) : nullptr;
  return item && QLDriverInput::pressable(item) && QLDriverInput::click(item);
}

// The class's item of that student.
QLUserDataItem* studentItem(QLClassManCtlController* cc, const QString& uid) {
  for (QLUserDataItem* s : cc->studentDataItemList())
    if (s && s->uid() == uid) return s;
  return nullptr;
}

void waitUntil(QObject* context, std::function<bool()> pred, int maxMs, std::function<void(bool)> fn);

// The class window's chat panel (its page is a web view), once loaded.
QObject* chatPanelShown() {
  QQuickWindow* w = QLDriverInput::shownWindow("mainClassWindow");
  QQuickItem* panel = w ? QLDriverInput::findNamed(w, QStringLiteral("classChatPanel")) : nullptr;
  return panel && panel->property("pageLoaded").toBool() ? panel : nullptr;
}

// The centre of a page element (by id) in the class window's scene, from
// the page's answer to chatElementsScript; (-1, -1) when it has none.
const char* const chatElementsScript =
    "JSON.stringify(['input', 'send'].map(function (id) {"
    "  var r = document.getElementById(id).getBoundingClientRect();"
    "  return [r.left + r.width / 2, r.top + r.height / 2, r.width, r.height]; }))";
QPointF chatElementAt(QQuickItem* view, const QJsonArray& answer, int index) {
  const QJsonArray r = answer.at(index).toArray();
  if (!view || r.size() < 4 || r.at(2).toDouble() < 1 || r.at(3).toDouble() < 1) return QPointF(-1, -1);
  return view->mapToScene(QPointF(r.at(0).toDouble(), r.at(1).toDouble()));
}

// The class chat and a breakout room, done at the class window as a person
// does them: once both are in class the chat tab is opened (its page loads
// and shows the lines); a second after the other side is ready
// (whenOtherReady) each client clicks into the page's input, types one line
// and presses send. The teacher opens the breakout panel from the bottom
// bar, picks the student, starts the room and sends it again (sync), and
// ends it three seconds later, or, with QORLEN_TEST_ROOM_SEEN (the student's
// note file), a second after the student noted the room open with its sound
// limited (at most 30 s): a loaded machine may handle the open and the close
// at once, leaving no open room to see. The student writes "<status>.room"
// once it saw that.
void driveChatAndBreakout(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                          const QString& statusFile) {
  QLClassManCtlController* cc = c->classManCtlController();
  QLGroupChatManager* chat = c->groupChatMgr();
  QLSubClassroomMgr* rooms = c->subClassroomMgr();
  if (cc)
    whenBothInClass(cc, context, 0, [context] {
      runActs(context, {{"chat tab", [] { return clickInClass("chatTab"); }}}, 120);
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
    whenOtherReady(c, context, 1000, [rec, context] {
      const QString text = QStringLiteral("hello from %1").arg(QLAccount::instance()->uid());
      // The page's answers land in this object's name (see runInPage).
      auto* holder = new QObject(context);
      auto answer = [holder] {
        const QString name = holder->objectName();
        return name.startsWith(QLatin1Char('#')) ? QJsonDocument::fromJson(name.mid(1).toUtf8()).array() : QJsonArray();
      };
      auto view = [] {
        QObject* panel = chatPanelShown();
        return panel ? panel->property("view").value<QQuickItem*>() : nullptr;
      };
      std::vector<WindowAct> acts{
          {"chat tab", [] { return clickInClass("chatTab"); }},
          {"chat page loaded",
           [holder, view] {
             QQuickItem* v = view();
             QQmlEngine* engine = v ? qmlEngine(v) : nullptr;
             if (!engine || !v->isVisible()) return false;
             holder->setObjectName(QString());
             QQmlEngine::setObjectOwnership(holder, QQmlEngine::CppOwnership);
             QJSValue done =
                 engine->evaluate(QStringLiteral("(function (p) { return function (r) { p.objectName = '#' + String(r); }; })"))
                     .call({engine->newQObject(holder)});
             QMetaObject::invokeMethod(v, "runJavaScript", Q_ARG(QString, QLatin1String(chatElementsScript)),
                                       Q_ARG(QJSValue, done));
             return true;
           }},
          {"line typed",
           [answer, view, text] {
             QQuickItem* v = view();
             const QPointF at = chatElementAt(v, answer(), 0);
             if (at.x() < 0) return false;
             QLDriverInput::clickAt(v->window(), at);
             QLDriverInput::typeText(v->window(), text);
             return true;
           }},
          {"send pressed",
           [answer, view, rec] {
             QQuickItem* v = view();
             const QPointF at = chatElementAt(v, answer(), 1);
             if (at.x() < 0) return false;
             QLDriverInput::clickAt(v->window(), at);
             return true;
           }},
          // The page hands the sent line back as this member's own.
          {"line sent",
           waitAct(
               [rec] {
                 for (const auto& l : rec->chatLines)
                   if (l.toObject().value("from").toString() == QLatin1String("self")) return true;
                 return false;
               },
               5000)},
          {"chat step",
           [rec, holder] {
             holder->deleteLater();
             stepDone(*rec, QStringLiteral("chat-line"));
             return true;
           }},
      };
      runActs(context, std::move(acts), 240);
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
      whenOtherReady(c, context, 2000, [rec, rooms, cc, context, seenFile] {
        // The student's row of the panel's list.
        auto pickStudent = [cc] {
          QQuickWindow* w = QLDriverInput::shownWindow("mainClassWindow");
          for (QQuickItem* row : shownNamed(w, QStringLiteral("breakoutMemberRow"))) {
            auto* member = row->property("member").value<QObject*>();
            if (!member || !studentItem(cc, member->property("uid").toString())) continue;
            if (row->property("chosen").toBool()) return true;
            return QLDriverInput::pressable(row) && QLDriverInput::click(row);
          }
          return false;
        };
        auto opened = std::make_shared<QElapsedTimer>();
        std::vector<WindowAct> acts{
            {"breakout button", [] { return clickInClass("breakoutButton"); }},
            {"student picked", pickStudent},
            {"room started", [] { return clickInClass("breakoutOpen"); }},
            {"room open",
             [rooms, rec, opened] {
               if (!rooms->hasSubClassroom()) return false;
               opened->start();
               stepDone(*rec, QStringLiteral("breakout-open"));
               return true;
             }},
            {"room sent again", [] { return clickInClass("breakoutSync"); }},
            {"student saw the room",
             waitAct([seenFile, opened] { return seenFile.isEmpty() ? opened->elapsed() >= 3000 : QFile::exists(seenFile); },
                     30000)},
            {"a second more", waitAct([] { return false; }, seenFile.isEmpty() ? 0 : 1000)},
            {"room ended", [] { return clickInClass("breakoutEnd"); }},
            {"room closed",
             [rooms, rec] {
               if (rooms->hasSubClassroom()) return false;
               stepDone(*rec, QStringLiteral("breakout-ended"));
               return true;
             }},
            {"panel closed", [] { return clickInClass("breakoutClose"); }},
        };
        runActs(context, std::move(acts), 120);
      });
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
      if (!panel && root) panel = root->findChild<QObject*>(QStringLiteral("classChatPanel"));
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

using QLDriverInput::shownWindow;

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

// Signing in on the login window as a person does: the password tab, the
// mail and password typed, the login button; then the classroom home, kept
// as the step "signed-in" once it has been on the screen for a moment (a
// grab while its first frame is still being set up races the render
// thread).
std::vector<WindowAct> signInActs(std::shared_ptr<RunRecord> rec, const QString& mail, const QString& password) {
  auto loginWnd = [] { return shownWindow("loginWindow"); };
  auto home = [] { return shownWindow("classroomWindow"); };
  return {
      {"password tab", [loginWnd] { return clickShown(loginWnd(), QStringLiteral("passwordTab")); }},
      {"mail typed", [loginWnd, mail] { return typeShown(loginWnd(), "accountFieldInput", mail); }},
      {"password typed", [loginWnd, password] { return typeShown(loginWnd(), "passwordFieldInput", password); }},
      {"login pressed",
       [loginWnd, rec] {
         if (!clickShown(loginWnd(), QStringLiteral("loginButton"))) return false;
         rec->approval["loginAtMs"] = rec->clock.elapsed();
         return true;
       }},
      {"home shown", [home] { return home() && home()->isExposed(); }},
      {"home drawn", waitAct([] { return false; }, 500)},
      {"signed in",
       [rec] {
         stepDone(*rec, QStringLiteral("signed-in"), "classroomWindow");
         return true;
       }},
  };
}

// The booked class of that title in the teacher's list, or null.
QLClassInfoItem* bookedClass(QLClassScheduleMgr* schedule, const QString& title) {
  QmlObjectListModel* list = schedule ? schedule->listModelScheduleClass() : nullptr;
  for (int i = 0; list && i < list->count(); ++i)
    if (auto* item = qobject_cast<QLClassInfoItem*>(list->get(i)); item && item->className() == title) return item;
  return nullptr;
}

// The teacher: signs in on the login window with its mail, opens the home's
// booked-classes tab and books a class there as a person does (the book
// button, clicked again when its dialog did not open within two seconds;
// the title typed, the start an hour from now typed, 720P picked: the step
// "booking-typed"; confirm);
// once the class shows in the list (the step "class-booked") it enters the
// class with the row's join button.
void teacherBooksAndJoins(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context, const QString& login,
                          const QString& title) {
  const int colon = login.indexOf(QLatin1Char(':'));
  const QString mail = login.left(colon), password = colon > 0 ? login.mid(colon + 1) : QString();
  QLClassScheduleMgr* schedule = c->classScheduleMgr();
  auto home = [] { return shownWindow("classroomWindow"); };
  auto clicksBook = std::make_shared<int>(0);
  // The start field's mask puts in the separators.
  const QString start = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + 3600 * 1000)
                            .toString(QStringLiteral("yyyyMMddhhmm"));
  std::vector<WindowAct> acts = signInActs(rec, mail, password);
  acts.insert(acts.end(), {
      {"booked classes tab", [home] { return clickShown(home(), QStringLiteral("homeTab_1")); }},
      {"booking dialog",
       [home, clicksBook] {
         if (QLDriverInput::pressable(QLDriverInput::findNamed(home(), QStringLiteral("confirmButton")))) return true;
         if ((*clicksBook)++ % 8 == 0) clickShown(home(), QStringLiteral("bookButton"));
         return false;
       }},
      {"title typed", [home, title] { return typeShown(home(), "titleInputInput", title); }},
      {"start typed", [home, start] { return typeShown(home(), "startInputInput", start); }},
      {"720P picked", [home] { return clickShown(home(), QStringLiteral("resolution_1")); }},
      {"confirmed",
       [home, rec] {
         QQuickItem* field = QLDriverInput::findNamed(home(), QStringLiteral("startInputInput"));
         rec->bookStart = field ? field->property("text").toString() : QString();
         if (!QLDriverInput::pressable(QLDriverInput::findNamed(home(), QStringLiteral("confirmButton")))) return false;
         stepDone(*rec, QStringLiteral("booking-typed"), "classroomWindow");
         if (!clickShown(home(), QStringLiteral("confirmButton"))) return false;
         rec->bookAskedAtMs = rec->clock.elapsed();
         return true;
       }},
      {"booked", waitAct([rec] { return rec->bookResult >= 0; }, 15000)},
      // The page asks for the list again once the booking is accepted.
      {"listed",
       [home, rec, schedule, title] {
         QLClassInfoItem* item = bookedClass(schedule, title);
         if (!item) return false;
         QQuickItem* join = QLDriverInput::findNamed(home(), QStringLiteral("joinButton_") + item->classID());
         if (!QLDriverInput::pressable(join)) return false;
         stepDone(*rec, QStringLiteral("class-booked"), "classroomWindow");
         return true;
       }},
      {"class entered",
       [home, schedule, title] {
         QLClassInfoItem* item = bookedClass(schedule, title);
         return item && clickShown(home(), QStringLiteral("joinButton_") + item->classID());
       }},
  });
  runActs(context, std::move(acts), 240);
}

// The student: signs in on the login window by typing its mail and
// password into the password form and pressing the login button, then types
// the class number into the classroom home's field and presses join, as a
// person does. A held join waits in the home's waiting box, which joins
// again once accepted.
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
  auto home = [] { return shownWindow("classroomWindow"); };
  std::vector<WindowAct> acts = signInActs(rec, mail, password);
  acts.insert(acts.end(), {
      {"class number typed", [home, number] { return typeShown(home(), "classNumberFieldInput", number); }},
      {"join pressed",
       [home, rec] {
         if (!clickShown(home(), QStringLiteral("joinByNumberButton"))) return false;
         rec->approval["joinTypedAtMs"] = rec->clock.elapsed();
         return true;
       }},
      // The held join's waiting box (without approval the join goes on
      // into the class, noted below).
      {"waiting",
       waitAct([home] { return QLDriverInput::findNamed(home(), QStringLiteral("waitingText")) != nullptr; }, 30000)},
      {"join asked",
       [rec, home] {
         if (home()) stepDone(*rec, QStringLiteral("join-asked"), "classroomWindow");
         return true;
       }},
  });
  runActs(context, std::move(acts), 240);
  // In: the class window as it first shows.
  auto joined = std::make_shared<bool>(false);
  QObject::connect(c, &QLAppController::joinClassFlowResult, context, [rec, context, joined](int ret) {
    if (ret != 0 || *joined) return;
    *joined = true;
    waitUntil(
        context,
        [] {
          QQuickWindow* w = shownWindow("mainClassWindow");
          return w && w->isExposed();
        },
        10000,
        [rec, context](bool) { QTimer::singleShot(500, context, [rec] { stepDone(*rec, QStringLiteral("joined")); }); });
  });
}

// The bubble of that type on window w (fully faded in), or null.
QQuickItem* bubbleOf(QQuickWindow* w, int type) {
  for (QQuickItem* item : shownNamed(w, QStringLiteral("bubble"))) {
    auto* data = item->property("bubble").value<QObject*>();
    if (data && data->property("msgType").toInt() == type && item->opacity() >= 0.999) return item;
  }
  return nullptr;
}

// The teacher, once in class: when an application's bubble shows on the
// class window, keeps the window (approval.png), clicks the bubble, which
// opens the applications list, and presses the applicant's accept button;
// then, when a raised hand's bubble shows, keeps it (handup.png).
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
      QQuickItem* bubble = bubbleOf(w, QLEnum::MsgType_ClassApply);
      if (bubble && QLDriverInput::pressable(bubble)) {
        rec->approval["applicationBubbles"] = bubbles;
        rec->approval["applicationPng"] = grabClassWindow(w, statusFile, "approval.png");
        QLClassApplyDataItem* item = audit->applyDataItems().value(0);
        rec->approval["applicant"] = item ? item->uid() : QString();
        QLDriverInput::click(bubble);
        *step = 1;
      }
    } else if (*step == 1) {
      // The applicant's row of the list the bubble opened.
      const QString applicant = rec->approval.value("applicant").toString();
      for (QQuickItem* row : shownNamed(w, QStringLiteral("applyRow"))) {
        auto* apply = row->property("apply").value<QObject*>();
        if (!apply || apply->property("uid").toString() != applicant) continue;
        QQuickItem* accept = QLDriverInput::findNamedIn(row, QStringLiteral("acceptButton"));
        if (!accept || !QLDriverInput::pressable(accept) || !QLDriverInput::click(accept)) continue;
        rec->approval["acceptedAtMs"] = rec->clock.elapsed();
        *step = 2;
        break;
      }
    } else if (*step == 2 && rec->approval.contains("decisionReply")) {
      // The server's answer: the list as it shows after it.
      stepDone(*rec, QStringLiteral("accepted"));
      *step = 3;
    } else if (*step == 3 && hasBubble(bubbles, QLEnum::MsgType_Handup)) {
      rec->approval["handBubbles"] = bubbles;
      rec->approval["handPng"] = grabClassWindow(w, statusFile, "handup.png");
      *step = 4;
    }
    if (*step == 4 || ++*tries > 480) {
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

// What a tool page shows, read by script: whether its channel is up, the
// value of its state function (stateFn, e.g. "countdownState"), the boxes
// of the elements named by ids ([x, y, width, height] in the page, null when
// hidden), their values and whether they are disabled. Each call asks the
// page again and returns the newest answer (empty before the first), with
// the number of the asking it answers ("seq") and of the one just made
// ("asked"): what was done after an asking shows in answers to later ones.
// key names the reading.
QJsonObject readToolPage(QQuickWindow* w, const QString& key, const QString& stateFn, const QStringList& ids) {
  static QHash<QString, QPointer<QObject>> holders;
  static int asked = 0;  // one count for every page, so that numbers of two pages compare
  const QString slot = QString::number(reinterpret_cast<quintptr>(w)) + QLatin1Char('/') + key;
  QPointer<QObject>& holder = holders[slot];
  if (!holder) holder = new QObject(w);
  const QString got = holder->objectName();
  const int n = ++asked;
  const QString script =
      QStringLiteral(
          "(function () { var o = { seq: %3, ready: window.bridgeReady === true, boxes: {}, values: {}, disabled: {} };"
          " %1"
          " %2.forEach(function (id) { var e = document.getElementById(id);"
          "   if (!e || e.offsetParent === null) { o.boxes[id] = null; return; }"
          "   var r = e.getBoundingClientRect();"
          "   o.boxes[id] = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];"
          "   o.values[id] = e.value === undefined ? e.textContent : e.value; o.disabled[id] = e.disabled === true; });"
          " return JSON.stringify(o); })()")
          .arg(stateFn.isEmpty() ? QString()
                                 : QStringLiteral("if (typeof window.%1 === 'function') o.state = JSON.parse(window.%1());")
                                       .arg(stateFn),
               QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)))
          .arg(n);
  runInPage(w, holder, script);
  QJsonObject answer =
      got.startsWith(QLatin1Char('#')) ? QJsonDocument::fromJson(got.mid(1).toUtf8()).object() : QJsonObject();
  answer["asked"] = n;
  return answer;
}

// True when the page's answer came after what was done once the asking
// numbered *after was made; an action sets *after to the next asking.
bool freshAnswer(const QJsonObject& page, const int* after) { return page.value("seq").toInt() > *after; }
void actedNow(const QJsonObject& page, int* after) { *after = page.value("asked").toInt(); }

// The point of the tool window's scene at the middle of a page box.
QPointF inPage(QQuickWindow* w, const QJsonValue& box) {
  auto* view = qobject_cast<QQuickItem*>(w->property("view").value<QObject*>());
  const QJsonArray b = box.toArray();
  if (!view || b.size() != 4) return QPointF(-1, -1);
  qreal zoom = view->property("zoomFactor").toReal();
  if (zoom <= 0) zoom = 1;
  return view->mapToScene(QPointF((b[0].toDouble() + b[2].toDouble() / 2) * zoom, (b[1].toDouble() + b[3].toDouble() / 2) * zoom));
}

// A click on the page element whose box the page gave, as a person clicks
// it; false when the element is not shown or is disabled.
bool clickInPage(QQuickWindow* w, const QJsonObject& page, const QString& id) {
  const QJsonValue box = page.value("boxes").toObject().value(id);
  if (!box.isArray() || page.value("disabled").toObject().value(id).toBool()) return false;
  const QPointF at = inPage(w, box);
  if (at.x() < 0) return false;
  QLDriverInput::clickAt(w, at);
  return true;
}

// Clicks the page's field id (which gives it the keys), clears it and types
// text.
bool typeInPage(QQuickWindow* w, const QJsonObject& page, const QString& id, const QString& text) {
  if (!clickInPage(w, page, id)) return false;
  // A click on a window the window manager would have brought forward.
  w->requestActivate();
  QLDriverInput::pressKey(w, Qt::Key_A, Qt::ControlModifier);
  for (int i = 0; i < 3; ++i) QLDriverInput::pressKey(w, Qt::Key_Backspace);
  QLDriverInput::typeText(w, text);
  return true;
}

// An item of the class window's tools menu, as a person reaches it: the
// tools button opens the menu (one call), the item is clicked once shown
// where it was at the call before (the menu's opening moves its items: a
// click in between lands on a neighbour). True once clicked. Not while a
// sequence of window acts is under way (its menus and tabs), unless it is
// that sequence's own act (inSequence).
bool pickFromToolsMenu(const char* item, bool inSequence = false) {
  static QHash<QString, QPointF> seenAt;
  const QString name = QString::fromLatin1(item);
  QQuickWindow* main = QLDriverInput::shownWindow("mainClassWindow");
  if (!main || (acting && !inSequence)) return false;
  QQuickItem* entry = QLDriverInput::findNamed(main, name);
  if (QLDriverInput::pressable(entry)) {
    const QPointF at = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2));
    const auto last = seenAt.constFind(name);
    if (last != seenAt.constEnd() && *last == at) {
      seenAt.remove(name);
      return QLDriverInput::click(entry);
    }
    seenAt.insert(name, at);
    return false;
  }
  seenAt.remove(name);
  QLDriverInput::clickNamed(main, QStringLiteral("toolsButton"));
  return false;
}

// After the multiple-choice question, the teacher opens the server's tool
// pages of the class stand-in (class test, cloud storage) from the tools
// menu one after the other; each is kept once its page names itself or
// failed to load (classtest_teacher.png, cloudstorage_teacher.png), then
// closed as its window's close button does. Called once a second; true once
// both are done ("serverPages" of the countdown record).
// The stand-in's server pages are drawn in their violet (#5e35b1): true
// when the middle of the kept picture shows it.
bool pagePainted(const QJsonObject& kept) {
  QImage img;
  const int x = kept.value("width").toInt() / 2, y = kept.value("height").toInt() / 2;
  if (!img.load(kept.value("png").toString()) || !img.valid(x, y)) return false;
  const QRgb p = img.pixel(x, y);
  return std::abs(qRed(p) - 0x5e) + std::abs(qGreen(p) - 0x35) + std::abs(qBlue(p) - 0xb1) < 60;
}

bool teacherOpensServerPages(std::shared_ptr<RunRecord> rec, const QString& statusFile) {
  struct Page {
    int type;
    const char* key;
    const char* png;
    const char* menu;
  };
  static const Page kPages[] = {{4, "classTest", "classtest_teacher.png", "toolClassTest"},
                                {5, "cloudStorage", "cloudstorage_teacher.png", "toolCloudStorage"}};
  QJsonObject pages = rec->countdown.value("serverPagesSeen").toObject();
  for (const Page& p : kPages) {
    if (pages.contains(QLatin1String(p.key))) continue;
    QQuickWindow* w = toolWindow(p.type);
    if (!w) {
      pickFromToolsMenu(p.menu);
      return false;
    }
    // The page's title, as the last reading answered it.
    const QJsonObject page = readToolPage(w, QStringLiteral("title"), QString(), {QStringLiteral("title")});
    const QString title = page.value("values").toObject().value("title").toString();
    const bool failed = w->property("failed").toBool();
    if (!title.isEmpty() || failed) {
      QJsonObject o = keepToolWindow(w, statusFile, p.png);
      // A page that names itself can still be unpainted on a loaded machine:
      // its picture is kept again (at most ten times) until the page's colour
      // shows in the middle.
      static QHash<QString, int> keptAgain;
      if (!failed && !pagePainted(o) && ++keptAgain[QLatin1String(p.key)] <= 10) return false;
      if (!title.isEmpty()) o["title"] = title;
      o["failed"] = failed;
      pages[QLatin1String(p.key)] = o;
      rec->countdown["serverPagesSeen"] = pages;
      w->close();
      return false;
    }
    return false;
  }
  rec->countdown["serverPages"] = pages;
  return true;
}

// The time the teacher sets on the countdown.
constexpr int kCountdownMinutes = 1;
constexpr int kCountdownSeconds = 30;

// The teacher, once in class, opens the countdown from the class window's
// tools menu (its page loads while the student joins); once the student is
// ready and the breakout room has closed it types the time into the page's
// minute and second fields and clicks its start: the page announces the
// running countdown ("cd"/"st") and the student's window opens. Kept then
// (countdown_teacher.png). Once the student's window shows it (the file
// QORLEN_TEST_COUNTDOWN_SEEN exists), the teacher opens the multiple-choice
// question from the tools menu, marks B as the right answer and starts it;
// once its page counts the student's answer it is kept (choice_teacher.png)
// and the answer revealed; then the server's tool pages.
void teacherRunsCountdown(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                          const QString& statusFile) {
  std::shared_ptr<WebNativeProtocolViewModel> tools = c->getWebNativeProtocolViewModel();
  if (!tools) return;
  QObject::connect(tools.get(), &WebNativeProtocolViewModel::transmitJSData, context, [rec](const QString& text) {
    QJsonObject sent = rec->countdown.value("pageSent").toObject();
    countToolMessage(sent, text);
    rec->countdown["pageSent"] = sent;
  });
  QObject::connect(tools.get(), &WebNativeProtocolViewModel::transmitSyncData, context, [rec](const QString& text) {
    QJsonObject got = rec->countdown.value("received").toObject();
    countToolMessage(got, text);
    rec->countdown["received"] = got;
  });
  auto ready = std::make_shared<bool>(false);
  // After the breakout room has closed: the listener's web engine starts on
  // the student's GUI thread and holds it for seconds on a loaded machine.
  whenOtherReady(c, context, 6500, [ready, rec] {
    *ready = true;
    rec->countdown["startAtMs"] = rec->clock.elapsed();
  });
  const QString seenFile = qEnvironmentVariable("QORLEN_TEST_COUNTDOWN_SEEN");
  auto stage = std::make_shared<int>(0);
  auto tries = std::make_shared<int>(0);
  auto ticks = std::make_shared<int>(0);
  auto after = std::make_shared<int>(0);  // the page's answers count after this asking
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [rec, ready, stage, tries, ticks, after, timer, statusFile,
                                                       seenFile] {
    const QStringList countdownIds = {QStringLiteral("minutes"), QStringLiteral("seconds"), QStringLiteral("start"),
                                      QStringLiteral("clock")};
    const QStringList choiceIds = {QStringLiteral("optionB"), QStringLiteral("start"), QStringLiteral("reveal"),
                                   QStringLiteral("status")};
    static int shownStage = 0;
    QQuickWindow* cd = toolWindow(1);
    QQuickWindow* mq = toolWindow(3);
    switch (*stage) {
      case 0:  // the countdown from the tools menu
        if (pickFromToolsMenu("toolCountdown")) {
          rec->countdown["openedAtMs"] = rec->clock.elapsed();
          *stage = 1;
        }
        break;
      case 1:  // the time typed once the page is up and the student ready
      case 2: {
        if (!cd) break;
        const QJsonObject page = readToolPage(cd, QStringLiteral("countdown"), QStringLiteral("countdownState"), countdownIds);
        if (!page.value("ready").toBool() || !*ready) break;
        const QJsonObject values = page.value("values").toObject();
        const bool typed = values.value("minutes").toString() == QString::number(kCountdownMinutes) &&
                           values.value("seconds").toString() == QString::number(kCountdownSeconds);
        if (*stage == 1) {
          if (!rec->countdown.contains("pageUpAtMs")) stepDoneIn(*rec, QStringLiteral("countdown-opened"), cd);
          rec->countdown["pageUpAtMs"] = rec->clock.elapsed();
          typeInPage(cd, page, QStringLiteral("minutes"), QString::number(kCountdownMinutes));
          typeInPage(cd, page, QStringLiteral("seconds"), QString::number(kCountdownSeconds));
          actedNow(page, after.get());
          *stage = 2;
        } else if (!freshAnswer(page, after.get())) {
          break;
        } else if (typed || ++*tries > 10) {
          // What the fields held when start was clicked.
          rec->countdown["typed"] = values;
          if (clickInPage(cd, page, QStringLiteral("start"))) {
            actedNow(page, after.get());
            rec->countdown["startedAtMs"] = rec->clock.elapsed();
            *stage = 3;
          }
        } else {
          *stage = 1;  // typed again
        }
        break;
      }
      case 3: {  // the page runs the countdown
        const QJsonObject page =
            cd ? readToolPage(cd, QStringLiteral("countdown"), QStringLiteral("countdownState"), countdownIds) : QJsonObject();
        const QJsonObject state = page.value("state").toObject();
        if (state.value("state").toString() != QLatin1String("run")) break;
        rec->countdown["pageShows"] = state;
        QJsonObject kept = keepToolWindow(cd, statusFile, "countdown_teacher.png");
        kept["clock"] = page.value("boxes").toObject().value("clock");
        rec->countdown["window"] = kept;
        stepDoneIn(*rec, QStringLiteral("countdown-started"), cd);
        *stage = 4;
        break;
      }
      case 4:  // until the student's window shows it
        if (seenFile.isEmpty() || QFileInfo::exists(seenFile)) {
          rec->countdown["studentFollowedAtMs"] = rec->clock.elapsed();
          *stage = 5;
        }
        break;
      case 5:  // the question from the tools menu
        if (pickFromToolsMenu("toolMultipleChoice")) *stage = 6;
        break;
      case 6:  // B marked right, then started
      case 7: {
        if (!mq) break;
        const QJsonObject page = readToolPage(mq, QStringLiteral("choice"), QStringLiteral("choiceState"), choiceIds);
        if (!page.value("ready").toBool()) break;
        const QJsonArray chosen = page.value("state").toObject().value("chosen").toArray();
        if (*stage == 6) {
          if (clickInPage(mq, page, QStringLiteral("optionB"))) {
            actedNow(page, after.get());
            *stage = 7;
          }
        } else if (!freshAnswer(page, after.get())) {
          break;
        } else if (chosen == QJsonArray{QStringLiteral("B")}) {
          if (clickInPage(mq, page, QStringLiteral("start"))) {
            actedNow(page, after.get());
            *stage = 8;
          }
        } else {
          *stage = 6;
        }
        break;
      }
      case 8:  // the question open: until the student's answer counts
      case 9: {
        const QJsonObject page =
            mq ? readToolPage(mq, QStringLiteral("choice"), QStringLiteral("choiceState"), choiceIds) : QJsonObject();
        if (!freshAnswer(page, after.get())) break;
        const QJsonObject state = page.value("state").toObject();
        const QString now = state.value("state").toString();
        if (*stage == 8 && now == QLatin1String("open")) {
          QJsonObject choice;
          choice["openedAtMs"] = rec->clock.elapsed();
          rec->countdown["choice"] = choice;
          stepDoneIn(*rec, QStringLiteral("choice-started"), mq);
          *stage = 9;
        } else if (*stage == 9 && now == QLatin1String("open") && state.value("answered").toInt() >= 1) {
          QJsonObject choice = rec->countdown.value("choice").toObject();
          choice["answeredAtMs"] = rec->clock.elapsed();
          choice["pageShows"] = state;
          QJsonObject kept = keepToolWindow(mq, statusFile, "choice_teacher.png");
          kept["optionB"] = page.value("boxes").toObject().value("optionB");
          choice["window"] = kept;
          rec->countdown["choice"] = choice;
          stepDoneIn(*rec, QStringLiteral("choice-answer-shown"), mq);
          if (clickInPage(mq, page, QStringLiteral("reveal"))) {
            actedNow(page, after.get());
            *stage = 10;
          }
        }
        break;
      }
      case 10: {  // revealed, then the server's pages
        const QJsonObject page =
            mq ? readToolPage(mq, QStringLiteral("choice"), QStringLiteral("choiceState"), choiceIds) : QJsonObject();
        if (freshAnswer(page, after.get()) &&
            page.value("state").toObject().value("state").toString() == QLatin1String("closed")) {
          QJsonObject choice = rec->countdown.value("choice").toObject();
          choice["revealed"] = page.value("state");
          rec->countdown["choice"] = choice;
          *stage = 11;
        }
        break;
      }
      case 11:
        if (teacherOpensServerPages(rec, statusFile)) {
          rec->countdown["done"] = true;
          *stage = 12;
        }
        break;
    }
    if (*stage != shownStage) {
      LOGFMTI("[%s] countdown and question: stage %d", "QLTestDriver", *stage);
      shownStage = *stage;
    }
    if (*stage == 12 || ++*ticks > 360) {
      if (*stage != 12) rec->countdown["stoppedAtStage"] = *stage;
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(500);
}

// The student: the teacher's start opens the listener window; kept once its
// page runs the countdown (countdown_student.png), noted for the teacher
// ("<status>.countdown"). The teacher's question opens the question's
// window: the student clicks B and submits; once the teacher reveals the
// answer its page shows the result (choice_student.png).
void studentFollowsCountdown(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                             const QString& statusFile) {
  std::shared_ptr<WebNativeProtocolViewModel> tools = c->getWebNativeProtocolViewModel();
  if (!tools) return;
  QObject::connect(tools.get(), &WebNativeProtocolViewModel::transmitSyncData, context, [rec](const QString& text) {
    QJsonObject got = rec->countdown.value("received").toObject();
    countToolMessage(got, text);
    rec->countdown["received"] = got;
  });
  // What its pages sent ("sent": "pageSent" is the teacher's, whose run
  // also waits for the server's pages).
  QObject::connect(tools.get(), &WebNativeProtocolViewModel::transmitJSData, context, [rec](const QString& text) {
    QJsonObject sent = rec->countdown.value("sent").toObject();
    countToolMessage(sent, text);
    rec->countdown["sent"] = sent;
  });
  auto stage = std::make_shared<int>(0);
  auto ticks = std::make_shared<int>(0);
  auto after = std::make_shared<int>(0);  // the page's answers count after this asking
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [rec, stage, ticks, after, timer, statusFile] {
    QQuickWindow* cd = toolWindow(1);
    QQuickWindow* mq = toolWindow(3);
    if (cd && !rec->countdown.contains("openedAtMs")) {
      rec->countdown["openedAtMs"] = rec->clock.elapsed();
      QObject* view = cd->property("view").value<QObject*>();
      rec->countdown["address"] = view ? view->property("url").toUrl().toString(QUrl::RemoveQuery) : QString();
    }
    const QStringList choiceIds = {QStringLiteral("optionB"), QStringLiteral("submit"), QStringLiteral("result")};
    if (*stage == 0 && cd) {
      const QJsonObject page =
          readToolPage(cd, QStringLiteral("countdown"), QStringLiteral("countdownState"), {QStringLiteral("clock")});
      const QJsonObject state = page.value("state").toObject();
      if (state.value("state").toString() == QLatin1String("run") && state.value("total").toInt() > 0) {
        rec->countdown["pageShows"] = state;
        QJsonObject kept = keepToolWindow(cd, statusFile, "countdown_student.png");
        kept["clock"] = page.value("boxes").toObject().value("clock");
        rec->countdown["window"] = kept;
        stepDoneIn(*rec, QStringLiteral("countdown-followed"), cd);
        writeFileAtomically(statusFile + QStringLiteral(".countdown"), QByteArray::number(rec->clock.elapsed()));
        *stage = 1;
      }
    } else if ((*stage == 1 || *stage == 2 || *stage == 3) && mq) {
      const QJsonObject page = readToolPage(mq, QStringLiteral("choice"), QStringLiteral("choiceState"), choiceIds);
      const QJsonObject state = page.value("state").toObject();
      const QString now = state.value("state").toString();
      if (!freshAnswer(page, after.get())) {
        // an answer from before the last click
      } else if (*stage == 1 && now == QLatin1String("open")) {
        if (!rec->countdown.contains("choice")) {
          QJsonObject choice;
          choice["openedAtMs"] = rec->clock.elapsed();
          rec->countdown["choice"] = choice;
        }
        if (clickInPage(mq, page, QStringLiteral("optionB"))) {
          actedNow(page, after.get());
          *stage = 2;
        }
      } else if (*stage == 2 && now == QLatin1String("open")) {
        if (state.value("chosen").toArray() != QJsonArray{QStringLiteral("B")}) {
          *stage = 1;
        } else if (clickInPage(mq, page, QStringLiteral("submit"))) {
          actedNow(page, after.get());
          QJsonObject choice = rec->countdown.value("choice").toObject();
          choice["answeredAtMs"] = rec->clock.elapsed();
          rec->countdown["choice"] = choice;
          stepDoneIn(*rec, QStringLiteral("choice-answered"), mq);
          *stage = 3;
        }
      } else if (*stage == 3 && now == QLatin1String("closed")) {
        QJsonObject choice = rec->countdown.value("choice").toObject();
        choice["pageShows"] = state;
        choice["result"] = page.value("values").toObject().value("result");
        QJsonObject kept = keepToolWindow(mq, statusFile, "choice_student.png");
        kept["optionB"] = page.value("boxes").toObject().value("optionB");
        choice["window"] = kept;
        rec->countdown["choice"] = choice;
        stepDoneIn(*rec, QStringLiteral("choice-result"), mq);
        rec->countdown["done"] = true;
        *stage = 4;
      }
    }
    if (*stage == 4 || ++*ticks > 300) {
      if (*stage != 4) rec->countdown["stoppedAtStage"] = *stage;
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(500);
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
    // The window is kept with no menu over the board (the tools menu of
    // another step may be open for a moment).
    const bool menuOpen = w && QLDriverInput::findNamed(w, QStringLiteral("toolQRCode")) != nullptr;
    const bool settled = !page.isNull() && page == *last && !menuOpen;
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
      // The palette's pen, purple and the third width, once its buttons
      // are up for this member.
      QQuickItem* pen = QLDriverInput::findNamed(w, QStringLiteral("boardTool_pen"));
      if (!(QLDriverInput::pressable(pen) && pen->property("available").toBool()) && ++*ticks <= 600) return;
      rec->boardStep["drawingRightAtMs"] = rec->clock.elapsed();
      stepDone(*rec, QStringLiteral("drawing-right"));
      pickInPalette(w, "boardTool_pen", 6, 2);
      const QPointF from(canvas->width() * 0.6, canvas->height() * 0.8), to(canvas->width() * 0.9, canvas->height() * 0.9);
      QLDriverInput::drag(w, canvas->mapToScene(from), canvas->mapToScene(to), 10);
      QJsonObject stroke;
      stroke["from"] = QJsonArray{qRound(from.x()), qRound(from.y())};
      stroke["to"] = QJsonArray{qRound(to.x()), qRound(to.y())};
      // The colour the palette gave the pen.
      stroke["rgb"] = static_cast<int>(canvas->penColor().rgb() & 0xffffff);
      stroke["atMs"] = rec->clock.elapsed();
      rec->boardStep["stroke"] = stroke;
      LOGFMTI("[%s] drew back on the board", "QLTestDriver");
      stepDone(*rec, QStringLiteral("drew-back"));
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

// An error the board's file commands showed (the board's error dialog), or
// empty.
QString boardErrorShown(QQuickWindow* w) {
  QQuickItem* dialog = QLDriverInput::findNamed(w, QStringLiteral("boardErrorDialog"));
  return dialog ? dialog->property("text").toString() : QString();
}

// The teacher, once it has drawn and its board holds the student's finished
// stroke, saves the board from the board's file buttons in both formats in
// its data folder ("boards/class_board.QorJson", ".QorDoc": the save dialog
// gets the name typed) and opens the .QorDoc again (the open dialog gets its
// path): the canvas clears, shows the file and sends it to the class. Once
// sent, it notes the element count for the student (noteFile) and keeps the
// board. A command's "errorFlag" is 1 when its file is there and the board
// showed no error.
void teacherReopensBoard(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                         const QString& statusFile) {
  QLClassManCtlController* cc = c->classManCtlController();
  if (!cc) return;
  auto step = std::make_shared<int>(0);
  auto sent = std::make_shared<bool>(false);
  auto ticks = std::make_shared<int>(0);
  auto* timer = new QTimer(context);
  const QString folder = QLDataPaths::appDataFolder() + QStringLiteral("/boards");
  const QString json = folder + QStringLiteral("/class_board.QorJson");
  const QString doc = folder + QStringLiteral("/class_board.QorDoc");
  QObject::connect(timer, &QTimer::timeout, context, [cc, rec, context, statusFile, step, sent, ticks, timer, folder, json,
                                                       doc] {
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
    // Steps 1 to 6: the save dialog for the .QorJson, its file; the save
    // dialog for the .QorDoc, its file; the open dialog, the board loaded.
    const QString saving[] = {json, doc};
    if (*step == 0 && canvas && rec->drew && !student.isEmpty() && ownerCount(owners, student) >= 1 &&
        ownerCount(owners, self) >= 5) {
      rec->boardStep["studentStrokeAtMs"] = rec->clock.elapsed();
      rec->boardStep["savedOwners"] = owners;
      rec->boardStep["savedElements"] = boardElements();
      QDir().mkpath(folder);
      if (holdFileDialogs(QStringLiteral("board")) && clickInClass(w, "boardSave")) *step = 1;
    } else if ((*step == 1 || *step == 3) && shownFileDialog(QFileDialog::AcceptSave)) {
      if (chooseInFileDialog(shownFileDialog(QFileDialog::AcceptSave), saving[*step / 2], rec.get(),
                             QStringLiteral("save-dialog-") + QFileInfo(saving[*step / 2]).suffix()))
        ++*step;
    } else if ((*step == 2 || *step == 4) && !shownFileDialog()) {
      const QString file = saving[(*step - 1) / 2];
      const QString error = boardErrorShown(w);
      if (!QFileInfo::exists(file) && error.isEmpty() && ++*ticks <= 600) return;
      QJsonObject save = rec->boardStep.value("save").toObject();
      // Noted once; the next button is clicked until the click lands (not
      // while a menu of another step lies over the window).
      if (!save.contains(QFileInfo(file).suffix())) {
        QJsonObject one;
        one["errorFlag"] = QFileInfo::exists(file) && error.isEmpty() ? 1 : 0;
        one["error"] = error;
        one["bytes"] = QFileInfo(file).size();
        one["file"] = file;
        save[QFileInfo(file).suffix()] = one;
        rec->boardStep["save"] = save;
        stepDone(*rec, QStringLiteral("board-saved-") + QFileInfo(file).suffix());
        // The load's packs: groupElementsSentFinished once the last is out.
        if (*step == 4)
          QObject::connect(canvas, &ALPaintedItem::groupElementsSentFinished, timer, [sent] { *sent = true; });
      }
      if (*step == 2) {
        if (clickInClass(w, "boardSave")) *step = 3;
      } else {
        if (clickInClass(w, "boardOpen")) *step = 5;
      }
    } else if (*step == 5 && shownFileDialog(QFileDialog::AcceptOpen)) {
      if (chooseInFileDialog(shownFileDialog(QFileDialog::AcceptOpen), doc, rec.get(), QStringLiteral("open-dialog")))
        *step = 6;
    } else if (*step == 6 && !shownFileDialog()) {
      // The dialog's accept opened the file: its elements replace the board's.
      const QString error = boardErrorShown(w);
      QJsonObject load;
      load["file"] = doc;
      load["errorFlag"] = error.isEmpty() ? 1 : 0;
      load["error"] = error;
      load["elements"] = ownerTotal(owners);
      load["owners"] = owners;
      load["atMs"] = rec->clock.elapsed();
      rec->boardStep["load"] = load;
      releaseFileDialogs(QStringLiteral("board"));
      LOGFMTI("[%s] board saved and opened again (%d elements)", "QLTestDriver", ownerTotal(owners));
      stepDone(*rec, QStringLiteral("board-opened"));
      *step = 7;
    } else if (*step == 7 && *sent) {
      rec->boardStep["sentAtMs"] = rec->clock.elapsed();
      *step = 8;
    } else if (*step == 8) {
      QJsonObject note;
      note["elements"] = rec->boardStep.value("load").toObject().value("elements");
      writeFileAtomically(statusFile + QStringLiteral(".board"), QJsonDocument(note).toJson(QJsonDocument::Compact));
      *step = 9;
      keepBoardWhenSettled(context, rec, statusFile, [rec] { rec->boardStep["done"] = true; });
    }
    if (*step == 9 || ++*ticks > 600) {
      if (*step != 9) rec->boardStep["stoppedAtStep"] = *step;
      releaseFileDialogs(QStringLiteral("board"));
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(250);
}

// ---- Class music and the upgrade check -----------------------------------

// Runs fn once the file QORLEN_TEST_SCREEN_KEPT names exists (the run's
// picture of the display, taken a few seconds after both are in class: the
// windows these steps open lie over the class window's videos), at most
// maxMs; without it, at once.
void afterScreenKept(QObject* context, int maxMs, std::function<void()> fn) {
  const QString kept = qEnvironmentVariable("QORLEN_TEST_SCREEN_KEPT");
  waitUntil(
      context, [kept] { return kept.isEmpty() || QFileInfo::exists(kept); }, maxMs,
      [context, fn](bool) { QTimer::singleShot(500, context, fn); });
}

// The class window in front again, as a click on it has the window manager
// do once the window over it is done with.
void classWindowForward() {
  if (QQuickWindow* w = shownWindow("mainClassWindow")) w->requestActivate();
}

// A check for a newer version as a person asks for it in class: the class
// window's top bar's settings button opens the settings window, then its
// about tab and its check button (clicked again when nothing happened for
// two seconds: a first click into a window just shown can be lost). Once
// the page shows the answer, or says the check failed, the window is kept
// as the step and closed as its title bar's close button does. The
// status's "upgradeCheck": what the page said, and when.
void checkUpgradeAtSettings(std::shared_ptr<RunRecord> rec, QObject* context) {
  auto settings = [] { return shownWindow("settingsWindow"); };
  auto about = [settings]() -> QQuickItem* {
    QQuickWindow* w = settings();
    return w ? QLDriverInput::findNamed(w, QStringLiteral("aboutPage")) : nullptr;
  };
  auto pageSays = [about] {
    QQuickItem* page = about();
    return page ? page->property("check").toString() : QString();
  };
  struct Asking {
    int clicks = 0;
    int waited = 0;
    int answersBefore = 0;
  };
  auto asking = std::make_shared<Asking>();
  std::vector<WindowAct> acts{
      {"settings button", [] { return clickInClass("settingsButton"); }},
      {"settings window",
       [settings] {
         QQuickWindow* w = settings();
         return w && w->isExposed();
       }},
      {"about tab", [settings] { return clickShown(settings(), QStringLiteral("section_about")); }},
      {"check button",
       [settings, pageSays, rec, asking] {
         if (asking->clicks > 0 && (!pageSays().isEmpty() || rec->upgradeAnswers > asking->answersBefore)) return true;
         if (asking->clicks > 0 && ++asking->waited < 8) return false;
         asking->waited = 0;
         if (asking->clicks == 0) asking->answersBefore = rec->upgradeAnswers;
         if (clickShown(settings(), QStringLiteral("checkUpdateButton"))) {
           ++asking->clicks;
           rec->upgradeCheck["askedAtMs"] = rec->clock.elapsed();
         }
         return false;
       }},
      {"answer shown",
       waitAct(
           [pageSays, rec, asking] {
             const QString says = pageSays();
             return says == QLatin1String("failed") ||
                    (says != QLatin1String("checking") && rec->upgradeAnswers > asking->answersBefore);
           },
           20000)},
      {"upgrade step",
       [settings, pageSays, rec, asking] {
         QQuickWindow* w = settings();
         QQuickItem* result = w ? QLDriverInput::findNamed(w, QStringLiteral("checkUpdateResult")) : nullptr;
         rec->upgradeCheck["pageSays"] = pageSays();
         rec->upgradeCheck["resultText"] = result ? result->property("text").toString() : QString();
         rec->upgradeCheck["clicks"] = asking->clicks;
         rec->upgradeCheck["answeredAtMs"] = rec->clock.elapsed();
         stepDoneIn(*rec, QStringLiteral("upgrade-checked"), w);
         if (w) w->close();
         classWindowForward();
         return true;
       }},
  };
  runActs(context, std::move(acts), 120);
}

// The teacher plays a media file in class from the class window's tools
// menu: its class-music item opens the music dialog, which gets the file's
// path typed (the dialog is clicked for again when it does not come within
// ten seconds); the playback window opens and plays the file through the
// call's audio, into the teacher's speakers only. Once the file has played
// to its end (at most 60 s) the window is closed as its title bar's close
// button does. The status's "music": the times and what the window showed.
void teacherPlaysMusic(std::shared_ptr<RunRecord> rec, QObject* context, const QString& file) {
  const QString holder = QStringLiteral("music");
  auto playback = [] { return shownWindow("playbackWindow"); };
  auto dialogWaited = std::make_shared<int>(0);
  std::vector<WindowAct> acts{
      {"class music from the tools menu",
       [holder, rec] {
         if (!holdFileDialogs(holder) || shownFileDialog()) return false;
         if (!pickFromToolsMenu("toolClassMusic", true)) return false;
         rec->music["pickedAtMs"] = rec->clock.elapsed();
         return true;
       }},
      {"music file chosen",
       [file, rec, holder, dialogWaited] {
         QFileDialog* d = shownFileDialog(QFileDialog::AcceptOpen);
         if (!d) {
           if (++*dialogWaited > 40 && pickFromToolsMenu("toolClassMusic", true)) *dialogWaited = 0;
           return false;
         }
         if (!chooseInFileDialog(d, file, rec.get(), QStringLiteral("music-chosen"))) return false;
         releaseFileDialogs(holder);
         rec->music["chosenAtMs"] = rec->clock.elapsed();
         return true;
       }},
      {"music playing",
       [playback, rec] {
         QQuickWindow* w = playback();
         if (!w || !w->isExposed() || !w->property("playing").toBool()) return false;
         rec->music["playingAtMs"] = rec->clock.elapsed();
         rec->music["fileName"] = w->property("fileName").toString();
         rec->music["inClass"] = w->property("inClass").toBool();
         stepDoneIn(*rec, QStringLiteral("music-playing"), w);
         classWindowForward();
         return true;
       }},
  };
  runActs(context, std::move(acts), 240, [rec, context, playback, holder](bool ok) {
    releaseFileDialogs(holder);
    if (!ok) return;
    waitUntil(
        context,
        [playback] {
          QQuickWindow* w = playback();
          return !w || !w->property("playing").toBool();
        },
        60000,
        [rec, context, playback](bool ended) {
          rec->music["playedToEnd"] = ended;
          rec->music["endedAtMs"] = rec->clock.elapsed();
          runActs(context,
                  {{"playback window closed",
                    [playback, rec] {
                      if (QQuickWindow* w = playback()) w->close();
                      rec->music["closedAtMs"] = rec->clock.elapsed();
                      classWindowForward();
                      return true;
                    }}},
                  40);
        });
  });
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
  if (!rec.recording.isEmpty()) o["recording"] = rec.recording;
  if (!rec.boardStep.isEmpty()) o["boardStep"] = rec.boardStep;
  if (!rec.music.isEmpty()) o["music"] = rec.music;
  if (!rec.upgradeCheck.isEmpty()) o["upgradeCheck"] = rec.upgradeCheck;
  o["joinStates"] = rec.joinStates;
  o["membersSeen"] = rec.membersSeen;
  o["memberChanges"] = rec.memberChanges;
  o["ordersReceived"] = rec.ordersReceived;
  o["asked"] = rec.asked;
  o["closeSteps"] = rec.closeSteps;
  o["steps"] = rec.steps;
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
// after the student is ready (after the breakout room), each done at the
// student's row of the members tab: on stage from the row's menu, the
// microphone switch off and 6 s later on (on a busy machine the student may
// apply the order seconds late; what is left of the stretch is still long
// enough to hear the silence), the drawing right switch and a cup. Each goes
// to the application server, whose custom signal tells both sides. Each step
// is timed from the one before, so a busy moment cannot bunch them up.
void driveClassOps(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context) {
  QLClassManCtlController* cc = c->classManCtlController();
  if (!cc) return;
  // A switch is pressed only while it shows the other state.
  auto micIs = [cc](int state) {
    return [cc, state](const QString& u) {
      QLUserDataItem* s = studentItem(cc, u);
      return s && s->micState() == state;
    };
  };
  struct Op {
    int afterMs;
    const char* name;
    const char* step;
    std::function<bool(const QString&)> ready;  // the control shows what is to change
    std::vector<const char*> clicks;            // in the student's row; "menu:" items in its open menu
  };
  auto ops = std::make_shared<std::vector<Op>>(std::vector<Op>{
      {7000, "stage on", "stage-on",
       [cc](const QString& u) {
         QLUserDataItem* s = studentItem(cc, u);
         return s && !s->isOnStage();
       },
       {"memberMenuButton", "menu:stageUpItem"}},
      {1000, "microphone off", "microphone-off", micIs(QLUserDataItem::MIC_ON), {"micButton"}},
      {6000, "microphone on", "microphone-on", micIs(QLUserDataItem::MIC_OFF), {"micButton"}},
      {1000, "drawing right", "drawing-right",
       [cc](const QString& u) {
         QLUserDataItem* s = studentItem(cc, u);
         return s && !s->paintAuth();
       },
       {"paintButton"}},
      {500, "cup", "cup", [](const QString&) { return true; }, {"cupButton"}},
  });
  auto step = std::make_shared<std::function<void(size_t)>>();
  *step = [cc, rec, context, ops, weak = std::weak_ptr<std::function<void(size_t)>>(step)](size_t i) {
    if (i >= ops->size()) return;
    QString uid;
    for (QLUserDataItem* s : cc->studentDataItemList())
      if (s && uid.isEmpty()) uid = s->uid();
    if (uid.isEmpty()) return;
    const Op& op = (*ops)[i];
    auto next = [context, ops, weak, i] {
      if (i + 1 < ops->size())
        QTimer::singleShot((*ops)[i + 1].afterMs, context, [weak, i] {
          if (auto n = weak.lock()) (*n)(i + 1);
        });
    };
    std::vector<WindowAct> acts{{"members tab", [] { return clickInClass("membersTab"); }},
                                {"student's row shown",
                                 [uid] { return studentRowOf(QLDriverInput::shownWindow("mainClassWindow"), uid) != nullptr; }}};
    const QString what = QStringLiteral("%1 %2").arg(QLatin1String(op.name), uid);
    auto skip = std::make_shared<bool>(false);
    for (size_t k = 0; k < op.clicks.size(); ++k) {
      const QString name = QLatin1String(op.clicks[k]);
      const bool last = k + 1 == op.clicks.size();
      acts.push_back({op.clicks[k], [rec, uid, name, last, what, skip, ready = op.ready, first = k == 0] {
                        if (*skip) return true;
                        if (first && !ready(uid)) {
                          LOGFMTW("[%s] %s: the control already shows it", "QLTestDriver", what.toUtf8().constData());
                          *skip = true;
                          return true;
                        }
                        const bool inMenu = name.startsWith(QStringLiteral("menu:"));
                        const bool clicked = inMenu ? clickInClass(name.mid(5).toUtf8().constData())
                                                    : clickInStudentRow(uid, name.toUtf8().constData());
                        if (clicked && last) ask(*rec, what);
                        return clicked;
                      }});
    }
    runActs(context, std::move(acts), 40, [rec, op, next](bool ok) {
      if (ok) stepDone(*rec, QLatin1String(op.step));
      next();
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
// its screen at the windows: the bottom bar's share button, the screen in
// the picker once its thumbnail is drawn, Start (the server's authority,
// then the "809" participant invited into the call); "<status>.share_shown"
// once its own share window is drawn (its screen then shows what it shares;
// its place and the screen's area recorded); once the file
// QORLEN_TEST_SHARE_SEEN exists (the student has kept its picture; at most
// 120 s) it keeps its screen (share_teacher_screen.png) and stops the share
// with the share bar's stop button, then waits (at most 30 s) for the share
// member to leave. A control that is not there to press ends the step
// ("failedAt" names it) and the run goes on to its close.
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

// The first shown item under item whose objectName starts with prefix.
QQuickItem* findNamedStarting(QQuickItem* item, const QString& prefix) {
  if (!item || !item->isVisible()) return nullptr;
  if (item->objectName().startsWith(prefix)) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamedStarting(child, prefix)) return found;
  return nullptr;
}

// Waits (at most maxMs) until the item named name can be pressed in the
// shown window named window (and ready, when given, says it may), then
// clicks it; fn is told whether it did.
void clickWhenPressable(QObject* context, const char* window, const QString& name, int maxMs,
                        std::function<bool(QQuickItem*)> ready, std::function<void(bool)> fn) {
  auto target = [window, name]() -> QQuickItem* {
    QQuickWindow* w = shownWindow(window);
    return w ? QLDriverInput::findNamed(w, name) : nullptr;
  };
  waitUntil(
      context,
      [target, ready] {
        QQuickItem* item = target();
        return QLDriverInput::pressable(item) && (!ready || ready(item));
      },
      maxMs, [target, fn](bool held) { fn(held && QLDriverInput::click(target())); });
}

// Clicks the item (looked up anew each time) until done holds, at most
// tries clicks a second apart, as a person clicks again when nothing
// happened: the first click into a popup just opened can be lost. fn gets
// the clicks it took (0: it never held, or the item could not be pressed).
void clickUntil(QObject* context, std::function<QQuickItem*()> item, std::function<bool()> done, int tries,
                std::function<void(int)> fn, int clicks = 0) {
  if (!QLDriverInput::click(item())) {
    fn(0);
    return;
  }
  waitUntil(context, done, 1000, [context, item, done, tries, fn, clicks](bool held) {
    if (held) fn(clicks + 1);
    else if (clicks + 1 >= tries) fn(0);
    else clickUntil(context, item, done, tries, fn, clicks + 1);
  });
}

void teacherSharesScreen(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context,
                         const QString& statusFile, std::function<void()> then) {
  QLScreenShareController* share = c->screenShareController();
  QLClassManCtlController* cc = c->classManCtlController();
  if (!share || !cc || cc->memberInClassCount() < 2 || !shownWindow("mainClassWindow")) {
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
  auto fail = [rec, then](const char* control) {
    LOGFMTW("[%s] share step: %s could not be pressed", "QLTestDriver", control);
    rec->share["failedAt"] = QLatin1String(control);
    // A picker left open is closed with Escape, as a person would.
    QQuickWindow* w = shownWindow("mainClassWindow");
    if (w && findNamedStarting(w->contentItem(), QStringLiteral("sharePickerCancel")))
      QLDriverInput::pressKey(w, Qt::Key_Escape);
    then();
  };
  // Its own share window drawn: a frame swapped after it shows.
  auto whenShown = [rec, context, statusFile] {
    waitUntil(
        context, [] { return shownWindow("shareScreenWindow") && shownWindow("shareScreenWindow")->isExposed(); },
        120000, [rec, context, statusFile](bool shown) {
          QQuickWindow* w = shown ? shownWindow("shareScreenWindow") : nullptr;
          if (!w) return;
          auto once = std::make_shared<QMetaObject::Connection>();
          *once = QObject::connect(w, &QQuickWindow::frameSwapped, context, [rec, statusFile, once, w] {
            QObject::disconnect(*once);
            rec->share["windowShownAtMs"] = wallMs();
            // Where it is on its screen (the sharer's keeps to the right).
            const QRect area = w->screen() ? w->screen()->availableGeometry() : QRect();
            rec->share["window"] =
                QJsonObject{{"x", w->x()}, {"y", w->y()}, {"width", w->width()}, {"height", w->height()}};
            rec->share["screenArea"] = QJsonObject{
                {"x", area.x()}, {"y", area.y()}, {"width", area.width()}, {"height", area.height()}};
            writeFileAtomically(statusFile + QStringLiteral(".share_shown"), QByteArray::number(wallMs()));
            stepDone(*rec, QStringLiteral("share-started"), "shareScreenWindow");
          });
          w->update();
        });
  };
  // Once the student saw it: the teacher's screen as the participant
  // captures it, then the share bar's stop button.
  auto stopWhenSeen = [rec, share, cc, context, statusFile, then, fail] {
    const QString seenFile = qEnvironmentVariable("QORLEN_TEST_SHARE_SEEN");
    waitUntil(
        context,
        [rec, seenFile] { return rec->share.contains("denied") || (!seenFile.isEmpty() && QFile::exists(seenFile)); },
        120000, [rec, share, cc, context, statusFile, then, fail](bool) {
          rec->share["studentSaw"] = !rec->share.contains("denied");
          if (rec->share.contains("denied")) {
            then();
            return;
          }
          if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QString path = QFileInfo(statusFile).absolutePath() + QStringLiteral("/share_teacher_screen.png");
            if (screen->grabWindow(0).save(path)) rec->share["screenPng"] = path;
          }
          clickWhenPressable(context, "shareScreenWindow", QStringLiteral("shareBarStop"), 20000, nullptr,
                             [rec, share, cc, context, then, fail](bool clicked) {
                               if (!clicked) {
                                 fail("shareBarStop");
                                 return;
                               }
                               rec->share["stopAskedAtMs"] = wallMs();
                               waitUntil(
                                   context, [share, cc] { return !share->shareIsRunning() && !cc->hasShareScreen(); },
                                   30000, [rec, then](bool ended) {
                                     rec->share["ended"] = ended;
                                     stepDone(*rec, QStringLiteral("share-stopped"));
                                     then();
                                   });
                             });
        });
  };
  LOGFMTI("[%s] shares its screen", "QLTestDriver");
  // The bottom bar's share button, once it may be used.
  clickWhenPressable(
      context, "mainClassWindow", QStringLiteral("shareButton"), 20000,
      [](QQuickItem* b) { return b->property("available").toBool(); },
      [rec, context, whenShown, stopWhenSeen, fail](bool clicked) {
        if (!clicked) {
          fail("shareButton");
          return;
        }
        // A screen of the picker (a popup: in the window's overlay), once
        // its thumbnail is drawn (Image.Ready).
        auto screenCell = []() -> QQuickItem* {
          QQuickWindow* w = shownWindow("mainClassWindow");
          return w ? findNamedStarting(w->contentItem(), QStringLiteral("shareTarget_screen_")) : nullptr;
        };
        waitUntil(
            context,
            [screenCell] {
              QQuickItem* cell = screenCell();
              QQuickItem* picture = cell ? findItem(cell, cell->objectName() + QStringLiteral("Picture")) : nullptr;
              return QLDriverInput::pressable(cell) && picture && picture->property("status").toInt() == 1;
            },
            20000, [rec, context, screenCell, whenShown, stopWhenSeen, fail](bool ready) {
              if (!ready) {
                fail("shareTarget_screen");
                return;
              }
              auto chosen = [screenCell] {
                QQuickItem* cell = screenCell();
                return cell && cell->property("chosen").toBool();
              };
              auto picked = [rec, context, screenCell, whenShown, stopWhenSeen, fail](int clicks) {
                QQuickItem* cell = screenCell();
                if (!clicks || !cell) {
                  fail("shareTarget_screen");
                  return;
                }
                rec->share["target"] = cell->objectName();
                rec->share["targetClicks"] = clicks;
                stepDone(*rec, QStringLiteral("share-picked"));
                clickWhenPressable(context, "mainClassWindow", QStringLiteral("sharePickerStart"), 10000, nullptr,
                                   [rec, whenShown, stopWhenSeen, fail](bool started) {
                                     if (!started) {
                                       fail("sharePickerStart");
                                       return;
                                     }
                                     rec->share["startClickedAtMs"] = wallMs();
                                     whenShown();
                                     stopWhenSeen();
                                   });
              };
              clickUntil(context, screenCell, chosen, 3, picked);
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
        stepDone(*rec, QStringLiteral("share-watched"), "shareScreenWindow");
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

// ---- Recording step (QORLEN_TEST_RECORD=<seconds>, the teacher) -----------
// After the share, before the close, the teacher records the class at the
// windows: the bottom bar's record button once it may be used; once the
// recording's file has its first bytes and the top bar's indicator shows,
// that many seconds; the record button again; the class window's notice of
// the saved file; then the top bar's settings button and the settings'
// recording section, whose uploads list shows the file uploaded (at most
// 90 s). The "recording" of the status holds the times, the file, what the
// windows showed and the upload states seen; "failedAt" names a control
// that was not there to press.
void teacherRecordsClass(QLAppController* c, std::shared_ptr<RunRecord> rec, QObject* context, int seconds,
                         std::function<void()> then) {
  QLRecordController* recorder = c->recordController();
  rec->recording["fromMs"] = wallMs();
  if (!recorder || !shownWindow("mainClassWindow")) {
    rec->recording["skipped"] = true;
    then();
    return;
  }
  auto fail = [rec, then](const char* control) {
    LOGFMTW("[%s] recording step: %s could not be pressed or did not show", "QLTestDriver", control);
    rec->recording["failedAt"] = QLatin1String(control);
    then();
  };
  auto inClassWindow = [](const char* name) -> QQuickItem* {
    QQuickWindow* w = shownWindow("mainClassWindow");
    return w ? QLDriverInput::findNamed(w, QLatin1String(name)) : nullptr;
  };
  QPointer<QLRecordController> pr = recorder;
  // The settings' uploads list, after the saved notice.
  auto seeUpload = [rec, context, pr, then, fail] {
    clickWhenPressable(
        context, "mainClassWindow", QStringLiteral("settingsButton"), 10000, nullptr,
        [rec, context, pr, then, fail](bool clicked) {
          if (!clicked) {
            fail("settingsButton");
            return;
          }
          clickWhenPressable(
              context, "settingsWindow", QStringLiteral("section_record"), 10000, nullptr,
              [rec, context, pr, then, fail](bool chosen) {
                if (!chosen) {
                  fail("section_record");
                  return;
                }
                const QString file = QFileInfo(rec->recording.value("path").toString()).fileName();
                const QString stateName = QStringLiteral("recordUpload_%1State").arg(file);
                const QString done = QCoreApplication::translate("QLRecordUploadList", "已上传");
                const QString failed = QCoreApplication::translate("QLRecordUploadList", "上传失败");
                waitUntil(
                    context,
                    [rec, stateName, done, failed] {
                      QQuickWindow* w = shownWindow("settingsWindow");
                      QQuickItem* state = w ? QLDriverInput::findNamed(w, stateName) : nullptr;
                      const QString text = state ? state->property("text").toString() : QString();
                      QJsonArray seen = rec->recording.value("uploadStates").toArray();
                      if (!text.isEmpty() && (seen.isEmpty() || seen.last().toString() != text)) {
                        seen.append(text);
                        rec->recording["uploadStates"] = seen;
                      }
                      return text == done || text == failed;
                    },
                    90000, [rec, done, then](bool) {
                      const QJsonArray seen = rec->recording.value("uploadStates").toArray();
                      rec->recording["uploadShownDone"] = !seen.isEmpty() && seen.last().toString() == done;
                      rec->recording["uploadSeenAtMs"] = wallMs();
                      stepDone(*rec, QStringLiteral("recording-uploaded"), "settingsWindow");
                      then();
                    });
              });
        });
  };
  // The record button again, seconds after the file had its first bytes.
  auto stopLater = [rec, context, pr, seconds, inClassWindow, seeUpload, fail] {
    QTimer::singleShot(seconds * 1000, context, [rec, context, pr, inClassWindow, seeUpload, fail] {
      if (!QLDriverInput::click(inClassWindow("recordButton"))) {
        fail("recordButton (stop)");
        return;
      }
      rec->recording["stopClickedAtMs"] = wallMs();
      waitUntil(
          context, [inClassWindow] { return QLDriverInput::pressable(inClassWindow("recordSavedNotice")); }, 60000,
          [rec, inClassWindow, pr, seeUpload, fail](bool saved) {
            if (!saved) {
              fail("recordSavedNotice");
              return;
            }
            QQuickItem* text = inClassWindow("recordSavedText");
            rec->recording["savedText"] = text ? text->property("text").toString() : QString();
            rec->recording["savedPath"] = pr ? pr->lastSavedPath() : QString();
            rec->recording["savedAtMs"] = wallMs();
            stepDone(*rec, QStringLiteral("recording-saved"));
            seeUpload();
          });
    });
  };
  LOGFMTI("[%s] records the class", "QLTestDriver");
  clickWhenPressable(
      context, "mainClassWindow", QStringLiteral("recordButton"), 20000,
      [](QQuickItem* b) { return b->property("available").toBool(); },
      [rec, context, pr, inClassWindow, stopLater, fail](bool clicked) {
        if (!clicked) {
          fail("recordButton");
          return;
        }
        rec->recording["startClickedAtMs"] = wallMs();
        // Recording: the file has its first bytes (it opens at the first key
        // frame) and the indicator shows.
        waitUntil(
            context,
            [pr, inClassWindow] {
              return pr && pr->isReccording() && QFileInfo(pr->lastRecordPath()).size() > 0 &&
                     QLDriverInput::pressable(inClassWindow("recordingIndicator"));
            },
            60000, [rec, pr, inClassWindow, stopLater, fail](bool recording) {
              if (!recording || !pr) {
                fail("recordingIndicator");
                return;
              }
              rec->recording["path"] = pr->lastRecordPath();
              rec->recording["fileStartedAtMs"] = wallMs();
              QQuickItem* elapsed = inClassWindow("recordingElapsed");
              rec->recording["indicatorText"] = elapsed ? elapsed->property("text").toString() : QString();
              stepDone(*rec, QStringLiteral("recording-started"));
              stopLater();
            });
      });
}

// The close of a run with the recording step: the teacher records first.
std::function<void(const char*)> closeAfterRecording(QLApplication* app, std::shared_ptr<RunRecord> rec,
                                                     std::function<void(const char*)> closeRun) {
  bool ok = false;
  const int seconds = qEnvironmentVariableIntValue("QORLEN_TEST_RECORD", &ok);
  if (!ok || seconds <= 0) return closeRun;
  QPointer<QLApplication> papp = app;
  return [papp, rec, seconds, closeRun](const char* ending) {
    QLAppController* c = papp ? papp->controller() : nullptr;
    if (!c || rec->recording.contains("fromMs")) return;
    teacherRecordsClass(c, rec, papp, seconds, [closeRun, ending] { closeRun(ending); });
  };
}

// The close of a run with the share step: the teacher shares first; the
// student waits for the share to end.
std::function<void(const char*)> closeAfterShare(QLApplication* app, std::shared_ptr<RunRecord> rec,
                                                 const QString& statusFile, std::function<void(const char*)> closeRun) {
  const QString mode = qEnvironmentVariable("QORLEN_TEST_SHARE");
  QPointer<QLApplication> papp = app;
  // ---- Recording step: after the share, before the close.
  closeRun = closeAfterRecording(app, rec, closeRun);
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
  rec->folder = QFileInfo(statusFile).absolutePath();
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
  // The end of the run: with QORLEN_TEST_CLOSE=end the class is ended for
  // everybody (the top bar's end button, confirmed) once the file named by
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
        [papp, rec, statusFile, closed, thenQuit](bool) {
          // The top bar's end button, then the confirmation's end for
          // everybody.
          std::vector<WindowAct> acts{
              {"end button",
               [rec] {
                 if (!clickInClass("endButton")) return false;
                 stepDone(*rec, QStringLiteral("end-asked"));
                 return true;
               }},
              {"end for everybody",
               [rec] {
                 QQuickWindow* w = QLDriverInput::shownWindow("mainClassWindow");
                 QQuickItem* accept = w ? QLDriverInput::findNamed(w, QStringLiteral("endDialogAccept")) : nullptr;
                 if (!accept || !QLDriverInput::pressable(accept)) return false;
                 rec->closing = true;
                 closeStep(*rec, QStringLiteral("close the class for everybody: end button, end for everybody"));
                 QLDriverInput::click(accept);
                 return true;
               }},
          };
          runActs(papp, std::move(acts), 40, [papp, rec, statusFile, closed, thenQuit](bool) {
            writeRecord(*rec, statusFile);
            waitUntil(papp, closed, 15000, thenQuit);
          });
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
  // The teacher's booking at its home window (QORLEN_TEST_BOOK_CLASS, with
  // QORLEN_TEST_LOGIN_MAIL), as the schedule's answer tells it.
  rec->bookTitle = qEnvironmentVariable("QORLEN_TEST_BOOK_CLASS");
  if (QLClassScheduleMgr* schedule = c->classScheduleMgr(); schedule && !rec->bookTitle.isEmpty())
    QObject::connect(schedule, &QLClassScheduleMgr::classCreateResponded, app, [rec](bool ok) {
      rec->bookResult = ok ? 1 : 0;
      rec->bookedAtMs = rec->clock.elapsed();
    });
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
  else if (!loginMail.isEmpty() && !rec->bookTitle.isEmpty()) teacherBooksAndJoins(c, rec, app, loginMail, rec->bookTitle);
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
                         if ((*bothInFor >= 12 && drawOnBoard(*rec)) || ++*tries > 160) {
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
                     // Both in class: the moment for the display's picture. Once
                     // it is taken, each side checks for a newer version at the
                     // settings window (QORLEN_TEST_UPGRADE_CHECK) and the teacher
                     // plays the media file (QORLEN_TEST_PLAY_FILE) from the tools
                     // menu.
                     const QString media = qEnvironmentVariable("QORLEN_TEST_PLAY_FILE");
                     const bool upgradeCheck = qEnvironmentVariableIsSet("QORLEN_TEST_UPGRADE_CHECK");
                     if (QLClassManCtlController* cls = app->controller() ? app->controller()->classManCtlController()
                                                                        : nullptr)
                       whenBothInClass(cls, app, 0, [rec, statusFile, app, media, upgradeCheck] {
                         writeFileAtomically(statusFile + QStringLiteral(".both"), QByteArray::number(rec->clock.elapsed()));
                         afterScreenKept(app, 30000, [rec, app, media, upgradeCheck] {
                           if (upgradeCheck) checkUpgradeAtSettings(rec, app);
                           if (!media.isEmpty()) teacherPlaysMusic(rec, app, media);
                         });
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
                       if (!loginMail.isEmpty() && cls && cls->currentUserRole() != QLUserDataItem::ROLE_TEACHER)
                         whenBothInClass(cls, app, 1000, [rec, app] {
                           runActs(app,
                                   {{"hand raised", [rec] {
                                       if (!clickInClass("handButton")) return false;
                                       rec->approval["handRaisedAtMs"] = rec->clock.elapsed();
                                       stepDone(*rec, QStringLiteral("hand-raised"));
                                       return true;
                                     }}},
                                   120);
                         });
                     // Class orders: the teacher's operations on the student.
                     if (QLAppController* ctl = app->controller()) {
                       if (qEnvironmentVariableIsSet("QORLEN_TEST_CLASS_OPS")) driveClassOps(ctl, rec, app);
                     }
                     // A recording left running (QORLEN_TEST_EXIT_RECORDING, the exit
                     // run): the teacher presses the record button a second after
                     // both are in class; once the recorder runs, its file is named
                     // in <status>.recording.
                     if (QLAppController* ctl = app->controller(); ctl && ctl->classManCtlController() &&
                                                                   qEnvironmentVariableIsSet("QORLEN_TEST_EXIT_RECORDING")) {
                       QPointer<QLApplication> papp = app;
                       whenBothInClass(ctl->classManCtlController(), app, 1000, [papp, statusFile] {
                         QLAppController* c = papp ? papp->controller() : nullptr;
                         QPointer<QLRecordController> r = c ? c->recordController() : nullptr;
                         if (!r) return;
                         clickWhenPressable(papp, "mainClassWindow", QStringLiteral("recordButton"), 20000, nullptr,
                                            [papp, r, statusFile](bool clicked) {
                                              if (!clicked) return;
                                              waitUntil(papp, [r] { return r && r->isReccording(); }, 30000,
                                                        [r, statusFile](bool running) {
                                                          if (running && r)
                                                            writeFileAtomically(statusFile + QStringLiteral(".recording"),
                                                                                r->lastRecordPath().toUtf8());
                                                        });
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
