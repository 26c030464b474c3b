// Echoes the relay tester collects: any datagram, through a probed relay's
// channel or another. Only an echo of the right type, index and test id from
// the probed relay counts; nothing else may crash or be recorded.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/relay/ZRMUdpTester.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

constexpr uint16_t kTestId = 77;

struct Harness {
  std::shared_ptr<UdpTesterImpl> test;

  Harness() {
    // A still clock: the collecting window never closes during the run.
    ZRMClock::setTestMode(true);
    socket = std::make_shared<ClientVirtualUdpSocket>(std::make_shared<boost::asio::io_context>(), 1);
    test = std::make_shared<UdpTesterImpl>(std::vector<std::string>{"127.0.0.1:9", "127.0.0.2:9", "127.0.0.3:9"},
                                           kTestId, std::weak_ptr<ZRMUdpTester>(), socket);
    test->startTest();
  }
  // The socket's threads must be gone before static objects they use are
  // destroyed at exit.
  ~Harness() {
    test->testStop();
    for (int i = 0; i < 1000 && !socket->ioContext()->stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the threads leave run()
    ZRMClock::setTestMode(false);
  }
  std::shared_ptr<ClientVirtualUdpSocket> socket;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  if (size < 2) return 0;
  // First byte: the channel (relays 0-2 or none) and whether the echo keeps
  // this test's id and the probe type.
  const uint8_t how = data[0];
  auto msg = ZRMUdpMessage::umsgWithData(shared_const_buffer(std::vector<uint8_t>(data + 1, data + size)));
  if (!msg) return 0;
  if (how & 0x80) {
    msg->seq = kTestId;
    msg->type = 0;
  }
  h.test->receivedUmsg(h.test->relayChannel(how & 3), msg);
  if (h.test->finished()) std::abort();  // the window cannot close on a still clock
  return 0;
}
