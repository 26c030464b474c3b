// The class controller's side of app commands from the other clients: its
// receiver's signals and the slots that consume them.

#include "platform/log4z/log4z.h"
#include "qorclass/classmanagecontrol/QLClassMainCtrlWebNativeCaller.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"

// ---- Receiving

void QLClassManCtlController::connectWebNativeCaller() {
  webNativeCaller_ = QLClassMainCtrlWebNativeCaller::create();
  QLClassMainCtrlWebNativeCaller* c = webNativeCaller_.get();
  // The receiver emits on this thread already; queued keeps the slots out
  // of its event handler.
  connect(c, &QLClassMainCtrlWebNativeCaller::studentHundup, this, &QLClassManCtlController::handleHandupNotify,
          Qt::QueuedConnection);
  connect(c, &QLClassMainCtrlWebNativeCaller::seatAreaInDesktopVisibleReceived, this,
          &QLClassManCtlController::handleSeatAreaInDesktopVisibleReceived, Qt::QueuedConnection);
  connect(c, &QLClassMainCtrlWebNativeCaller::appProtocolReceived, this,
          &QLClassManCtlController::appProtocolReceived, Qt::QueuedConnection);
}

void QLClassManCtlController::handleHandupNotify(QString uid, bool hundup) {
  bool ok = false;
  const qint64 id = uid.toLongLong(&ok);
  if (!ok) return;
  QLUserDataItem* item = findStudentInListByUid(id);
  if (!item) return;
  LOGFMTD("handleHandupNotify : uid = %s, handup = %d", uid.toUtf8().constData(), hundup ? 1 : 0);
  item->setHandup(hundup);
}

void QLClassManCtlController::handleSeatAreaInDesktopVisibleReceived(bool v) {
  seatAreaInDesktopVisible_ = v;
  emit seatAreaInDesktopVisibleBeSynced(v);
}
