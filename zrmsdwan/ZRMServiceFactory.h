#pragma once
// The seam through which a transport entry gets its service objects at
// registration. The default factory builds the ordinary objects; the screen
// share participant's factory swaps in its own login manager.
//
// Every call returns a new object that the factory does not keep.
#include <memory>

#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMSdwan;
class ZRMUdpTester;
class ZRMHttpApi;
class ZRMLoginManager;
class ZRMSignalManager;
class ZRMUIApplication;

class HX_EXPORT sdwan_service_factory : public std::enable_shared_from_this<sdwan_service_factory> {
 public:
  virtual std::shared_ptr<ZRMUdpTester> createUdpTester() = 0;
  virtual std::shared_ptr<ZRMHttpApi> createHttpApi(const ZRMRegisterOption& options) = 0;
  virtual std::shared_ptr<ZRMLoginManager> createLoginManager(ZRMSdwan& sdwan) = 0;
  virtual std::shared_ptr<ZRMSignalManager> createSignalManager(ZRMSdwan& sdwan) = 0;
  virtual std::shared_ptr<ZRMNetworkState> createNetworkState(ZRMSdwan& sdwan) = 0;
  virtual std::shared_ptr<ZRMUIApplication> createUIApplication(ZRMSdwan& sdwan) = 0;
  virtual ~sdwan_service_factory() = default;
};

class HX_EXPORT def_service_factory : public sdwan_service_factory {
 public:
  std::shared_ptr<ZRMUdpTester> createUdpTester() override;
  // options must be the transport's own record: the API object keeps a
  // pointer to it and reads it at every call.
  std::shared_ptr<ZRMHttpApi> createHttpApi(const ZRMRegisterOption& options) override;
  // Reads the transport's option, httpApi, networkState and dataDir.
  std::shared_ptr<ZRMLoginManager> createLoginManager(ZRMSdwan& sdwan) override;
  std::shared_ptr<ZRMSignalManager> createSignalManager(ZRMSdwan& sdwan) override;
  std::shared_ptr<ZRMNetworkState> createNetworkState(ZRMSdwan& sdwan) override;
  std::shared_ptr<ZRMUIApplication> createUIApplication(ZRMSdwan& sdwan) override;
};

// The screen-share participant's factory: a ScreenRecorderLoginManager,
// otherwise the default objects.
class HX_EXPORT screen_sdwan_service_factory : public def_service_factory {
 public:
  std::shared_ptr<ZRMLoginManager> createLoginManager(ZRMSdwan& sdwan) override;
};
