#pragma once
// Knows the class window and the share-screen window, gives their native
// handles, minimises windows and masks them while they stay open. Made once
// by the application with itself as parent; QML reaches it as "QLUtils".
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <string>
#include <vector>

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
  // The library's id (of its parallel screen lists) of the screen showing
  // the class window; -1 when none matches.
  int mainClassWinScreenId(const std::vector<int>& ids, const std::vector<std::string>& names) const;
  // mode 0: the window with that native handle, 1: the library's screen
  // with that id; a null image for any other mode or a failed grab.
  static QImage grabImage(int mode, int id);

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
