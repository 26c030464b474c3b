#pragma once
// A call manager for the call fuzz targets: registered on a signal channel
// that sends nothing, so received signals are handled as in a call and
// every answer is dropped.
#include <memory>
#include <string>
#include <vector>

#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"

namespace fuzzcall {

class NullSignalManager : public ZRMSignalManager {
 public:
  bool isReady() override { return true; }
  void init(const std::vector<std::string>&, const ZRMAccount&, std::shared_ptr<ZRMNetworkState>,
            std::function<void()>) override {}
  bool registerSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol>, int) override { return true; }
  bool sendSignal(ZRMSignalPacket&) override { return true; }
  bool sendCustomSignal(ZRMSignalPacket&, int64_t) override { return true; }
  void registerUdpSignalChannel() override {}
  void start() override {}
  void resetSignalChannel() override {}
  void printStatistics() override {}
  void onLogout() override {}
  void setLossRateUp(int) override {}
  bool unregisterSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol>, int) override { return true; }
};

// The process's one manager (the dispatch runs one thread).
inline std::shared_ptr<ZRMCallManager> makeCallManager() {
  ZRMDispatch::sharedInst.init(1);
  auto sdwan = ZRMSdwan::createWithServiceFactory(nullptr, ZRMRegisterOption::fromAppId(""), "");
  sdwan->signalManager = std::make_shared<NullSignalManager>();
  auto m = ZRMCallManager::createWithSdwan(sdwan, nullptr, nullptr, nullptr);
  m->registerSignalHandler();
  return m;
}

}  // namespace fuzzcall
