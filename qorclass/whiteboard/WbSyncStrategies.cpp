#include "qorclass/whiteboard/WbSyncStrategies.h"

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
