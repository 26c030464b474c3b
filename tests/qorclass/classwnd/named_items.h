#pragma once
// Items of a class window by object name, through object children and item
// children alike (a Repeater's rows and an open menu's entries are only the
// latter).
#include <QList>
#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QString>
#include <algorithm>

namespace classwndtest {

inline void collectNamed(QObject* o, const QString& name, QSet<QObject*>& seen, QList<QQuickItem*>& out) {
  if (!o || seen.contains(o)) return;
  seen.insert(o);
  if (auto* item = qobject_cast<QQuickItem*>(o)) {
    if (item->objectName() == name) out << item;
    for (QQuickItem* c : item->childItems()) collectNamed(c, name, seen, out);
  }
  if (auto* w = qobject_cast<QQuickWindow*>(o)) collectNamed(w->contentItem(), name, seen, out);
  for (QObject* c : o->children()) collectNamed(c, name, seen, out);
}

// Every item of that name under root, shown or not.
inline QList<QQuickItem*> allNamed(QObject* root, const char* name) {
  QSet<QObject*> seen;
  QList<QQuickItem*> out;
  collectNamed(root, QString::fromLatin1(name), seen, out);
  return out;
}
inline QQuickItem* named(QObject* root, const char* name) {
  const QList<QQuickItem*> all = allNamed(root, name);
  return all.isEmpty() ? nullptr : all.first();
}

// The shown ones (visible, with a size), top to bottom.
inline QList<QQuickItem*> shownNamed(QObject* root, const char* name) {
  QList<QQuickItem*> out;
  for (QQuickItem* i : allNamed(root, name))
    if (i->isVisible() && i->width() > 0 && i->height() > 0) out << i;
  std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
    return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
  });
  return out;
}
inline QQuickItem* shownOne(QObject* root, const char* name) {
  const QList<QQuickItem*> all = shownNamed(root, name);
  return all.isEmpty() ? nullptr : all.first();
}

}  // namespace classwndtest
