#pragma once
// What the run driver does to the client's windows is done the way a person
// does it: mouse clicks, drags and key presses at items found by their
// objectName, through the window's own event path. Nothing here calls a
// controller; the driver reads state elsewhere.

#include <QPointF>
#include <QString>
#include <Qt>

class QObject;
class QQuickItem;
class QQuickWindow;

namespace QLDriverInput {

// A key's press and release sent to receiver (a window, a widget).
void sendKeyTo(QObject* receiver, int key, Qt::KeyboardModifiers modifiers, const QString& text);

// The shown top-level window of that objectName, or null.
QQuickWindow* shownWindow(const char* name);

// The first item named name in window w (popups and dialogs included: they
// live in the window's overlay). visibleOnly skips items that are hidden
// themselves or under a hidden parent.
QQuickItem* findNamed(QQuickWindow* w, const QString& name, bool visibleOnly = true);
// The same, searching every shown top-level window; *window gets the one
// holding it.
QQuickItem* findNamedAnywhere(const QString& name, QQuickWindow** window = nullptr);

// True when a person could press the item: visible (with its parents),
// enabled, with some size, and inside its window.
bool pressable(QQuickItem* item);

// A left click at the item's point (fx, fy) of its size; false (and a log
// line naming the item) when the item is missing or cannot be pressed.
bool click(QQuickItem* item, qreal fx = 0.5, qreal fy = 0.5);
// The item named name, found in window w (or any shown window when w is
// null), clicked at its centre.
bool clickNamed(QQuickWindow* w, const QString& name);
// A click at a point of the window's scene.
void clickAt(QQuickWindow* w, QPointF at, Qt::MouseButton button = Qt::LeftButton);
void doubleClickAt(QQuickWindow* w, QPointF at);

// A press, moves and a release, as a mouse gives them.
void drag(QQuickWindow* w, QPointF from, QPointF to, int steps);

// Clicks the field to give it the focus, selects what it holds and types
// text key by key (then Return when enter is set).
bool typeInto(QQuickItem* field, const QString& text, bool enter = false);
// Key presses to the window's focus item.
void typeText(QQuickWindow* w, const QString& text);
void pressKey(QQuickWindow* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The window as it shows now, kept as <folder>/<name>; the path, or empty
// (and a log line) when it could not be grabbed or written.
QString keepPicture(QQuickWindow* w, const QString& folder, const QString& name);

// The first item named name under root (root included), shown ones only
// unless visibleOnly is false: a control of one row of a list.
QQuickItem* findNamedIn(QQuickItem* root, const QString& name, bool visibleOnly = true);

}  // namespace QLDriverInput
