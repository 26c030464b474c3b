// Datagrams as the relay socket's receive path gets them: any type, relay
// index and flags, from a relay's own channel or from a stranger. Control
// datagrams from the wrong address are dropped; nothing crashes.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <cstdint>
#include <memory>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr uint64_t kUid = 11;
constexpr uint64_t kSession = 7001;

class DropDelegate : public ZRMUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<ZRMUdpMessage>&) override {}
  void reachabilityChanged() override {}
};

void waitStopped(const std::shared_ptr<boost::asio::io_context>& io) {
  for (int i = 0; io && !io->stopped() && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the threads leave run()
}

struct Harness {
  std::shared_ptr<UdpRelayInfo> info = std::make_shared<UdpRelayInfo>();
  std::shared_ptr<ZRMMetrix> metrix;
  std::shared_ptr<ZRMUdpSocket> socket;

  Harness() {
    ZRMDispatch::sharedInst.init(2);
    // Relays nobody answers for (the discard port): the socket runs, its
    // registrations go nowhere.
    info->srv_udp_relay_list = {"127.0.0.1:9", "127.0.0.2:9", "127.0.0.3:9"};
    info->srv_udp_relay_cnt = 3;
    metrix = ZRMMetrix::create(info, static_cast<int64_t>(kUid));
    socket = ZRMUdpSocket::initWithRelayList(metrix, info, kUid, kSession, nullptr);
    socket->setDelegate(std::make_shared<DropDelegate>());
  }
  // The socket's threads must be gone before static objects they use are
  // destroyed at exit.
  ~Harness() {
    auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(socket->virtualSocket());
    socket->setDelegate(nullptr);
    socket->stopUdpSocket();
    waitStopped(vs ? vs->ioContext() : nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  if (size < 2) return 0;
  // First byte: who sent it (relay 0-2 through its own channel, or a
  // stranger) and whether the datagram keeps this session's id.
  const uint8_t how = data[0];
  auto msg = ZRMUdpMessage::umsgWithData(shared_const_buffer(std::vector<uint8_t>(data + 1, data + size)));
  if (!msg) return 0;
  if (how & 0x80) msg->session = kSession;
  std::shared_ptr<VirtualChannel> channel;
  const size_t k = how & 3;
  if (k < 3) {
    if (auto e = h.info->entry(k)) channel = e->channel();
  }
  h.socket->receivedUmsg(channel, msg);
  return 0;
}
