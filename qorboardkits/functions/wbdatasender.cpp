#include "qorboardkits/functions/wbdatasender.h"

#include <QCoreApplication>
#include <QFile>

#include <zlib.h>

#include <cstring>
#include <mutex>

#include "platform/log4z/log4z.h"
#include "qorboardkits/cmdprocess/cmdclock.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "zrmsdwan/utils/ZRMClock.h"

std::atomic<WbDataSender*> WbDataSender::s_pGlobalInstance{nullptr};

namespace {

std::mutex g_senderCreateMu;
std::mutex g_idMu;
int64_t g_lastIdMs = 0;   // g_idMu
uint8_t g_idCounter = 0;  // g_idMu

// A record: u32 big-endian length, then the wire form with picture bytes.
// A picture's bytes are read from its file for the moment of writing.
ZRMWhiteboardElement::Bytes wireOf(const std::shared_ptr<ZRMWhiteboardElement>& e, ElementImgBuffer* store) {
  const QString path = store ? store->elementImgPath(e, false) : QString();
  bool picture;
  {
    auto l = e->lock();
    picture = e->type == ElementImage;
  }
  if (!picture) return e->toData(true);
  QByteArray bytes;
  if (!path.isEmpty()) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  }
  auto l = e->lock();
  e->data.assign(bytes.begin(), bytes.end());
  l.unlock();
  auto wire = e->toData(true);
  l.lock();
  e->data.clear();
  return wire;
}

void appendRecord(std::vector<char>& buffer, const ZRMWhiteboardElement::Bytes& wire) {
  const uint32_t n = static_cast<uint32_t>(wire.size());
  for (int s = 24; s >= 0; s -= 8) buffer.push_back(static_cast<char>(n >> s));
  buffer.insert(buffer.end(), wire.begin(), wire.end());
}

std::shared_ptr<ZRMWhiteboardCommand> buildPack(int32_t wbid, int32_t mark, const std::vector<char>& buffer) {
  auto pack = std::make_shared<ZRMWhiteboardCommand>();
  pack->c = ZRMWhiteboard::CmdGroupPack;
  pack->wbid = wbid;
  pack->eoe = mark;
  std::vector<char> zipped;
  if (!buffer.empty()) {
    // compressBound room: records that do not shrink still fit.
    zipped.resize(compressBound(static_cast<uLong>(buffer.size())));
    ZRMAbstractWhiteboard::gzippedData(buffer, zipped);
  }
  pack->payload.assign(zipped.begin(), zipped.end());
  pack->body = {{"ge", true}, {"os", static_cast<uint64_t>(buffer.size())},
                {"zs", static_cast<uint64_t>(pack->payload.size())}};
  return pack;
}

}  // namespace

WbDataSender* WbDataSender::globalInstance() {
  if (WbDataSender* p = s_pGlobalInstance.load()) return p;
  std::lock_guard<std::mutex> g(g_senderCreateMu);
  if (WbDataSender* p = s_pGlobalInstance.load()) return p;
  auto* p = new WbDataSender();
  s_pGlobalInstance.store(p);
  p->start(QThread::InheritPriority);
  return p;
}

void WbDataSender::destroyGlobalInstance() {
  std::lock_guard<std::mutex> g(g_senderCreateMu);
  delete s_pGlobalInstance.exchange(nullptr);
}

QByteArray WbDataSender::makePackId() {
  const int64_t now = ZRMClock::nowMs();
  uint8_t counter;
  {
    std::lock_guard<std::mutex> g(g_idMu);
    if (now == g_lastIdMs) {
      ++g_idCounter;
    } else {
      g_lastIdMs = now;
      g_idCounter = 0;
    }
    counter = g_idCounter;
  }
  char raw[9];
  for (int i = 0; i < 8; ++i) raw[i] = static_cast<char>(static_cast<uint64_t>(now) >> (8 * i));
  raw[8] = static_cast<char>(counter);
  return QByteArray(raw, 9);
}

WbDataSender::WbDataSender() = default;

WbDataSender::~WbDataSender() {
  {
    std::unique_lock<std::mutex> g(mutex_);
    running_ = false;
    queue_.clear();
    cond_.notify_all();
  }
  while (!wait(10)) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // The thread's last unlock orders everything it did before this point.
  std::lock_guard<std::mutex> g(mutex_);
}

QByteArray WbDataSender::appendData(std::vector<std::shared_ptr<ZRMWhiteboardElement>> elements,
                                    std::shared_ptr<ZRMWhiteboard> whiteboard, int64_t interval, uint64_t packSize,
                                    ClearMarkType markType, bool wake) {
  SendDataCfg cfg;
  cfg.markType = markType;
  cfg.elements = std::move(elements);
  cfg.interval = interval;
  cfg.packSize = packSize;
  cfg.whiteboard = std::move(whiteboard);
  return appendData(std::move(cfg), wake);
}

QByteArray WbDataSender::appendData(SendDataCfg cfg, bool wake) {
  cfg.packId = makePackId();
  const QByteArray id = cfg.packId;
  std::unique_lock<std::mutex> g(mutex_);
  queue_.push_back(std::move(cfg));
  if (wake) {
    paused_ = false;
    cond_.notify_all();
  }
  return id;
}

void WbDataSender::clearAll() {
  std::unique_lock<std::mutex> g(mutex_);
  queue_.clear();
}

void WbDataSender::startSending() {
  std::unique_lock<std::mutex> g(mutex_);
  if (queue_.empty()) return;
  paused_ = false;
  cond_.notify_all();
}

void WbDataSender::stopSending() {
  std::unique_lock<std::mutex> g(mutex_);
  paused_ = true;
}

void WbDataSender::run() {
  for (;;) {
    SendDataCfg job;
    {
      std::unique_lock<std::mutex> g(mutex_);
      // A wake-up without work (or while paused) waits again.
      while (running_ && (queue_.empty() || paused_)) cond_.wait(g);
      if (!running_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (job.whiteboard) sendJob(job);
    emit sendFinished(job.packId);
    if (!job.elements.empty()) wbclock::sleepUntil(wbclock::nowMs() + kPauseAfterJobMs);
  }
}

void WbDataSender::sendJob(const SendDataCfg& job) {
  ZRMWhiteboard& board = *job.whiteboard;
  ElementImgBuffer* store = board.imgBuffer();
  const int32_t clearMark = job.markType == ClearAll ? -2 : job.markType == ClearOwn ? -3 : 0;
  if (job.elements.empty()) {
    board.sendCommand(buildPack(board.wbid, -2, {}));
    return;
  }
  if (job.packSize == 0) {
    std::vector<char> buffer;
    for (const auto& e : job.elements) {
      if (e) appendRecord(buffer, wireOf(e, store));
    }
    board.sendCommand(buildPack(board.wbid, job.markType == ClearNone || clearMark == 0 ? 1 : clearMark, buffer));
    return;
  }
  std::vector<char> buffer;
  uint64_t count = 0;
  int32_t mark = clearMark;
  bool sentOne = false;
  int64_t lastSent = 0;
  const auto sendPack = [&](bool last) {
    if (last && sentOne) mark = 1;
    auto pack = buildPack(board.wbid, mark, buffer);
    if (sentOne) wbclock::sleepUntil(lastSent + job.interval);
    LOGFMTI("Wb ge send data, size: %d", static_cast<int>(buffer.size()));
    board.sendCommand(pack);
    lastSent = wbclock::nowMs();
    sentOne = true;
    buffer.clear();
    count = 0;
    if (mark == -2 || mark == -3) mark = 0;
  };
  const size_t n = job.elements.size();
  for (size_t i = 0; i < n; ++i) {
    {
      std::unique_lock<std::mutex> g(mutex_);
      if (!running_) return;
    }
    const auto& e = job.elements[i];
    const bool lastElement = i + 1 == n;
    if (!e) {
      if (lastElement && !buffer.empty()) sendPack(true);
      continue;
    }
    bool picture;
    {
      auto l = e->lock();
      picture = e->type == ElementImage;
    }
    const auto wire = wireOf(e, store);
    if (picture && job.packSize < (uint64_t(1) << 32) && wire.size() >= job.packSize && count >= job.packSize / 2 &&
        !buffer.empty()) {
      // A big picture starts a pack of its own.
      sendPack(false);
    }
    appendRecord(buffer, wire);
    count += wire.size();
    if (lastElement || count >= job.packSize) sendPack(lastElement);
  }
}
