// One member of a class with its board: a canvas in a window and the
// member's own library facade, logged in at the test's loopback servers and
// in the call the test's stand-in accepts. The board's commands travel
// through the facade's transport and the test's media relay, as between two
// computers. The two-process canvas test runs one of these per member and
// drives it line by line:
//
//   qorlen_wb_member <uid> <peer-uid> <role> <session> <api-env> <api-port>
//                    <ca-file> <out-dir> <window-x> [<width> <height> <pages>]
//
// role: 1 teacher, 2 student. The board's window is width x height (600 x
// 600 unless given) with pages pages of the window's aspect (3). Replies go to stdout, one line each, "ok ..."
// or "fail ...". Commands (stdin):
//   draw R G B X1 Y1 X2 Y2   a doodle dragged with the mouse (window pixels)
//   match UID:EID ...        waits until the board holds exactly these elements
//   pages NAME               writes NAME_page<k>.png of every drawn page to
//                            out-dir
//   save PATH / load PATH    the canvas's save / open (open: until sent;
//                            "ok load RESULT CALL_MS START_NS ...", START_NS
//                            the steady clock's nanoseconds at the call)
//   packs                    the group packs the canvas handled since the
//                            last "packs": "ok packs N FIRST_NS LAST_NS",
//                            the steady clock's nanoseconds once the canvas
//                            had handled the first and the last (-1: none)
//   clearown UID:EID ...     these elements as a pack that clears the
//                            sender's others at the receivers (eoe -3)
//   quit
// With QORLEN_WB_MEMBER_PALETTE=1 the board is the class window's board area
// with its tool palette (the board at window pixels (100, 20)), driven as a
// person does:
//   click NAME               a mouse click on the item of that object name
//                            (a tool, colour or width button)
//   drag X1 Y1 X2 Y2         a drag on the board (board pixels) with the
//                            chosen tool; waits for the member's new element
//   shot PATH                the window's picture as PNG
//   clear                    the board emptied for everyone
// Every reply that changed or waited for the board ends with its finished
// elements as UID:EID words.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
#include "support/login_fixture.h"
// clang-format on

#include <dlfcn.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../canvas_support.h"
#include "../palette_host.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorboardkits/functions/wbdatasender.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/res/QLResources.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "support/qt/qt_wait.h"
#include "support/wait.h"
#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/http/ZRMHttpClient.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"

namespace {

constexpr int kBoard = hxtest::FacadeCall::kBoardId;
constexpr int kWaitMs = 60000;
// Where the palette window holds its board.
const QPoint kPaletteBoardAt(100, 20);

// The replies' stream: the program's stdout as it started. The library's
// own log lines go to stderr instead (see main).
FILE* g_replies = stdout;

void reply(const std::string& line) {
  std::fprintf(g_replies, "%s\n", line.c_str());
  std::fflush(g_replies);
}

// What the board holds as one state: the list and each element's status,
// read under the list's lock. The receiving thread applies a pack's clear
// (statuses and list together, under that lock) while the GUI thread reads;
// a copy of the list whose statuses are read afterwards can mix the board
// before a clear with the board after it -- a ClearOwn pack's kept elements
// still finished and the stroke it drops already removed, a state the board
// never had.
std::vector<ZRMWhiteboardElement> boardState(QLWhiteboard& board) {
  std::vector<ZRMWhiteboardElement> out;
  const auto& all = board.mapTotalElements();
  out.reserve(all.size());
  for (const auto& e : all) out.push_back(e->snapshot());
  board.unmapTotalElements();
  return out;
}

std::string elementWords(QLWhiteboard& board) {
  std::vector<std::string> words;
  for (const auto& s : boardState(board)) {
    if (s.status != StatusNormal) continue;
    words.push_back(std::to_string(s.uid) + ":" + std::to_string(s.eid));
  }
  std::sort(words.begin(), words.end());
  std::string out;
  for (const auto& w : words) out += " " + w;
  return out;
}

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Notes when the canvas has handled a group pack (a peer's board file
// arriving): the pack runs through the canvas's own handler first.
class PackClock : public QObject {
 public:
  int packs = 0;
  int64_t firstNs = -1, lastNs = -1;

  void reset() {
    packs = 0;
    firstNs = lastNs = -1;
  }
  bool eventFilter(QObject* target, QEvent* event) override {
    QL_HANDOFF_ACQUIRE(event);  // draw events are posted by the board's threads
    if (event->type() != QLDrawEvent::type) return false;
    const auto& msg = static_cast<QLDrawEvent*>(event)->localMsg;
    if (!msg || !msg->command || msg->command->c != ZRMWhiteboard::CmdGroupPack) return false;
    target->event(event);
    ++packs;
    lastNs = steadyNs();
    if (firstNs < 0) firstNs = lastNs;
    return true;
  }
};

class Member {
 public:
  Member(int64_t uid, int64_t peer, int role, QString out, int width, int height, int pages)
      : uid_(uid), out_(std::move(out)), width_(width), height_(height), pages_(pages) {
    cls_.role_ = role;
    // Each side lets the other draw; the student has its drawing right.
    cls_.addMember(uid, true);
    cls_.addMember(peer, true);
    // The board's pictures and page files stay in this member's folder.
    savedData_ = QLCache::appDataPath;
    QLCache::appDataPath = dir_.filePath(QStringLiteral("data"));
  }

  // Logs the facade in and joins the session; empty on success.
  std::string join(const std::string& env, int64_t session) {
    QLCallMgr::setKitFactory(nullptr);
    HXKit* kit = QLCallMgr::instance()->kit();
    if (!kit) return "no facade";
    // No sound card: the facade's devices do nothing.
    setHXAudioDeviceCImpl(getNoopImpl());
    // The facade's folder (its log among others) stays with the test's files.
    const std::string dir = out_.toStdString() + "/facade_" + std::to_string(uid_);
    QDir().mkpath(QString::fromStdString(dir));
    kit->registerWithOption(hxtest::ApiServer::kAppId, hxtest::ApiServer::kAppKey, env, dir + "/");
    kit->setUIApplication(std::make_shared<ZRMUIApplication>());
    hxtest::CallbackProbe done;
    kit->getLoginManager()->login(uid_, 77, "pa55", {}, done.cb());
    const auto code = done.wait(kWaitMs);
    if (code != 0) return "login failed: " + (code ? std::to_string(*code) : std::string("no reply"));
    auto manager = [kit] { return std::dynamic_pointer_cast<ZRMCallManager>(kit->getCallManager()); };
    const bool up = hxtest::waitUntil(
        [&] {
          auto cm = manager();
          auto sdwan = cm ? cm->getSdwan() : nullptr;
          return sdwan && sdwan->signalManager && sdwan->signalManager->isReady();
        },
        kWaitMs);
    if (!up) return "signalling did not come up";
    QLAccount::instance()->setUid(uid_);
    auto cm = manager();
    cm->addDelegate(delegate_);
    cm->joinMultiparty(session, 1, nullptr, nullptr);
    const bool inCall = hxtest::waitUntil(
        [&] {
          auto data = cm->getDataEngine();
          return cm->getCallState() == "InCall" && cm->transportSession() && data && data->isStarted() &&
                 data->get_transportSession();
        },
        kWaitMs);
    if (!inCall) return "not in the call (" + cm->getCallState() + ")";
    return {};
  }

  bool listed() {
    const auto calls = delegate_->calls();
    return std::find(calls.begin(), calls.end(), "onMemberStateChange()") != calls.end();
  }

  // The canvas in its window at (x, 0); empty on success.
  std::string show(int x) {
    SyncInfoHolder::instance()->setSyncInfo(new StandardSyncInfo());
    ALPaintedItem::registerQmlType();
    if (qEnvironmentVariableIntValue("QORLEN_WB_MEMBER_PALETTE") == 1) return showPalette(x);
    view_ = std::make_unique<QQuickView>();
    view_->setColor(Qt::white);
    view_->setInitialProperties(
        {{"wbid", kBoard}, {"pageCount", pages_}, {"pageRatio", static_cast<double>(width_) / height_}});
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/whiteboard/QLPaintBoard.qml")));
    if (view_->status() != QQuickView::Ready) return "board window did not load";
    view_->resize(width_, height_);
    view_->setPosition(x, 0);
    view_->show();
    if (!qortest::waitFor([&] { return view_->isExposed(); }, kWaitMs)) return "window not shown";
    canvas_ = view_->rootObject()->findChild<ALPaintedItem*>("boardCanvas");
    if (!canvas_) return "no canvas";
    if (!qortest::waitFor([&] { return canvas_->width() == width_; }, kWaitMs)) return "canvas not laid out";
    canvas_->installEventFilter(&packClock_);
    if (!qortest::waitFor([] { return AsyncCmdProcessor::globalInstance()->whiteboard(kBoard) != nullptr; }, kWaitMs))
      return "board not registered";
    board_ = canvas_->board();
    return board_ ? std::string() : "no board";
  }

  // The board area with its palette in a window of its own at (x, 0).
  std::string showPalette(int x) {
    engine_ = std::make_unique<QQmlEngine>();
    QQmlComponent component(engine_.get());
    component.setData(wbpalette::hostQml(kPaletteBoardAt, width_, height_, kBoard).toUtf8(),
                      QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/whiteboard/host.qml")));
    palette_.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!palette_) return "palette window did not load: " + component.errorString().toStdString();
    palette_->setProperty("role", cls_.role_);
    palette_->setProperty("hasRight", true);
    palette_->setPosition(x, 0);
    if (!qortest::waitFor([&] { return palette_->isExposed(); }, kWaitMs)) return "window not shown";
    auto* area = palette_->findChild<QQuickItem*>(QStringLiteral("area"));
    canvas_ = area ? area->findChild<ALPaintedItem*>(QStringLiteral("boardCanvas")) : nullptr;
    if (!canvas_) return "no canvas";
    if (!qortest::waitFor([&] { return canvas_->width() == width_; }, kWaitMs)) return "canvas not laid out";
    canvas_->installEventFilter(&packClock_);
    if (!qortest::waitFor([] { return AsyncCmdProcessor::globalInstance()->whiteboard(kBoard) != nullptr; }, kWaitMs))
      return "board not registered";
    board_ = canvas_->board();
    return board_ ? std::string() : "no board";
  }

  QWindow* window() const { return palette_ ? static_cast<QWindow*>(palette_.get()) : view_.get(); }
  // Repeater delegates are found through the item tree only.
  static QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
  }

  // One command line; false after quit.
  bool run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "draw") {
      int r = 0, g = 0, b = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      if (!(in >> r >> g >> b >> x1 >> y1 >> x2 >> y2)) return fail(cmd, "bad arguments");
      const size_t before = ownDone();
      canvas_->setPenColor(QColor(r, g, b));
      canvas_->setPenWidth(8);
      canvas_->setPenShape(ElementDoodle);
      canvas_->setPenMode(ALPaintedItem::PenDraw);
      const QPoint from(x1, y1), to(x2, y2);
      QTest::mouseMove(window(), from);
      QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, from);
      for (int i = 1; i <= 10; ++i) QTest::mouseMove(window(), from + (to - from) * i / 10);
      QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, to);
      if (!qortest::waitFor([&] { return ownDone() == before + 1; }, kWaitMs)) return fail(cmd, "no stroke");
      reply("ok draw" + elementWords(*board_));
    } else if (cmd == "match") {
      std::set<std::string> want;
      std::string w;
      while (in >> w) want.insert(w);
      std::string want_words;
      for (const auto& x : want) want_words += " " + x;
      if (!qortest::waitFor([&] { return elementWords(*board_) == want_words; }, kWaitMs))
        return fail(cmd, "holds" + elementWords(*board_));
      // The pages are drawn on the GUI thread once the elements are in.
      qortest::drainEvents();
      reply("ok match" + elementWords(*board_));
    } else if (cmd == "pages") {
      std::string name;
      in >> name;
      // A page nothing was drawn on has no image and no file.
      for (int k = 0; k < pages_; ++k) {
        const QString file = out_ + "/" + QString::fromStdString(name) + QStringLiteral("_page%1.png").arg(k);
        const QImage page = canvas_->imageProvider()->pageImage(kBoard, k, true);
        if (!page.isNull() && !page.save(file)) return fail(cmd, file.toStdString());
      }
      reply("ok pages" + elementWords(*board_));
    } else if (cmd == "save") {
      std::string path;
      std::getline(in >> std::ws, path);
      reply("ok save " + std::to_string(canvas_->saveElementsToFile(QString::fromStdString(path))));
    } else if (cmd == "load") {
      std::string path;
      std::getline(in >> std::ws, path);
      QSignalSpy sent(canvas_, &ALPaintedItem::groupElementsSentFinished);
      QElapsedTimer t;
      const int64_t startNs = steadyNs();
      t.start();
      const int result = canvas_->loadElementsFromFile(QString::fromStdString(path));
      const qint64 loadMs = t.elapsed();
      if (!qortest::waitFor([&] { return sent.count() == 1; }, kWaitMs)) return fail(cmd, "not sent");
      reply("ok load " + std::to_string(result) + " " + std::to_string(loadMs) + " " + std::to_string(startNs) +
            elementWords(*board_));
    } else if (cmd == "packs") {
      reply("ok packs " + std::to_string(packClock_.packs) + " " + std::to_string(packClock_.firstNs) + " " +
            std::to_string(packClock_.lastNs));
      packClock_.reset();
    } else if (cmd == "clearown") {
      std::set<std::string> keep;
      for (std::string w; in >> w;) keep.insert(w);
      ZRMWhiteboardElementList all;
      for (const auto& e : board_->totalElements()) {
        const auto s = e->snapshot();
        if (keep.count(std::to_string(s.uid) + ":" + std::to_string(s.eid))) all.push_back(e);
      }
      if (all.size() != keep.size()) return fail(cmd, "not every element is on the board");
      bool done = false;
      auto* sender = WbDataSender::globalInstance();
      QByteArray id;
      auto c = QObject::connect(sender, &WbDataSender::sendFinished, canvas_, [&](const QByteArray& finished) {
        if (finished == id) done = true;
      });
      id = sender->appendData(all, board_, 100, 524288, ClearOwn, true);
      const bool ok = qortest::waitFor([&] { return done; }, kWaitMs);
      QObject::disconnect(c);
      if (!ok) return fail(cmd, "not sent");
      reply("ok clearown" + elementWords(*board_));
    } else if (cmd == "click" && palette_) {
      std::string name;
      in >> name;
      QQuickItem* it = findItem(palette_->contentItem(), QString::fromStdString(name));
      if (!it || !it->isVisible()) return fail(cmd, "no " + name);
      QTest::mouseClick(palette_.get(), Qt::LeftButton, Qt::NoModifier,
                        it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
      qortest::drainEvents();
      reply("ok click");
    } else if (cmd == "drag" && palette_) {
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      if (!(in >> x1 >> y1 >> x2 >> y2)) return fail(cmd, "bad arguments");
      const size_t before = ownDone();
      const QPoint from = QPoint(x1, y1) + kPaletteBoardAt, to = QPoint(x2, y2) + kPaletteBoardAt;
      QTest::mouseMove(palette_.get(), from);
      QTest::mousePress(palette_.get(), Qt::LeftButton, Qt::NoModifier, from);
      for (int i = 1; i <= 8; ++i) QTest::mouseMove(palette_.get(), from + (to - from) * i / 8);
      QTest::mouseRelease(palette_.get(), Qt::LeftButton, Qt::NoModifier, to);
      if (!qortest::waitFor([&] { return ownDone() == before + 1; }, kWaitMs)) return fail(cmd, "no element");
      qortest::drainEvents();
      reply("ok drag" + elementWords(*board_));
    } else if (cmd == "shot" && palette_) {
      std::string path;
      std::getline(in >> std::ws, path);
      if (!palette_->grabWindow().save(QString::fromStdString(path))) return fail(cmd, path);
      reply("ok shot");
    } else if (cmd == "clear" && palette_) {
      canvas_->clear(true);
      if (!qortest::waitFor([&] { return elementWords(*board_).empty(); }, kWaitMs)) return fail(cmd, "not cleared");
      reply("ok clear");
    } else if (cmd == "quit") {
      return false;
    } else {
      return fail(cmd, "unknown command");
    }
    return true;
  }

  void close() {
    if (canvas_) canvas_->removeEventFilter(&packClock_);
    board_.reset();
    view_.reset();
    palette_.reset();
    engine_.reset();
    qortest::waitFor([] { return !AsyncCmdProcessor::globalInstance()->whiteboard(kBoard); });
    canvastest::releaseBoardGlobals({}, savedData_);
  }

 private:
  bool fail(const std::string& cmd, const std::string& why) {
    reply("fail " + cmd + " " + why);
    return true;
  }
  // Own elements that are finished.
  size_t ownDone() {
    size_t n = 0;
    for (const auto& s : boardState(*board_)) {
      if (s.uid == uid_ && s.status == StatusNormal) ++n;
    }
    return n;
  }

  QTemporaryDir dir_;
  QString savedData_;
  int64_t uid_;
  QString out_;
  int width_, height_, pages_;
  PackClock packClock_;
  canvastest::ClassDouble cls_;
  std::shared_ptr<hxtest::HostDelegate> delegate_ = std::make_shared<hxtest::HostDelegate>();
  std::unique_ptr<QQuickView> view_;
  // Or, with the palette: its window and the engine that made it.
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> palette_;
  ALPaintedItem* canvas_ = nullptr;
  std::shared_ptr<QLWhiteboard> board_;
};

}  // namespace

int main(int argc, char** argv) {
  const int width = argc == 13 ? std::atoi(argv[10]) : 600;
  const int height = argc == 13 ? std::atoi(argv[11]) : 600;
  const int pages = argc == 13 ? std::atoi(argv[12]) : 3;
  if ((argc != 10 && argc != 13) || width < 100 || height < 100 || pages < 1 || pages > 50) {
    std::fprintf(stderr,
                 "usage: %s <uid> <peer-uid> <role> <session> <api-env> <api-port> <ca-file> <out-dir> <window-x> "
                 "[<width> <height> <pages>]\n",
                 argv[0]);
    return 2;
  }
  // Replies keep the original stdout; whatever else prints there (the
  // library logs to stdout) goes to stderr.
  const int replyFd = ::dup(1);
  if (replyFd < 0 || ::dup2(2, 1) < 0 || !(g_replies = ::fdopen(replyFd, "w"))) return 2;
  // Mesa unloads its software renderer when the display closes; kept mapped,
  // what it holds until exit can be named in the sanitizers' suppressions.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  QGuiApplication app(argc, argv);
  qorlenInitResources();
  const int64_t uid = std::stoll(argv[1]);
  const int64_t peer = std::stoll(argv[2]);
  const int role = std::stoi(argv[3]);
  const int64_t session = std::stoll(argv[4]);
  const std::string env = argv[5];
  const int port = std::stoi(argv[6]);
  ZRMCallManager::setLoopbackRelaysAllowed(true);
  ZRMHttpOption::setServer(env, "127.0.0.1", static_cast<uint16_t>(port));
  if (ZRMHttpClient::addExtraCaFile(argv[7]) != 1) {
    reply("fail start the test CA is not accepted");
    return 1;
  }

  int rc = 0;
  {
    Member member(uid, peer, role, QString::fromLocal8Bit(argv[8]), width, height, pages);
    std::string error = member.join(env, session);
    if (!error.empty()) {
      reply("fail start " + error);
      rc = 1;
    } else {
      // The stand-in sends the member list once both members are in.
      reply("ok incall");
      if (!qortest::waitFor([&] { return member.listed(); }, kWaitMs)) error = "no member list";
      if (error.empty()) error = member.show(std::atoi(argv[9]));
      if (!error.empty()) {
        reply("fail start " + error);
        rc = 1;
      } else {
        reply("ok ready");
        // Commands arrive on stdin, one at a time; the GUI thread runs
        // between them. Reading stops while a command runs (its waits run
        // the event loop).
        std::string pending;
        QSocketNotifier notifier(0, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
          char buf[4096];
          const ssize_t n = ::read(0, buf, sizeof buf);
          if (n <= 0) {
            notifier.setEnabled(false);
            app.quit();
            return;
          }
          pending.append(buf, static_cast<size_t>(n));
          notifier.setEnabled(false);
          for (size_t eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!member.run(line)) {
              app.quit();
              return;
            }
          }
          notifier.setEnabled(true);
        });
        app.exec();
      }
    }
    member.close();
  }
  return rc;
}
