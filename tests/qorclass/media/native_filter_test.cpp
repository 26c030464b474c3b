// Resume after sleep: logind's PrepareForSleep(false) on a private system
// bus (a dbus-daemon of the test) reaches the media library's facade once.
#include "qorclass/QLNativeEventFilter.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

#include "HXKit.h"
#include "support/qt/qt_wait.h"

namespace {

class ResumeKit : public HXKit {
 public:
  ResumeKit() : HXKit(CallManagerFactory{}) {}
  void onResumeApplication() override { ++resumes; }
  std::atomic<int> resumes{0};
};

// A dbus-daemon that lets anyone own any name, playing the system bus.
class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    const QString conf = dir_.path() + "/bus.conf";
    QFile f(conf);
    f.open(QIODevice::WriteOnly);
    f.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
             "<listen>unix:dir=" + dir_.path().toUtf8() + "</listen><auth>EXTERNAL</auth>"
             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
    f.close();
    proc_.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + conf});
    if (proc_.waitForReadyRead(10000)) address_ = QString::fromUtf8(proc_.readLine()).trimmed();
  }
  ~PrivateSystemBus() {
    proc_.kill();
    proc_.waitForFinished(5000);
  }
  QString address() const { return address_; }

 private:
  QTemporaryDir dir_;
  QProcess proc_;
  QString address_;
};

TEST(NativeFilter, NoBusNoHook) {
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qorlen-no-bus");
  ResumeKit kit;
  QLNativeEventFilter filter([&kit] { kit.onResumeApplication(); });
  EXPECT_FALSE(filter.sleepHookInstalled());
  EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", nullptr, nullptr));
}

TEST(NativeFilter, WakeUpResumesTheLibraryOnce) {
  PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
  ResumeKit kit;
  QLNativeEventFilter filter([&kit] { kit.onResumeApplication(); });
  QLNativeEventFilter noKit(nullptr);
  ASSERT_TRUE(filter.sleepHookInstalled());
  // The test plays logind.
  QDBusConnection logind = QDBusConnection::connectToBus(bus.address(), "logind");
  ASSERT_TRUE(logind.isConnected());
  ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
  auto emitSleep = [&](bool sleeping) {
    QDBusMessage m = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                "PrepareForSleep");
    m << sleeping;
    ASSERT_TRUE(logind.send(m));
  };
  emitSleep(true);  // going to sleep: nothing
  emitSleep(false);
  ASSERT_TRUE(qortest::waitFor([&] { return kit.resumes.load() == 1; }));
  qortest::drainEvents(50);
  EXPECT_EQ(kit.resumes.load(), 1);
  QDBusConnection::disconnectFromBus("logind");
}

}  // namespace
