#pragma once
// The client's answers to the whiteboard library's host questions: where
// element pictures live (the application's data folder), and which member a
// board asks for a whole-board sync, whom it may answer, and which object
// gets its draw events.
//
// Each board gets its own sync-info object, made from the prototype the
// process-wide SyncInfoHolder keeps (ProtoSyncInfo::create with the canvas
// as target). Until start-up installs another prototype, boards get
// DefaultSyncInfo objects: they never pick a target and accept every uid.
#include <QPointer>

#include "qorboardkits/derived/qlwhiteboard.h"

class ImgBufferLocal : public ElementImgBuffer {
 public:
  QString elementImgPath(ZRMWhiteboardElementPtr element, bool detect) override;
  // True when the picture was written.
  bool saveElementImg(ZRMWhiteboardElementPtr element, const QByteArray& bytes) override;
};

class ProtoSyncInfo : public SyncInfoInterface {
 public:
  explicit ProtoSyncInfo(QObject* target = nullptr);
  ~ProtoSyncInfo() override;
  ProtoSyncInfo(const ProtoSyncInfo&) = delete;
  ProtoSyncInfo& operator=(const ProtoSyncInfo&) = delete;
  bool pickSyncTarget(int64_t& uid) override {
    static_cast<void>(uid);
    return false;
  }
  bool isSyncTargetValid(int64_t uid) override {
    static_cast<void>(uid);
    return true;
  }
  // The object the instance was made for; null for prototypes, once that
  // object is gone, and once it was detached.
  QObject* targetObj() override;
  // Posts under the lock detachTarget takes.
  bool postToTarget(QEvent* event) override;
  // Every instance made for target stops naming it. A canvas calls this
  // first in its destructor: the boards' receive threads post to it, and a
  // guarded pointer alone may still hand them the canvas while it is being
  // destroyed.
  static void detachTarget(QObject* target);
  // A new object of the same kind for a board whose events go to target.
  virtual ProtoSyncInfo* create(QObject* target) = 0;

 private:
  QPointer<QObject> target_;  // not owned; under the instances' lock
};

class DefaultSyncInfo : public ProtoSyncInfo {
 public:
  using ProtoSyncInfo::ProtoSyncInfo;
  ProtoSyncInfo* create(QObject* target) override { return new DefaultSyncInfo(target); }
};

// The class decides: the target is the class's first course member, and
// requests and replies go only to members of the current call (both asked
// of the installed WbClassHost). An empty or non-numeric first member picks
// nobody.
class StandardSyncInfo : public ProtoSyncInfo {
 public:
  using ProtoSyncInfo::ProtoSyncInfo;
  bool pickSyncTarget(int64_t& uid) override;
  bool isSyncTargetValid(int64_t uid) override;
  ProtoSyncInfo* create(QObject* target) override { return new StandardSyncInfo(target); }
};

// Keeps the prototype. Used on the GUI thread only; lives until exit.
class SyncInfoHolder {
 public:
  static SyncInfoHolder* instance();
  // Takes p over; null installs a fresh DefaultSyncInfo; the installed
  // prototype again changes nothing.
  void setSyncInfo(ProtoSyncInfo* p);
  ProtoSyncInfo* current() const { return current_; }

 private:
  SyncInfoHolder();
  ProtoSyncInfo* current_;  // owned, never null
};
