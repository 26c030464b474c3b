#include "qorboardkits/cmdprocess/asynccmdprocessor.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>

#include <cstring>
#include <mutex>

#include "qorboardkits/cmdprocess/asynccmdsender.h"
#include "qorboardkits/cmdprocess/asyncopscmdmergeunit.h"
#include "qorboardkits/cmdprocess/asyncopscmdsendunit.h"
#include "qorboardkits/core/zrmwhiteboard.h"

// ---------------------------------------------------------------------------
// CmdCheckInfo
// ---------------------------------------------------------------------------

CmdCheckInfo CmdCheckInfo::fromCommand(const ZRMWhiteboardCommand& command) {
  CmdCheckInfo info;
  info.cmdType = command.c;
  info.wbid = command.wbid;
  if (command.c == 112 || command.c == 113) info.toUid = command.uid;
  if (command.body.is_object()) {
    const auto it = command.body.find("euid");
    if (it != command.body.end() && it->is_number_integer() && !it->is_number_unsigned()) {
      info.eid = command.eid;
      info.euid = it->get<int64_t>();
    }
  }
  return info;
}

bool CmdCheckInfo::operator==(const CmdCheckInfo& o) const {
  return (cmdType == 113 || cmdType == 112) && cmdType == o.cmdType && toUid == o.toUid && eid == o.eid &&
         euid == o.euid && wbid == o.wbid;
}

uint qHash(const CmdCheckInfo& info, uint seed) {
  char raw[28];
  std::memcpy(raw, &info.cmdType, 4);
  std::memcpy(raw + 4, &info.toUid, 8);
  std::memcpy(raw + 12, &info.eid, 4);
  std::memcpy(raw + 16, &info.euid, 8);
  std::memcpy(raw + 24, &info.wbid, 4);
  return qHash(QByteArray(raw, sizeof raw), seed);
}

// ---------------------------------------------------------------------------
// AsyncCmdDispatcher
// ---------------------------------------------------------------------------

AsyncCmdDispatcher::AsyncCmdDispatcher() = default;

AsyncCmdDispatcher::~AsyncCmdDispatcher() {
  {
    std::unique_lock<std::mutex> g(mutex_);
    queue_.clear();
    running_ = false;
    cond_.notify_all();
  }
  while (!wait(10)) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // The thread's last unlock orders everything it did before this point.
  std::lock_guard<std::mutex> g(mutex_);
}

void AsyncCmdDispatcher::enqueueCmd(WbCommandPtr command) { pushCmd(std::move(command)); }

void AsyncCmdDispatcher::run() {
  for (;;) {
    WbCommandPtr command;
    std::unique_lock<std::mutex> g(mutex_);
    while (queue_.empty()) {
      if (!running_) return;
      cond_.wait(g);
    }
    command = std::move(queue_.front());
    queue_.pop_front();
    g.unlock();
    command.reset();
  }
}

// ---------------------------------------------------------------------------
// AsyncCmdProcessor
// ---------------------------------------------------------------------------

std::atomic<AsyncCmdProcessor*> AsyncCmdProcessor::s_pUniqueInstance{nullptr};

namespace {
std::mutex g_createMu;  // creation only; the draining threads read the pointer without it
}

AsyncCmdProcessor* AsyncCmdProcessor::globalInstance() {
  if (AsyncCmdProcessor* p = s_pUniqueInstance.load()) return p;
  std::lock_guard<std::mutex> g(g_createMu);
  if (AsyncCmdProcessor* p = s_pUniqueInstance.load()) return p;
  auto* dispatcher = new AsyncCmdDispatcher();
  auto* mergeUnit = new AsyncOpsCmdMergeUnit();
  auto* sendUnit = new AsyncOpsCmdSendUnit();
  auto* sender = new AsyncCmdSender(mergeUnit, sendUnit);
  // Published before the sender's thread starts: that thread looks boards up
  // through globalInstance.
  auto* processor = new AsyncCmdProcessor(dispatcher, sender);
  s_pUniqueInstance.store(processor);
  dispatcher->start(QThread::InheritPriority);
  sender->start(QThread::InheritPriority);
  return processor;
}

void AsyncCmdProcessor::destroyGlobalInstance() {
  std::lock_guard<std::mutex> g(g_createMu);
  AsyncCmdProcessor* p = s_pUniqueInstance.load();
  if (!p) return;
  // The pointer stays set while the pipeline drains.
  delete p;
  s_pUniqueInstance.store(nullptr);
}

AsyncCmdProcessor::AsyncCmdProcessor(AsyncCmdDispatcher* dispatcher, AsyncCmdSender* sender)
    : ProtoCmdProcessor(dispatcher, sender) {}

AsyncCmdProcessor::~AsyncCmdProcessor() {
  // The draining sender still reads the registry and the check set: stop the
  // pipeline while they exist.
  stopPipeline();
}

void AsyncCmdProcessor::registerWhiteboard(int id, std::shared_ptr<ZRMWhiteboard> board) {
  std::unique_lock<std::shared_mutex> g(registryLock_);
  registry_.insert(id, std::move(board));
}

void AsyncCmdProcessor::unregisterWhiteboard(int id) {
  std::unique_lock<std::shared_mutex> g(registryLock_);
  registry_.remove(id);
}

std::shared_ptr<ZRMWhiteboard> AsyncCmdProcessor::whiteboard(int id) const {
  std::shared_lock<std::shared_mutex> g(registryLock_);
  return registry_.value(id);
}

void AsyncCmdProcessor::addCheckInfo(const CmdCheckInfo& info) {
  if (info.cmdType != 113) return;
  std::unique_lock<std::shared_mutex> g(checkLock_);
  checkSet_.insert(info);
}

bool AsyncCmdProcessor::hasCheckInfo(const CmdCheckInfo& info) const {
  if (info.cmdType != 113) return false;
  std::shared_lock<std::shared_mutex> g(checkLock_);
  return checkSet_.contains(info);
}

void AsyncCmdProcessor::removeCheckInfo(const CmdCheckInfo& info) {
  if (info.cmdType != 113) return;
  std::unique_lock<std::shared_mutex> g(checkLock_);
  checkSet_.remove(info);
}

void AsyncCmdProcessor::addCheckInfo(const WbCommandPtr& command) {
  if (command) addCheckInfo(CmdCheckInfo::fromCommand(*command));
}

bool AsyncCmdProcessor::hasCheckInfo(const WbCommandPtr& command) const {
  return command && hasCheckInfo(CmdCheckInfo::fromCommand(*command));
}

void AsyncCmdProcessor::removeCheckInfo(const WbCommandPtr& command) {
  if (command) removeCheckInfo(CmdCheckInfo::fromCommand(*command));
}

bool AsyncCmdProcessor::processSendingCmd(WbCommandPtr command) {
  if (!command) return false;
  const CmdCheckInfo info = CmdCheckInfo::fromCommand(*command);
  if (info.cmdType == 113) {
    // Test and insertion in one step: two threads answering the same request
    // cannot both get through.
    std::unique_lock<std::shared_mutex> g(checkLock_);
    if (checkSet_.contains(info)) return false;
    checkSet_.insert(info);
  }
  return ProtoCmdProcessor::processSendingCmd(std::move(command));
}
