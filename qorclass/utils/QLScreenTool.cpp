#include "qorclass/utils/QLScreenTool.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <mutex>
#include <string>
#include <vector>

#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/utils/QLWindowHelper.h"
#include "screenrecorder/screengrabprotocol.h"
#include "qorclass/utils/QLDataPaths.h"

namespace {

std::mutex& servicesMutex() {
  static std::mutex m;
  return m;
}
QLScreenTool::Services& servicesHolder() {
  static QLScreenTool::Services s;
  return s;
}
QLScreenTool::Services services() {
  std::lock_guard<std::mutex> g(servicesMutex());
  return servicesHolder();
}

// Stores each value of rect that differs (width, height, x, y) and emits
// its signal.
template <typename Emit>
void follow(QRect& held, const QRect& now, Emit emitFor) {
  if (held.width() != now.width()) {
    held.setWidth(now.width());
    emitFor(2);
  }
  if (held.height() != now.height()) {
    held.setHeight(now.height());
    emitFor(3);
  }
  if (held.x() != now.x()) {
    held.moveLeft(now.x());
    emitFor(0);
  }
  if (held.y() != now.y()) {
    held.moveTop(now.y());
    emitFor(1);
  }
}

using QLDataPaths::liesIn;

}  // namespace

QLScreenInfo::QLScreenInfo(QScreen* screen, QObject* parent) : QObject(parent), screen_(screen) {
  if (!screen) return;
  geo_ = screen->geometry();
  avail_ = screen->availableGeometry();
  virt_ = screen->virtualGeometry();
  connect(screen, &QScreen::geometryChanged, this, [this](const QRect& r) {
    follow(geo_, r, [this](int which) {
      if (which == 0) emit xChanged();
      else if (which == 1) emit yChanged();
      else if (which == 2) emit widthChanged();
      else emit heightChanged();
    });
  });
  connect(screen, &QScreen::availableGeometryChanged, this, [this](const QRect& r) {
    follow(avail_, r, [this](int which) {
      if (which == 0) emit availableXChanged();
      else if (which == 1) emit availableYChanged();
      else if (which == 2) emit availableWidthChanged();
      else emit availableHeightChanged();
    });
  });
  connect(screen, &QScreen::virtualGeometryChanged, this, [this](const QRect& r) {
    follow(virt_, r, [this](int which) {
      if (which == 0) emit virtualXChanged();
      else if (which == 1) emit virtualYChanged();
      else if (which == 2) emit virtualWidthChanged();
      else emit virtualHeightChanged();
    });
  });
}

void QLScreenTool::setServices(Services s) {
  std::lock_guard<std::mutex> g(servicesMutex());
  servicesHolder() = std::move(s);
}

QLScreenTool::QLScreenTool(QObject* parent) : QObject(parent) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* screen : QGuiApplication::screens()) {
    screenInfos_.append(new QLScreenInfo(screen, this));
    if (screen == primary) primaryScreenInfo_ = new QLScreenInfo(screen, this);
  }
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  connect(app, &QGuiApplication::primaryScreenChanged, this, &QLScreenTool::onPrimaryScreenChanged);
  connect(app, &QGuiApplication::screenAdded, this, &QLScreenTool::_onScreenAdded);
  connect(app, &QGuiApplication::screenRemoved, this, &QLScreenTool::_onScreenRemoved);
}

QLScreenInfo* QLScreenTool::entryFor(QScreen* screen) const {
  for (QLScreenInfo* info : screenInfos_)
    if (info->screen() == screen) return info;
  return nullptr;
}

void QLScreenTool::onPrimaryScreenChanged(QScreen* screen) {
  if (primaryScreenInfo_) primaryScreenInfo_->deleteLater();
  primaryScreenInfo_ = new QLScreenInfo(screen, this);
}

void QLScreenTool::_onScreenAdded(QScreen* screen) {
  if (entryFor(screen)) return;
  auto* info = new QLScreenInfo(screen, this);
  screenInfos_.append(info);
  emit screenAdded(info);
}

void QLScreenTool::_onScreenRemoved(QScreen* screen) {
  QLScreenInfo* info = entryFor(screen);
  if (!info) return;
  screenInfos_.removeOne(info);
  emit screenWillBeRemoved(info);
  info->deleteLater();
}

QLScreenInfo* QLScreenTool::getWindowScreenInfo(const QString& winObjectName, bool recursive) {
  const auto s = services();
  QQmlApplicationEngine* engine = s.engine ? s.engine() : nullptr;
  const QList<QObject*> roots = engine ? engine->rootObjects() : QList<QObject*>();
  if (roots.isEmpty()) return primaryScreenInfo_;
  QWindow* candidate = nullptr;
  for (QObject* root : roots) {
    if (!root) continue;
    if (root->objectName() == winObjectName) {
      candidate = qobject_cast<QWindow*>(root);
      if (!candidate) return primaryScreenInfo_;
      break;
    }
    if (recursive) {
      if ((candidate = root->findChild<QWindow*>(winObjectName, Qt::FindChildrenRecursively))) break;
    }
  }
  if (!candidate) return primaryScreenInfo_;
  return entryFor(candidate->screen());
}

QLScreenInfo* QLScreenTool::getWindowScreenInfo2(QWindow* win) {
  if (!win) return primaryScreenInfo_;
  return entryFor(win->screen());
}

// Separators, characters Windows refuses in names, control characters and
// leading dots become "_".
QString QLScreenTool::fileNamePart(const QString& text) {
  static const QString reserved = QStringLiteral("<>:\"/\\|?*");
  QString out = text;
  for (QChar& ch : out)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || reserved.contains(ch)) ch = QLatin1Char('_');
  for (int i = 0; i < out.size() && out[i] == QLatin1Char('.'); ++i) out[i] = QLatin1Char('_');
  return out;
}

bool QLScreenTool::save(const QImage& image, const QString& folder, const QString& name, const QString& timeFormat,
                        bool clipboard) {
  QDir().mkpath(folder);
  ++screenshotCount_;
  const QString file = QStringLiteral("%1_%2_%3.png")
                           .arg(fileNamePart(name), QDateTime::currentDateTime().toString(timeFormat))
                           .arg(screenshotCount_);
  const QString path = QStringLiteral("%1/%2").arg(folder, file);
  if (!liesIn(path, folder)) return false;
  const bool ok = !image.isNull() && image.save(path, "png", 50);
  if (ok && clipboard) QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
  return ok;
}

QImage QLScreenTool::classWindowImage(int iType) const {
  const auto s = services();
  QLWindowHelper* helper = s.windowHelper ? s.windowHelper() : nullptr;
  if (!helper) return QImage();
  if (iType == ScreenShot_Window) return QLWindowHelper::grabImage(0, helper->mainClassWinId());
  if (iType != ScreenShot_Screen) return QImage();
  if (s.shareStartedBySelf && s.shareStartedBySelf()) {
    std::vector<int> ids;
    std::vector<std::string> names;
    ScreenGrabProtocol::GetScreens(ids, names);
    return QLWindowHelper::grabImage(1, helper->mainClassWinScreenId(ids, names));
  }
  return QLWindowHelper::grabImage(0, helper->shareScreenWinId());
}

bool QLScreenTool::screenShot(int iType) {
  const auto s = services();
  const QString storage = s.storageFolder ? s.storageFolder() : QString();
  const auto session = s.session ? s.session() : nullptr;
  return save(classWindowImage(iType), storage + QStringLiteral("/screenshot"),
              session ? session->classroomName() : QString(), QStringLiteral("yyyyMMddhhmmss"), false);
}

bool QLScreenTool::screenShots(const QString& objName) {
  const auto s = services();
  QQmlApplicationEngine* engine = s.engine ? s.engine() : nullptr;
  QQuickWindow* window = nullptr;
  for (QObject* root : engine ? engine->rootObjects() : QList<QObject*>()) {
    if (root && root->objectName() == objName) {
      window = qobject_cast<QQuickWindow*>(root);
      break;
    }
  }
  if (!window) return false;
  const QString storage = s.storageFolder ? s.storageFolder() : QString();
  const auto session = s.session ? s.session() : nullptr;
  const QString folder = QStringLiteral("%1/%2/screenshot").arg(storage).arg(s.uid ? s.uid() : 0);
  return save(window->grabWindow(), folder, session ? session->courseName() : QString(), QStringLiteral("yyyyMMdd"),
              true);
}

bool QLScreenTool::screenShots(QWindow* win) {
  if (!win) return false;
  const auto s = services();
  auto* quick = qobject_cast<QQuickWindow*>(win);
  const QString storage = s.storageFolder ? s.storageFolder() : QString();
  const auto session = s.session ? s.session() : nullptr;
  const QString folder = QStringLiteral("%1/%2/screenshot").arg(storage).arg(s.uid ? s.uid() : 0);
  return save(quick ? quick->grabWindow() : QImage(), folder, session ? session->classroomName() : QString(),
              QStringLiteral("yyyyMMddhhmmss"), true);
}
