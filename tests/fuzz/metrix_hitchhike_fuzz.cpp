// The two walks of the metrics engine over bytes from peers: metrics records
// behind audio frames (first byte even) and the extra block of a received
// datagram (first byte odd). Bad input is logged and dropped, never fatal.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<ZRMMetrix> engine = [] {
    ZRMDispatch::sharedInst.init(2);
    auto info = std::make_shared<UdpRelayInfo>();
    info->srv_udp_relay_cnt = 3;
    return ZRMMetrix::create(info, 1001);
  }();
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    engine->putHitchhikeData(data + 1, size - 1, 2000 + data[0] % 4);
  } else {
    ZRMMetrix::ReceivedUmsg m;
    m.type = 20;
    m.tid = data[0];
    m.from = 2002;
    m.extra = shared_const_buffer(data + 1, size - 1);
    engine->processReceived(m);
  }
  if (data[0] == 0xFF) {
    // Now and then read everything back the way the session would.
    engine->suggestedRelayPriority();
    (void)engine->getHitchhikeDataOfLength(300);
  }
  return 0;
}
