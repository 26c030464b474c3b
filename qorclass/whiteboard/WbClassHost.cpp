#include "qorclass/whiteboard/WbClassHost.h"

#include <atomic>

#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"

namespace {

// Boards ask from their receive threads; the GUI thread installs and clears.
std::atomic<WbClassHost*> g_host{nullptr};

}  // namespace

WbClassHost::~WbClassHost() {
  WbClassHost* self = this;
  g_host.compare_exchange_strong(self, nullptr);
}

WbClassHost* WbClassHost::current() { return g_host.load(); }

void WbClassHost::setCurrent(WbClassHost* host) { g_host.store(host); }

bool WbClassHost::senderAllowed(int64_t uid) {
  WbClassHost* host = current();
  return host && host->mayDraw(uid);
}

WbClassCtlHost::WbClassCtlHost(QLClassManCtlController* controller)
    : WbClassHost(controller), controller_(controller) {
  connect(controller, &QLClassManCtlController::firstCourseMemberOccured, this,
          &WbClassHost::firstCourseMemberOccured);
  connect(controller->connectionState(), &QLClassConnectionState::reconnected, this, &WbClassHost::boardResyncWanted);
}

QString WbClassCtlHost::firstCourseMemberUid() const {
  QLClassManCtlController* c = controller_;
  return c ? c->firstCourseMemberUidCopy() : QString();
}

bool WbClassCtlHost::hasCallMember(int64_t uid) const {
  QLClassManCtlController* c = controller_;
  return c && c->hasCallMember(uid);
}

bool WbClassCtlHost::mayDraw(int64_t uid) const {
  QLClassManCtlController* c = controller_;
  return c && c->mayDraw(uid);
}

int WbClassCtlHost::currentUserRole() const {
  QLClassManCtlController* c = controller_;
  return c ? c->currentUserRole() : QLUserDataItem::ROLE_UNKNOW;
}

QString WbClassCtlHost::memberName(int64_t uid) const {
  QLClassManCtlController* c = controller_;
  if (!c) return QString();
  QLUserDataItem* item = c->findCourseMemberByUid(QString::number(uid));
  return item ? item->name() : QString();
}

void WbClassHost::stopCommandPipeline() { AsyncCmdProcessor::destroyGlobalInstance(); }
