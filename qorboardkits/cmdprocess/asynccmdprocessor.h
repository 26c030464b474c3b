#pragma once
// The one process-wide processor of outgoing whiteboard commands: the
// registry of live boards by id, the keys of sync replies still on their way
// (a second identical one is dropped), and the pipeline: receive dispatcher,
// merge unit, send unit, sender.
#include <condition_variable>
#include <mutex>
#include <QMap>
#include <shared_mutex>
#include <QSet>
#include <QThread>

#include <atomic>
#include <list>
#include <memory>

#include "qorboardkits/cmdprocess/cmdqueuethread.h"
#include "qorboardkits/cmdprocess/prototype/protocmdprocessor.h"

class ZRMWhiteboard;
class AsyncCmdSender;

// Key of a pending sync reply. Only type 113 keys take part (and compare
// equal); the board id is part of the key.
struct QORBOARDKITS_EXPORT CmdCheckInfo {
  int32_t cmdType = 0;
  int64_t toUid = -1;  // the target of a 112 or 113, else -1
  int32_t eid = -1;    // with "euid" as a signed integer in the body, else -1
  int64_t euid = -1;
  int32_t wbid = 0;

  static CmdCheckInfo fromCommand(const ZRMWhiteboardCommand& command);
  bool operator==(const CmdCheckInfo& o) const;
};
QORBOARDKITS_EXPORT uint qHash(const CmdCheckInfo& info, uint seed = 0);

// Takes received commands on its own thread and releases them (the library
// hands received commands to the boards directly).
class QORBOARDKITS_EXPORT AsyncCmdDispatcher : public CmdQueueThread, public AbstractCmdDispatcher {
  Q_OBJECT

 public:
  AsyncCmdDispatcher();
  // Discards what is queued and waits for the thread.
  ~AsyncCmdDispatcher() override;
  void enqueueCmd(WbCommandPtr command) override;

 protected:
  void run() override;
};

class QORBOARDKITS_EXPORT AsyncCmdProcessor : public ProtoCmdProcessor {
 public:
  // The first call builds the pipeline and starts its threads; make it on
  // one thread before others use the pipeline.
  static AsyncCmdProcessor* globalInstance();
  // Drains and stops the pipeline (queued commands are still sent), then
  // forgets the singleton. Nothing without one.
  static void destroyGlobalInstance();

  ~AsyncCmdProcessor() override;

  void registerWhiteboard(int id, std::shared_ptr<ZRMWhiteboard> board);
  void unregisterWhiteboard(int id);
  std::shared_ptr<ZRMWhiteboard> whiteboard(int id) const;

  void addCheckInfo(const CmdCheckInfo& info);
  bool hasCheckInfo(const CmdCheckInfo& info) const;
  void removeCheckInfo(const CmdCheckInfo& info);
  void addCheckInfo(const WbCommandPtr& command);
  bool hasCheckInfo(const WbCommandPtr& command) const;
  void removeCheckInfo(const WbCommandPtr& command);

  // False (dropped) for a null command and for a sync reply whose key is
  // already pending; true once queued.
  bool processSendingCmd(WbCommandPtr command) override;

 protected:
  AsyncCmdProcessor(AsyncCmdDispatcher* dispatcher, AsyncCmdSender* sender);

 private:
  static std::atomic<AsyncCmdProcessor*> s_pUniqueInstance;

  mutable std::shared_mutex registryLock_;
  QMap<int, std::shared_ptr<ZRMWhiteboard>> registry_;  // registryLock_
  mutable std::shared_mutex checkLock_;
  QSet<CmdCheckInfo> checkSet_;  // checkLock_
};
