#pragma once
// Fixtures of the transport session tests: recording engines, a session per
// user on turn relays, and an io_context run by two threads.
#include <atomic>
#include <chrono>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/turn_relay.h"
#include "support/wait.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/queue/ZRMAudioQueueOut.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"

namespace stest {

constexpr int64_t kSession = 9001;

struct Frame {
  std::vector<uint8_t> payload;
  std::vector<uint8_t> context;
  int16_t seqid;
  int64_t from;
};

class Engines : public ZRMTransportSessionAudioDelegate,
                public ZRMTransportSessionVideoDelegate,
                public ZRMTransportSessionDataDelegate,
                public ZRMTransportSessionDelegate {
 public:
  void didReceiveAudioData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer& p,
                           const shared_const_buffer& c, int16_t seqid, int64_t from) override {
    add(audio, p, c, seqid, from);
  }
  int32_t requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface>, int64_t) override {
    return 1;
  }
  void didReceiveVideoData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer& p,
                           const shared_const_buffer& c, int16_t seqid, int64_t from) override {
    add(video, p, c, seqid, from);
  }
  void askForIFrameFrom(std::shared_ptr<ZRMTransportSession>, int64_t from, bool thumb,
                        std::shared_ptr<HXVideoDecoderCapacity>) override {
    std::lock_guard<std::mutex> g(m);
    keyRequests.push_back({from, thumb});
  }
  void memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession>, int64_t, std::shared_ptr<HXMemberUIOfMeInfo>) override {}
  void notifyNotSeenInUI(const std::vector<int64_t>&) override {}
  void didReceiveData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer& p,
                      const shared_const_buffer& c, int16_t seqid, int64_t from) override {
    add(data, p, c, seqid, from);
  }
  void sessionOnEvent(std::shared_ptr<ZRMTransportSession>, int event, int64_t uid) override {
    std::lock_guard<std::mutex> g(m);
    events.push_back({event, uid});
  }

  size_t count(const std::vector<Frame>& v) {
    std::lock_guard<std::mutex> g(m);
    return v.size();
  }
  std::vector<Frame> copy(const std::vector<Frame>& v) {
    std::lock_guard<std::mutex> g(m);
    return v;
  }

  std::mutex m;
  std::vector<Frame> audio, video, data;
  std::vector<std::pair<int64_t, bool>> keyRequests;
  std::vector<std::pair<int, int64_t>> events;

 private:
  void add(std::vector<Frame>& v, const shared_const_buffer& p, const shared_const_buffer& c, int16_t seqid,
           int64_t from) {
    std::lock_guard<std::mutex> g(m);
    v.push_back({std::vector<uint8_t>(p.begin(), p.end()), std::vector<uint8_t>(c.begin(), c.end()), seqid, from});
  }
};

// The transport entry's io_context with its two threads.
class IoThreads {
 public:
  explicit IoThreads(bool run = true) {
    if (!run) return;
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io->run(); });
  }
  ~IoThreads() {
    guard_.reset();
    io->stop();
    for (auto& t : threads_) t.join();
  }
  std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io->get_executor()};
  std::vector<std::thread> threads_;
};

// One user's open session with recording engines.
struct Peer {
  Peer(int64_t uid, const std::vector<std::string>& relays, const std::shared_ptr<boost::asio::io_context>& io)
      : uid(uid) {
    session = std::make_shared<ZRMTransportSession>(0, kSession, uid, relays, 100, io, nullptr, nullptr);
    session->prepare();
    session->setAudioDelegate(engines);
    session->setVideoDelegate(engines);
    session->setDataDelegate(engines);
    session->setDelegate(engines);
  }
  // The socket's threads leave after close on their own; they must be gone
  // before the static objects they use are destroyed at exit.
  ~Peer() {
    auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(session->socket()->virtualSocket());
    session->close();
    auto io = vs ? vs->ioContext() : nullptr;
    for (int i = 0; io && !io->stopped() && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the threads leave run()
  }
  bool registered(int timeoutMs = 5000) const {
    return hxtest::waitUntil(
        [&] {
          const auto& info = session->socket()->relayInfo();
          for (int i = 0; i < info->srv_udp_relay_cnt; ++i)
            if (!info->entry(i) || !info->entry(i)->registered) return false;
          return session->socket()->turnRegisterRound() == -1;
        },
        timeoutMs);
  }

  int64_t uid;
  std::shared_ptr<Engines> engines = std::make_shared<Engines>();
  std::shared_ptr<ZRMTransportSession> session;
};

inline std::shared_ptr<ZRMUdpMessage> umsg(uint8_t type, int64_t from, int64_t dest, shared_const_buffer payload,
                                           int64_t session = kSession) {
  return std::make_shared<ZRMUdpMessage>(type, static_cast<uint64_t>(from), static_cast<uint64_t>(session),
                                         static_cast<uint64_t>(dest), std::move(payload));
}

inline std::shared_ptr<std::unordered_map<int64_t, int32_t>> participants(std::vector<int64_t> uids) {
  auto m = std::make_shared<std::unordered_map<int64_t, int32_t>>();
  int32_t i = 0;
  for (int64_t u : uids) (*m)[u] = i++;
  return m;
}

// Three users and the contexts the session tests send with.
constexpr int64_t kA = 101;
constexpr int64_t kB = 202;
constexpr int64_t kC = 303;
inline const shared_const_buffer kAudioCtx(std::vector<uint8_t>{0x90, 0, 1});
inline const shared_const_buffer kVideoCtx(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
inline const shared_const_buffer kDataCtx(std::vector<uint8_t>{0xA1, 0, 7});

// n bytes that differ with the tag.
inline shared_const_buffer bytesOf(size_t n, uint32_t tag) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(tag * 7 + i);
  return shared_const_buffer(std::move(b));
}

// Wire packets of one audio group of 4 frames starting at seq.
inline std::vector<shared_const_buffer> audioGroup(uint16_t seq) {
  ZRMAudioQueueOut out;
  std::vector<shared_const_buffer> w;
  for (uint16_t i = 0; i < 4; ++i) w = out.groupAndRaptorAudioData(bytesOf(40, seq + i), kAudioCtx, seq + i);
  return w;
}

}  // namespace stest
