#include "zrmsdwan/ZRMServiceFactory.h"

#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/http/ZRMHttpApi.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/relay/ZRMUdpTester.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"

namespace {

// The login manager's network-change signal, fed by the transport's network
// state for as long as the login manager holds it.
std::shared_ptr<ZRMNetworkChangeSignal> networkChangeSignalOf(ZRMSdwan& sdwan) {
  auto signal = std::make_shared<ZRMNetworkChangeSignal>();
  if (sdwan.networkState) {
    std::weak_ptr<ZRMNetworkChangeSignal> weak = signal;
    sdwan.networkState->connectChanged([weak] {
      if (auto s = weak.lock()) (*s)();
    });
  }
  return signal;
}

}  // namespace

std::shared_ptr<ZRMUdpTester> def_service_factory::createUdpTester() { return ZRMUdpTester::create(); }

std::shared_ptr<ZRMHttpApi> def_service_factory::createHttpApi(const ZRMRegisterOption& options) {
  return std::make_shared<ZRMHttpApi>(&options);
}

std::shared_ptr<ZRMLoginManager> def_service_factory::createLoginManager(ZRMSdwan& sdwan) {
  return std::make_shared<ZRMLoginManagerImpl>(&sdwan.option, sdwan.httpApi, networkChangeSignalOf(sdwan),
                                               &sdwan.dataDir);
}

std::shared_ptr<ZRMSignalManager> def_service_factory::createSignalManager(ZRMSdwan&) {
  return std::make_shared<ZRMSignalManagerImpl>();
}

std::shared_ptr<ZRMNetworkState> def_service_factory::createNetworkState(ZRMSdwan&) {
  return std::make_shared<ZRMNetworkState>();
}

std::shared_ptr<ZRMUIApplication> def_service_factory::createUIApplication(ZRMSdwan&) {
  return std::make_shared<ZRMUIApplication>();
}

std::shared_ptr<ZRMLoginManager> screen_sdwan_service_factory::createLoginManager(ZRMSdwan& sdwan) {
  return std::make_shared<ScreenRecorderLoginManager>(&sdwan.option, sdwan.httpApi, networkChangeSignalOf(sdwan),
                                                      &sdwan.dataDir);
}
