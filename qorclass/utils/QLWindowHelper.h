#pragma once
// Knows the class window and the share-screen window, gives their native
// handles, minimises windows and masks them while they stay open. Made once
// by the application with itself as parent; QML reaches it as "QLUtils".
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

class QLWindowHelper : public QObject {
  Q_OBJECT
  // Spelled so: QML binds to this name.
  Q_PROPERTY(bool paltformIsSupportShadow READ paltformIsSupportShadow CONSTANT)

 public:
  explicit QLWindowHelper(QObject* parent = nullptr);

  Q_INVOKABLE void showMinimized(QWindow* window);
  // By object name: nothing is looked up, nothing happens.
  Q_INVOKABLE void showMinimized(const QString& winObjectName, bool recursive = false);
  Q_INVOKABLE void setMainClassWin(QWindow* win);
  Q_INVOKABLE void setShareScreenWin(QWindow* win);
  // false: only the window's top-left pixel shows while it stays open;
  // true: the whole window shows again.
  Q_INVOKABLE void setMaskEnable(QWindow* win, bool bEnable);

  // Window shadows need a compositing manager: one owns the screen's
  // _NET_WM_CM_S0 selection. Read once, at construction.
  bool paltformIsSupportShadow() const { return supportShadow_; }

  // Native handles (X window ids), -1 while the window is not known.
  int mainClassWinId() const;
  int shareScreenWinId() const;
  QWindow* mainClassWin() const { return mainClassWin_; }
  QWindow* shareScreenWin() const { return shareScreenWin_; }

  // Whether a compositing manager runs on the display now.
  static bool compositorRunning();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Guarded: QML destroys its windows without telling us.
  QPointer<QWindow> mainClassWin_;
  QPointer<QWindow> shareScreenWin_;
  bool supportShadow_ = false;
};
