#include "zrmkit/platform/linux/deviceutil/PowerRequests.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <mutex>

#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kCallTimeoutMs = 2000;

class DBusPowerBus : public PowerBus {
 public:
  ~DBusPowerBus() override {
    for (DBusConnection* c : {session_, system_}) {
      if (c) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
      }
    }
  }

  bool inhibit(const std::string& application, const std::string& reason, uint32_t& cookie) override {
    DBusConnection* c = connect(DBUS_BUS_SESSION, session_);
    if (!c) return false;
    DBusMessage* m = dbus_message_new_method_call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                  "org.freedesktop.ScreenSaver", "Inhibit");
    const char* app = application.c_str();
    const char* why = reason.c_str();
    dbus_message_append_args(m, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &why, DBUS_TYPE_INVALID);
    DBusMessage* reply = call(c, m);
    if (!reply) return false;
    DBusError err;
    dbus_error_init(&err);
    dbus_uint32_t value = 0;
    const bool ok = dbus_message_get_args(reply, &err, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
    if (!ok) {
      HXLOGW("ScreenSaver.Inhibit reply: %s", err.message ? err.message : "unexpected arguments");
      dbus_error_free(&err);
    }
    dbus_message_unref(reply);
    cookie = value;
    return ok;
  }

  bool unInhibit(uint32_t cookie) override {
    DBusConnection* c = connect(DBUS_BUS_SESSION, session_);
    if (!c) return false;
    DBusMessage* m = dbus_message_new_method_call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                  "org.freedesktop.ScreenSaver", "UnInhibit");
    dbus_uint32_t value = cookie;
    dbus_message_append_args(m, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
    DBusMessage* reply = call(c, m);
    if (!reply) return false;
    dbus_message_unref(reply);
    return true;
  }

  bool getActiveProfile(std::string& profile) override {
    DBusConnection* c = connect(DBUS_BUS_SYSTEM, system_);
    if (!c) return false;
    DBusMessage* m = dbus_message_new_method_call(kProfiles, kProfilesPath, "org.freedesktop.DBus.Properties", "Get");
    const char* iface = kProfiles;
    const char* prop = "ActiveProfile";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
    DBusMessage* reply = call(c, m);
    if (!reply) return false;
    bool ok = false;
    DBusMessageIter it, variant;
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&it, &variant);
      if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&variant, &s);
        profile = s ? s : "";
        ok = true;
      }
    }
    dbus_message_unref(reply);
    return ok;
  }

  bool setActiveProfile(const std::string& profile) override {
    DBusConnection* c = connect(DBUS_BUS_SYSTEM, system_);
    if (!c) return false;
    DBusMessage* m = dbus_message_new_method_call(kProfiles, kProfilesPath, "org.freedesktop.DBus.Properties", "Set");
    const char* iface = kProfiles;
    const char* prop = "ActiveProfile";
    const char* value = profile.c_str();
    DBusMessageIter it, variant;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &prop);
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container(&it, &variant);
    DBusMessage* reply = call(c, m);
    if (!reply) return false;
    dbus_message_unref(reply);
    return true;
  }

 private:
  static constexpr const char* kProfiles = "net.hadess.PowerProfiles";
  static constexpr const char* kProfilesPath = "/net/hadess/PowerProfiles";

  // A private connection per bus, kept while this object lives (an inhibit
  // ends with its connection).
  static DBusConnection* connect(DBusBusType type, DBusConnection*& slot) {
    if (slot && dbus_connection_get_is_connected(slot)) return slot;
    if (slot) {
      dbus_connection_unref(slot);
      slot = nullptr;
    }
    // Without an address libdbus would start a session bus itself (forking
    // this process to run dbus-launch), which can hang a threaded process
    // and leaves a daemon behind: no session bus then.
    if (type == DBUS_BUS_SESSION && !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      HXLOGW("no session D-Bus: DBUS_SESSION_BUS_ADDRESS is not set");
      return nullptr;
    }
    DBusError err;
    dbus_error_init(&err);
    slot = dbus_bus_get_private(type, &err);
    if (!slot) {
      HXLOGW("no %s D-Bus: %s", type == DBUS_BUS_SESSION ? "session" : "system",
             err.message ? err.message : "unknown error");
      dbus_error_free(&err);
      return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(slot, FALSE);
    return slot;
  }

  static DBusMessage* call(DBusConnection* c, DBusMessage* m) {
    if (!m) return nullptr;
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, kCallTimeoutMs, &err);
    if (!reply) {
      HXLOGW("D-Bus call %s.%s failed: %s", dbus_message_get_interface(m), dbus_message_get_member(m),
             err.message ? err.message : "no reply");
      dbus_error_free(&err);
    }
    dbus_message_unref(m);
    return reply;
  }

  DBusConnection* session_ = nullptr;
  DBusConnection* system_ = nullptr;
};

// The requests' process-wide state.
struct PowerState {
  std::mutex mu;
  std::shared_ptr<PowerBus> bus;  // made on first use
  bool displayKept = false;
  uint32_t cookie = 0;
  bool havePrevious = false;
  std::string previousProfile;
};

PowerState& state() {
  static PowerState* s = new PowerState();  // used by engines until exit
  return *s;
}

PowerBus& busOf(PowerState& s) {
  if (!s.bus) s.bus = hxpower::makeDBusPowerBus();
  return *s.bus;
}

}  // namespace

std::shared_ptr<PowerBus> hxpower::makeDBusPowerBus() { return std::make_shared<DBusPowerBus>(); }

void hxpower::setPowerBusForTest(std::shared_ptr<PowerBus> bus) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.bus = std::move(bus);
  s.displayKept = false;
  s.cookie = 0;
  s.havePrevious = false;
  s.previousProfile.clear();
}

bool SetKeepDisplayOn(bool on) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (on == s.displayKept) return true;
  if (on) {
    uint32_t cookie = 0;
    if (!busOf(s).inhibit("libhalvoran", "video call", cookie)) {
      HXLOGW("keep display on: inhibit request failed");
      return false;
    }
    s.cookie = cookie;
    s.displayKept = true;
    return true;
  }
  busOf(s).unInhibit(s.cookie);
  s.displayKept = false;
  return true;
}

bool SetHighPerformancePowerScheme(bool on) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::string active;
  if (!busOf(s).getActiveProfile(active)) {
    HXLOGW("power profile: cannot read the active profile");
    return false;
  }
  if (!on) {
    if (!s.havePrevious) return true;
    s.havePrevious = false;
    if (active == s.previousProfile) return true;
    return busOf(s).setActiveProfile(s.previousProfile);
  }
  if (!s.havePrevious) {
    s.previousProfile = active;
    s.havePrevious = true;
  }
  if (active == "performance") return true;
  if (!busOf(s).setActiveProfile("performance")) {
    HXLOGW("power profile: cannot switch to performance");
    return false;
  }
  return true;
}
