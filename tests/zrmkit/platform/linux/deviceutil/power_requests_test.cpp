#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmkit/platform/linux/deviceutil/PowerRequests.h"

extern char** environ;

namespace {

// Records the bus calls; each answer can be made to fail.
class FakeBus : public PowerBus {
 public:
  bool inhibit(const std::string&, const std::string&, uint32_t& cookie) override {
    calls.push_back("inhibit");
    cookie = 41;
    return inhibitOk;
  }
  bool unInhibit(uint32_t cookie) override {
    calls.push_back("uninhibit " + std::to_string(cookie));
    return true;
  }
  bool getActiveProfile(std::string& p) override {
    calls.push_back("get");
    p = profile;
    return readOk;
  }
  bool setActiveProfile(const std::string& p) override {
    calls.push_back("set " + p);
    profile = p;
    return true;
  }
  std::vector<std::string> calls;
  bool inhibitOk = true;
  bool readOk = true;
  std::string profile = "balanced";
};

class PowerRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { hxpower::setPowerBusForTest(bus); }
  void TearDown() override { hxpower::setPowerBusForTest(nullptr); }
  std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
};

TEST_F(PowerRequestsTest, KeepDisplayOnAsksOnceAndReleasesItsCookie) {
  EXPECT_TRUE(SetKeepDisplayOn(false)) << "nothing to release";
  EXPECT_TRUE(bus->calls.empty());
  EXPECT_TRUE(SetKeepDisplayOn(true));
  EXPECT_TRUE(SetKeepDisplayOn(true));
  EXPECT_TRUE(SetKeepDisplayOn(false));
  EXPECT_EQ(bus->calls, (std::vector<std::string>{"inhibit", "uninhibit 41"}));

  bus->calls.clear();
  bus->inhibitOk = false;
  EXPECT_FALSE(SetKeepDisplayOn(true));
  bus->inhibitOk = true;
  EXPECT_TRUE(SetKeepDisplayOn(true)) << "a failed request is tried again";
  EXPECT_EQ(bus->calls, (std::vector<std::string>{"inhibit", "inhibit"}));
}

TEST_F(PowerRequestsTest, PerformanceProfileRestoresWhatTheUserHad) {
  bus->profile = "power-saver";
  EXPECT_TRUE(SetHighPerformancePowerScheme(true));
  EXPECT_EQ(bus->profile, "performance");
  EXPECT_TRUE(SetHighPerformancePowerScheme(true));
  EXPECT_TRUE(SetHighPerformancePowerScheme(false));
  EXPECT_EQ(bus->profile, "power-saver") << "the user's profile, not a fixed one";
  EXPECT_EQ(bus->calls,
            (std::vector<std::string>{"get", "set performance", "get", "get", "set power-saver"}));

  // Stopping without a start changes nothing.
  bus->calls.clear();
  EXPECT_TRUE(SetHighPerformancePowerScheme(false));
  EXPECT_EQ(bus->calls, std::vector<std::string>{"get"});

  bus->readOk = false;
  hxtest::LogCapture logs;
  EXPECT_FALSE(SetHighPerformancePowerScheme(true));
  EXPECT_TRUE(logs.contains("power profile: cannot read the active profile"));
}

constexpr const char* kServiceBusVar = "HX_TEST_SCREENSAVER_BUS";
constexpr const char* kServiceFdVar = "HX_TEST_SCREENSAVER_FD";

// The screen saver service of PrivateBus: owns org.freedesktop.ScreenSaver on
// the bus at `address` and reports each call as one byte on `fd`.
void serveScreenSaver(const char* address, int fd) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address, &err);
  if (!c || !dbus_bus_register(c, &err) ||
      dbus_bus_request_name(c, "org.freedesktop.ScreenSaver", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
          DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    return;
  }
  (void)!write(fd, "R", 1);
  while (dbus_connection_read_write(c, -1)) {
    while (DBusMessage* m = dbus_connection_pop_message(c)) {
      DBusMessage* reply = nullptr;
      if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "Inhibit")) {
        dbus_uint32_t cookie = 7;
        reply = dbus_message_new_method_return(m);
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
        (void)!write(fd, "I", 1);
      } else if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "UnInhibit")) {
        reply = dbus_message_new_method_return(m);
        (void)!write(fd, "U", 1);
      }
      if (reply) {
        dbus_connection_send(c, reply, nullptr);
        dbus_connection_flush(c);
        dbus_message_unref(reply);
      }
      dbus_message_unref(m);
    }
  }
}

// Started with the two variables set, this program is that service: it
// serves before main and never returns.
const bool kScreenSaverServiceRan = [] {
  const char* address = std::getenv(kServiceBusVar);
  const char* fd = std::getenv(kServiceFdVar);
  if (!address || !fd) return false;
  serveScreenSaver(address, std::atoi(fd));
  _exit(0);
}();

// A private session bus with a screen saver service answering Inhibit. The
// service runs in a child process of its own (libdbus client and service in
// one process would share the library's internal locks), and reports every
// call as one byte on a pipe: 'R' ready, 'I' Inhibit, 'U' UnInhibit.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char a0[] = "dbus-daemon", a1[] = "--session", a2[] = "--nofork", a3[] = "--print-address=1";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    if (posix_spawnp(&daemon_, "dbus-daemon", &fa, nullptr, argv, environ) != 0) daemon_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    char buf[512];
    const ssize_t n = daemon_ > 0 ? read(out[0], buf, sizeof buf - 1) : -1;
    close(out[0]);
    if (n <= 0) return;
    address_.assign(buf, static_cast<size_t>(n));
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\0')) address_.pop_back();

    // The service is this program started again (see kScreenSaverServiceRan):
    // a fresh process, not a fork of this one, whose threads may hold locks
    // that a forked child running libdbus would wait on for ever.
    char self[4096];
    const ssize_t selfLen = readlink("/proc/self/exe", self, sizeof self - 1);
    int report[2];
    if (selfLen <= 0 || pipe2(report, O_CLOEXEC) != 0) return;
    hxtest::ChildSpec spec;
    spec.argv = {std::string(self, static_cast<size_t>(selfLen))};
    spec.env[kServiceBusVar] = address_;
    spec.env[kServiceFdVar] = std::to_string(report[1]);
    spec.keepFd = report[1];
    spec.deathSignal = SIGTERM;
    service_ = hxtest::spawnChild(spec);
    close(report[1]);
    report_ = report[0];
    ready_ = service_ > 0 && next() == 'R';
  }
  ~PrivateBus() {
    for (pid_t* p : {&service_, &daemon_}) hxtest::stopChild(*p);
    if (report_ >= 0) close(report_);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // The next call the service saw; 0 when it ended.
  char next() {
    char c = 0;
    return read(report_, &c, 1) == 1 ? c : 0;
  }

 private:
  pid_t daemon_ = -1;
  pid_t service_ = -1;
  int report_ = -1;
  std::string address_;
  bool ready_ = false;
};

TEST(PowerRequestsOnDBus, InhibitOnAPrivateSessionBusAndNoBus) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    hxpower::setPowerBusForTest(hxpower::makeDBusPowerBus());
    EXPECT_TRUE(SetKeepDisplayOn(true));
    EXPECT_TRUE(SetKeepDisplayOn(true));
    EXPECT_TRUE(SetKeepDisplayOn(false));
    // Both calls were answered, so the service has reported them in order;
    // a second Inhibit would come before the UnInhibit.
    EXPECT_EQ(bus.next(), 'I');
    EXPECT_EQ(bus.next(), 'U');
    hxpower::setPowerBusForTest(nullptr);
  }
  {
    hxtest::LogCapture logs;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvoran-test-bus", 1);
    hxpower::setPowerBusForTest(hxpower::makeDBusPowerBus());
    EXPECT_FALSE(SetKeepDisplayOn(true));
    EXPECT_TRUE(logs.contains("no session D-Bus"));
    hxpower::setPowerBusForTest(nullptr);
  }
  {
    // No address: no bus is started for us (on an X display libdbus would
    // fork this threaded process to run dbus-launch).
    hxtest::LogCapture logs;
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DISPLAY", ":9999", 1);
    hxpower::setPowerBusForTest(hxpower::makeDBusPowerBus());
    EXPECT_FALSE(SetKeepDisplayOn(true));
    EXPECT_TRUE(logs.contains("DBUS_SESSION_BUS_ADDRESS is not set"));
    hxpower::setPowerBusForTest(nullptr);
    if (display) {
      setenv("DISPLAY", savedDisplay.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  if (old) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
