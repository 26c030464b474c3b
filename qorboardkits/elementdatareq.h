#pragma once
// Asks a board's sync target for the bytes of pictures that arrived without
// them, one element per request interval, until the picture is there or the
// element has been asked for maxTimes.
#include <condition_variable>
#include <mutex>
#include <QThread>

#include <atomic>
#include <list>
#include <memory>
#include <unordered_set>

#include "qorboardkits/QorBoardKitsGlobal.h"

class ZRMWhiteboard;
class ZRMWhiteboardElement;

struct QORBOARDKITS_EXPORT DataReqCfg {
  std::shared_ptr<ZRMWhiteboardElement> element;
  std::shared_ptr<ZRMWhiteboard> whiteboard;
  int maxTimes = 3;
};

class QORBOARDKITS_EXPORT ElementDataReq : public QThread {
  Q_OBJECT

 public:
  static constexpr int64_t kDefaultIntervalMs = 300;

  // Creates the singleton and starts its thread on the first call; make that
  // call on one thread.
  static ElementDataReq* globalInstance();
  // Stops and frees the singleton (shutdown and tests).
  static void destroyGlobalInstance();
  // Drops the jobs of a board that left (no-op without a singleton).
  static void forgetBoard(const ZRMWhiteboard* board);

  ~ElementDataReq() override;

  // Queues a job unless the element has its picture, already has a job, or
  // was asked for maxTimes.
  void appendDataReq(const DataReqCfg& cfg);
  void appendDataReq(std::shared_ptr<ZRMWhiteboardElement> element, std::shared_ptr<ZRMWhiteboard> whiteboard,
                     int maxTimes);
  int64_t reqInterval() const { return interval_.load(); }
  void setReqInterval(int64_t ms) { interval_.store(ms); }
  // Elements with a job, queued or with its request on the way.
  size_t pendingJobs() const;

 protected:
  ElementDataReq();
  void run() override;

 private:
  static std::atomic<ElementDataReq*> s_pGobalInstance;

  std::atomic<int64_t> interval_{kDefaultIntervalMs};
  bool running_ = true;  // mutex_
  std::list<DataReqCfg> queue_;  // mutex_
  // Elements with a job queued or a request on its way.
  std::unordered_set<const ZRMWhiteboardElement*> queued_;  // mutex_
  // The board of the request on its way, and whether it left meanwhile.
  const ZRMWhiteboard* inFlightBoard_ = nullptr;  // mutex_
  bool inFlightDropped_ = false;                  // mutex_
  mutable std::mutex mutex_;
  std::condition_variable cond_;
};
