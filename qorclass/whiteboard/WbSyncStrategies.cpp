#include "qorclass/whiteboard/WbSyncStrategies.h"

#include <QCoreApplication>
#include <mutex>
#include <set>

#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/buffermgr.h"
#include "qorclass/whiteboard/WbClassHost.h"

QString ImgBufferLocal::elementImgPath(ZRMWhiteboardElementPtr element, bool detect) {
  if (!element) return QString();
  if (detect) return BufferMgr::detectImgBufferPath(QLCache::appDataPath, element.get());
  return BufferMgr::imgBufferPath(QLCache::appDataPath, element.get());
}

bool ImgBufferLocal::saveElementImg(ZRMWhiteboardElementPtr element, const QByteArray& bytes) {
  if (!element) return false;
  return BufferMgr::saveImgBufferWithTransData(QLCache::appDataPath, element.get(), bytes);
}

namespace {
// The instances that name a target, and the lock their targets are read,
// posted to and cleared under.
struct SyncInfoInstances {
  std::mutex lock;
  std::set<ProtoSyncInfo*> all;
};
SyncInfoInstances& syncInfoInstances() {
  static SyncInfoInstances* const instances = new SyncInfoInstances();
  return *instances;
}
}  // namespace

ProtoSyncInfo::ProtoSyncInfo(QObject* target) : target_(target) {
  SyncInfoInstances& in = syncInfoInstances();
  std::lock_guard<std::mutex> g(in.lock);
  in.all.insert(this);
}

ProtoSyncInfo::~ProtoSyncInfo() {
  SyncInfoInstances& in = syncInfoInstances();
  std::lock_guard<std::mutex> g(in.lock);
  in.all.erase(this);
}

QObject* ProtoSyncInfo::targetObj() {
  std::lock_guard<std::mutex> g(syncInfoInstances().lock);
  return target_.data();
}

bool ProtoSyncInfo::postToTarget(QEvent* event) {
  std::lock_guard<std::mutex> g(syncInfoInstances().lock);
  QObject* target = target_.data();
  if (!target) {
    delete event;
    return false;
  }
  QCoreApplication::postEvent(target, event, Qt::NormalEventPriority);
  return true;
}

void ProtoSyncInfo::detachTarget(QObject* target) {
  if (!target) return;
  SyncInfoInstances& in = syncInfoInstances();
  std::lock_guard<std::mutex> g(in.lock);
  for (ProtoSyncInfo* info : in.all) {
    if (info->target_.data() == target) info->target_.clear();
  }
}

SyncInfoHolder::SyncInfoHolder() : current_(new DefaultSyncInfo()) {}

SyncInfoHolder* SyncInfoHolder::instance() {
  static SyncInfoHolder* holder = new SyncInfoHolder();
  return holder;
}

void SyncInfoHolder::setSyncInfo(ProtoSyncInfo* p) {
  if (p == current_) return;
  delete current_;
  current_ = p ? p : new DefaultSyncInfo();
}

bool StandardSyncInfo::pickSyncTarget(int64_t& uid) {
  WbClassHost* host = WbClassHost::current();
  if (!host) return false;
  bool ok = false;
  const qint64 picked = host->firstCourseMemberUid().toLongLong(&ok, 10);
  if (!ok) return false;
  uid = picked;
  return true;
}

bool StandardSyncInfo::isSyncTargetValid(int64_t uid) {
  WbClassHost* host = WbClassHost::current();
  return host && host->hasCallMember(uid);
}
