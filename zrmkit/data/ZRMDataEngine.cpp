#include "zrmkit/data/ZRMDataEngine.h"

#include "HXKit.h"
#include "zrmkit/call/ZRMCallManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "zrmsdwan/utils/HXGZip.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

std::atomic<size_t> gMaxInflated{16u << 20};

std::string dataHexPrefix(const shared_const_buffer& b) {
  static const char kDigits[] = "0123456789abcdef";
  const size_t n = std::min(b.size(), ZRMDataEngine::kLoggedPrefix);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// ZRMDataEngine: life cycle and registration
// ---------------------------------------------------------------------------

std::shared_ptr<ZRMDataEngine> ZRMDataEngine::init() { return std::make_shared<ZRMDataEngine>(Token{}); }

ZRMDataEngine::~ZRMDataEngine() = default;

void ZRMDataEngine::set_transportSession(std::shared_ptr<ZRMTransportSession> session) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  transportSession_ = std::move(session);
}

std::shared_ptr<ZRMTransportSession> ZRMDataEngine::get_transportSession() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return transportSession_;
}

void ZRMDataEngine::Start() {
  if (started_) return;
  std::lock_guard<std::recursive_mutex> g(mu_);
  started_ = true;
  if (transportSession_) transportSession_->setDataDelegate(shared_from_this());
}

void ZRMDataEngine::Stop() {
  if (!started_) return;
  std::lock_guard<std::recursive_mutex> g(mu_);
  started_ = false;
  whiteboards_.clear();
  transportSession_.reset();
}

void ZRMDataEngine::registerWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int32_t id) {
  if (!board) return;
  {
    std::lock_guard<std::recursive_mutex> g(mu_);
    whiteboards_[id] = board;
  }
  board->whiteboardDelegate = std::weak_ptr<ZRMWhiteboardDelegate>(shared_from_this());
}

void ZRMDataEngine::unRegisterWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int32_t id) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  const auto it = whiteboards_.find(id);
  if (it != whiteboards_.end() && it->second == board) whiteboards_.erase(it);
}

std::shared_ptr<ZRMAbstractWhiteboard> ZRMDataEngine::whiteboardOf(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  const auto it = whiteboards_.find(id);
  return it == whiteboards_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

void ZRMDataEngine::sendData(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> context) {
  if (!started_ || !context) return;
  std::lock_guard<std::recursive_mutex> g(mu_);
  const uint16_t seq = ++broadcastSeqId_;
  HXLOGI("data engine send non-unicast data size %ld, seqid %d, type %d", static_cast<long>(payload.size()),
         static_cast<int16_t>(seq), context->type);
  HXLOGD("data engine send head:%s", dataHexPrefix(payload).c_str());
  if (transportSession_) {
    context->seqId = seq;
    transportSession_->sendData(payload, context->toData(), seq);
  }
}

void ZRMDataEngine::sendData(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> context,
                             int64_t uid) {
  if (!started_ || !context) return;
  std::lock_guard<std::mutex> pacing(pacingMu_);
  // At least 100 ms after the end of the previous unicast send. The wait
  // follows the library clock in small steps (so tests can move it), and a
  // clock that went backwards means no wait.
  for (;;) {
    const int64_t gap = ZRMClock::nowMs() - lastUnicastSendTime_;
    if (gap < 0 || gap >= kUnicastSpacingMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(kUnicastSpacingMs - gap, 5)));
  }
  {
    std::lock_guard<std::recursive_mutex> g(mu_);
    const uint16_t seq = ++unicastSeqId_;
    HXLOGI("data engine send unicast data size %ld, seqid %d, to %lld, type %d. transport:%p",
           static_cast<long>(payload.size()), static_cast<int16_t>(seq), static_cast<long long>(uid), context->type,
           static_cast<void*>(transportSession_.get()));
    HXLOGD("data engine send head:%s", dataHexPrefix(payload).c_str());
    if (transportSession_) {
      context->seqId = seq;
      transportSession_->sendUnicastData(payload, context->toData(), seq, uid);
    }
  }
  lastUnicastSendTime_ = ZRMClock::nowMs();
}

void ZRMDataEngine::sendCommand(std::shared_ptr<ZRMAbstractWhiteboard>, std::shared_ptr<ZRMWhiteboardCommand> cmd,
                                int64_t uid) {
  if (!cmd) return;
  auto ctx = std::make_shared<ZRMDataFrameContext>();
  ctx->type = 1;
  sendData(cmd->serialize(), ctx, uid);
}

void ZRMDataEngine::sendCommand(std::shared_ptr<ZRMAbstractWhiteboard>, std::shared_ptr<ZRMWhiteboardCommand> cmd) {
  if (!cmd) return;
  auto ctx = std::make_shared<ZRMDataFrameContext>();
  ctx->type = 1;
  sendData(cmd->serialize(), ctx);
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

void ZRMDataEngine::didReceiveData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer& payload,
                                   const shared_const_buffer& contextBytes, int16_t seqid, int64_t from) {
  if (!started_) return;
  const auto ctx = ZRMDataFrameContext::initWithData(contextBytes);
  if (!ctx) return;
  const int size = static_cast<int>(payload.size());
  switch (ctx->type) {
    case 1: {
      auto cmd = ZRMWhiteboardCommand::initWithData(payload);
      if (!cmd) {
        HXLOGW("received whiteboard command from %lld but parse data failed. size:%d,seqid:%d",
               static_cast<long long>(from), size, seqid);
        return;
      }
      cmd->uid = from;
      auto board = whiteboardOf(cmd->wbid);
      if (!board) {
        HXLOGW("received whiteboard command from %lld but no valid whiteboard. wbid:%d,size:%d,seqid:%d",
               static_cast<long long>(from), cmd->wbid, size, seqid);
        return;
      }
      HXLOGI("received whiteboard command from %lld. wbid:%d, size:%d, seqid:%d", static_cast<long long>(from),
             cmd->wbid, size, seqid);
      ZRMDispatch::sharedInst.asyncOnMainQueue([board, cmd] { board->receiveCommand(cmd); });
      return;
    }
    case 200:
    case 201: {
      HXLOGI("received app command/data from %lld. size:%d, seqid:%d", static_cast<long long>(from), size, seqid);
      HXLOGD("received app data head:%s", dataHexPrefix(payload).c_str());
      if (auto d = delegate()) d->didReceiveCustomData(payload, ctx, from);
      return;
    }
    case 100:
      HXLOGW("receive message data from:%lld but we don't handle it", static_cast<long long>(from));
      return;
    default:
      HXLOGI("receive data from:%lld with unknown type", static_cast<long long>(from));
      return;
  }
}

// ---------------------------------------------------------------------------
// ZRMAbstractWhiteboard
// ---------------------------------------------------------------------------

void ZRMAbstractWhiteboard::sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd, int64_t uid) {
  send(std::move(cmd), &uid);
}

void ZRMAbstractWhiteboard::sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) { send(std::move(cmd), nullptr); }

void ZRMAbstractWhiteboard::send(std::shared_ptr<ZRMWhiteboardCommand> cmd, const int64_t* uid) {
  auto engine = std::dynamic_pointer_cast<ZRMDataEngine>(whiteboardDelegate.lock());
  if (!engine || !cmd) {
    HXLOGE("no register or null command");
    return;
  }
  cmd->wbid = wbid;
  const shared_const_buffer frame = cmd->serialize();
  if (frame.empty()) return;
  auto ctx = std::make_shared<ZRMDataFrameContext>();
  ctx->type = 1;
  if (uid) {
    HXLOGD("data engine send data size %ld, command %d, to %lld", static_cast<long>(frame.size()), cmd->c,
           static_cast<long long>(*uid));
    engine->sendData(frame, ctx, *uid);
  } else {
    engine->sendData(frame, ctx);
  }
}

size_t ZRMAbstractWhiteboard::maxInflatedBytes() { return gMaxInflated.load(); }

void ZRMAbstractWhiteboard::setMaxInflatedBytes(size_t bytes) { gMaxInflated.store(bytes); }

int64_t ZRMAbstractWhiteboard::gzippedData(const std::vector<char>& input, std::vector<char>& output) {
  if (input.empty() || output.empty()) {
    output.clear();
    return 0;
  }
  const size_t n = HXGZip::rawZip(-1.0f, input.data(), input.size(), reinterpret_cast<uint8_t*>(output.data()),
                                  output.size());
  output.resize(n);
  return static_cast<int64_t>(n);
}

int64_t ZRMAbstractWhiteboard::gunzippedData(const std::vector<char>& input, std::vector<char>& output) {
  output.clear();
  if (input.empty()) return 0;
  auto block = HXGZip::rawUnzip(input.data(), input.size(), maxInflatedBytes());
  if (!block.first) return 0;
  output.assign(reinterpret_cast<const char*>(block.first.get()),
                reinterpret_cast<const char*>(block.first.get()) + block.second);
  return static_cast<int64_t>(block.second);
}

// ---------------------------------------------------------------------------
// Board registration through the facade
// ---------------------------------------------------------------------------

void ZRMAbstractWhiteboard::registerWhiteboard(HXKit* k) {
  if (!k) return;
  auto cm = k->getCallManager();
  if (!cm) return;
  cm->registerWhiteboard(shared_from_this(), wbid);
  kit = k;
  registered = true;
}

void ZRMAbstractWhiteboard::unRegisterWhiteboard() {
  if (!kit) return;
  auto cm = kit->getCallManager();
  if (!cm) return;
  cm->unRegisterWhiteboard(shared_from_this(), wbid);
  whiteboardDelegate.reset();
  kit = nullptr;
  registered = false;
}
