#pragma once
// Keeps the display awake and the machine fast while video runs.
//
//   SetKeepDisplayOn(true);               // org.freedesktop.ScreenSaver.Inhibit
//   SetHighPerformancePowerScheme(true);  // power-profiles-daemon "performance"
//   ...
//   SetHighPerformancePowerScheme(false); // the profile the user had, again
//   SetKeepDisplayOn(false);
//
// Without a bus or a service both answer false (logged); nothing else breaks.
#include <cstdint>
#include <memory>
#include <string>

#include "zrmsdwan/utils/hx_export.h"

// What the two requests need of D-Bus; replaceable for tests.
class PowerBus {
 public:
  virtual ~PowerBus() = default;
  // Session bus, org.freedesktop.ScreenSaver. The inhibit lasts until
  // unInhibit or until the bus object goes.
  virtual bool inhibit(const std::string& application, const std::string& reason, uint32_t& cookie) = 0;
  virtual bool unInhibit(uint32_t cookie) = 0;
  // System bus, power-profiles-daemon's ActiveProfile property.
  virtual bool getActiveProfile(std::string& profile) = 0;
  virtual bool setActiveProfile(const std::string& profile) = 0;
};

// True when the display is (or stays) kept on; a second call with the same
// value does nothing and answers true.
HX_EXPORT bool SetKeepDisplayOn(bool on);
// On: remembers the active profile and switches to "performance". Off: puts
// the remembered profile back (never another one).
HX_EXPORT bool SetHighPerformancePowerScheme(bool on);

namespace hxpower {
// The libdbus implementation on the session and system buses.
std::shared_ptr<PowerBus> makeDBusPowerBus();
// Test seam: the bus the requests use (null: the real one) and their state.
void setPowerBusForTest(std::shared_ptr<PowerBus> bus);
}  // namespace hxpower
