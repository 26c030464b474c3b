#pragma once
// Top-level QML window of the client: a pen on a tablet must not drive the
// interface, so every tablet event it receives is marked ignored.
#include <QQuickWindow>
#include <QTabletEvent>

class QLQQuickWindow : public QQuickWindow {
 public:
  explicit QLQQuickWindow(QWindow* parent = nullptr) : QQuickWindow(parent) {}

 protected:
  void tabletEvent(QTabletEvent* event) override { event->ignore(); }
};
