#include "livebroadcast/livebroadcast/QorLiveRoomMgr.h"

#include <mutex>

#include "livebroadcast/livebroadcast/livemuexer.h"

namespace {

std::mutex& makerMutex() {
  static std::mutex m;
  return m;
}

QorLiveRoomMgrMaker& maker() {
  static QorLiveRoomMgrMaker* m = new QorLiveRoomMgrMaker();  // lives to exit
  return *m;
}

}  // namespace

void setQorLiveMgrMaker(QorLiveRoomMgrMaker m) {
  std::lock_guard<std::mutex> g(makerMutex());
  maker() = std::move(m);
}

std::shared_ptr<QorLiveRoomMgr> getQorLiveMgr(HXKit* kit) {
  QorLiveRoomMgrMaker make;
  {
    std::lock_guard<std::mutex> g(makerMutex());
    make = maker();
  }
  if (!make) return LiveMuexer::create(kit);
  return make(kit);
}

void releaseQorLiveMgrsOf(HXKit* kit) { LiveMuexer::releaseKit(kit); }
