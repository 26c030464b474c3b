#pragma once
// The class controller's app-command receiver. The registry calls it on a
// library thread; it only parses and hands its signals to the thread it
// lives on (the GUI thread), where the controller consumes them:
//   studentHundup                    a student raised or lowered its hand
//   seatAreaInDesktopVisibleReceived the sharer showed or hid the seat area
//   appProtocolReceived              every command, unchanged
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "qorclass/utils/QLWebNativeCaller.h"

class QLClassMainCtrlWebNativeCaller : public QObject, public QLWebNativeCaller {
  Q_OBJECT

 public:
  // The window id of the seat area while a desktop is shared.
  static constexpr int64_t kSeatAreaWid = 80900;

  QLClassMainCtrlWebNativeCaller() : QObject(nullptr) {}
  // Owned through this: the last holder may be a library thread; the object
  // then goes on its own thread.
  static std::shared_ptr<QLClassMainCtrlWebNativeCaller> create();

  // Library thread.
  void onReceiveProtocol(const QString& json, int64_t senderUid) override;

 signals:
  void studentHundup(QString uid, bool hundup);
  void seatAreaInDesktopVisibleReceived(bool visible);
  void appProtocolReceived(QString p);

 protected:
  bool event(QEvent* e) override;

 private:
  void post(std::function<void()> emitter);
};
