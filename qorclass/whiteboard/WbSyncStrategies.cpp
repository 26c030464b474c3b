#include "qorclass/whiteboard/WbSyncStrategies.h"

#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/buffermgr.h"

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
