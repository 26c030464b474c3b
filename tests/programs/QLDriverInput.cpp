#include "tests/programs/QLDriverInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include "platform/log4z/log4z.h"

namespace QLDriverInput {
namespace {

bool shownWithParents(const QQuickItem* item) {
  for (const QQuickItem* i = item; i; i = i->parentItem())
    if (!i->isVisible() || i->opacity() <= 0.0) return false;
  return true;
}

QQuickItem* search(QQuickItem* item, const QString& name, bool visibleOnly) {
  if (!item) return nullptr;
  if (visibleOnly && (!item->isVisible() || item->opacity() <= 0.0)) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = search(child, name, visibleOnly)) return found;
  return nullptr;
}

void sendMouse(QQuickWindow* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, at, w->mapToGlobal(at.toPoint()), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

void sendKey(QQuickWindow* w, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  sendKeyTo(w, key, modifiers, text);
}

QString describe(const QQuickItem* item) {
  if (!item) return QStringLiteral("(none)");
  return QStringLiteral("%1 visible %2 enabled %3 size %4x%5")
      .arg(item->objectName())
      .arg(shownWithParents(item))
      .arg(item->isEnabled())
      .arg(item->width())
      .arg(item->height());
}

}  // namespace

void sendKeyTo(QObject* receiver, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(receiver, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(receiver, &release);
}

QQuickWindow* shownWindow(const char* name) {
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<QQuickWindow*>(w);
  return nullptr;
}

QQuickItem* findNamed(QQuickWindow* w, const QString& name, bool visibleOnly) {
  if (!w || (visibleOnly && !w->isVisible())) return nullptr;
  return search(w->contentItem(), name, visibleOnly);
}

QQuickItem* findNamedAnywhere(const QString& name, QQuickWindow** window) {
  for (QWindow* top : QGuiApplication::topLevelWindows()) {
    auto* qw = qobject_cast<QQuickWindow*>(top);
    if (QQuickItem* item = findNamed(qw, name)) {
      if (window) *window = qw;
      return item;
    }
  }
  return nullptr;
}

bool pressable(QQuickItem* item) {
  if (!item || !item->window() || !shownWithParents(item) || !item->isEnabled()) return false;
  if (item->width() < 1 || item->height() < 1) return false;
  const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  const QQuickWindow* w = item->window();
  return c.x() >= 0 && c.y() >= 0 && c.x() < w->width() && c.y() < w->height();
}

bool click(QQuickItem* item, qreal fx, qreal fy) {
  if (!pressable(item)) {
    LOGFMTW("[%s] cannot click %s", "QLDriverInput", describe(item).toUtf8().constData());
    return false;
  }
  clickAt(item->window(), item->mapToScene(QPointF(item->width() * fx, item->height() * fy)));
  return true;
}

bool clickNamed(QQuickWindow* w, const QString& name) {
  QQuickItem* item = w ? findNamed(w, name) : findNamedAnywhere(name);
  if (!item) {
    LOGFMTW("[%s] no shown item named %s", "QLDriverInput", name.toUtf8().constData());
    return false;
  }
  return click(item);
}

void clickAt(QQuickWindow* w, QPointF at, Qt::MouseButton button) {
  if (!w) return;
  sendMouse(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  sendMouse(w, QEvent::MouseButtonPress, at, button, button);
  sendMouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void doubleClickAt(QQuickWindow* w, QPointF at) {
  if (!w) return;
  clickAt(w, at);
  sendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  sendMouse(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  sendMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void drag(QQuickWindow* w, QPointF from, QPointF to, int steps) {
  if (!w) return;
  sendMouse(w, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
  sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  for (int i = 1; i <= steps; ++i) sendMouse(w, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
  sendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

bool typeInto(QQuickItem* field, const QString& text, bool enter) {
  if (!click(field)) return false;
  QQuickWindow* w = field->window();
  field->forceActiveFocus(Qt::MouseFocusReason);
  pressKey(w, Qt::Key_A, Qt::ControlModifier);
  pressKey(w, Qt::Key_Backspace);
  typeText(w, text);
  if (enter) pressKey(w, Qt::Key_Return);
  return true;
}

void typeText(QQuickWindow* w, const QString& text) {
  if (!w) return;
  for (const QChar ch : text) {
    int key = ch.toUpper().unicode();
    if (ch == QLatin1Char(' ')) key = Qt::Key_Space;
    else if (!ch.isLetterOrNumber() && ch.unicode() >= 0x80) key = Qt::Key_unknown;
    sendKey(w, key, Qt::NoModifier, QString(ch));
  }
}

void pressKey(QQuickWindow* w, int key, Qt::KeyboardModifiers modifiers) {
  if (!w) return;
  sendKey(w, key, modifiers, QString());
}

QString keepPicture(QQuickWindow* w, const QString& folder, const QString& name) {
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(name);
  const QImage image = w ? w->grabWindow() : QImage();
  if (image.isNull() || !image.save(path)) {
    LOGFMTW("[%s] cannot keep %s", "QLDriverInput", name.toUtf8().constData());
    return QString();
  }
  return path;
}

QQuickItem* findNamedIn(QQuickItem* root, const QString& name, bool visibleOnly) {
  return search(root, name, visibleOnly);
}

}  // namespace QLDriverInput
