// The machine facts the device manager shows and reports, as the library
// reads them from /proc and /sys: a fake tree for the CPU loads and the
// graphics cards, and this machine's own memory figures.
#include <gtest/gtest.h>

#include <array>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <thread>

#include "qorclass/utils/DeviceManager.h"
#include "support/clock_seam.h"
#include "support/fake_fs_root.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"

namespace devfacts {

// The process's stat line with the given user and system ticks (a name with
// a space and a parenthesis, as the kernel may show it).
void processTicks(const hxtest::FakeFsRoot& fs, uint64_t utime, uint64_t stime) {
  ASSERT_TRUE(fs.write("/proc/self/stat", "4242 (qor len) x) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(utime) + ' ' +
                                              std::to_string(stime) + " 0 0 20 0 1 0\n"));
}
void card(const hxtest::FakeFsRoot& fs, const std::string& name, const std::string& driver, const std::string& vendor,
          const std::string& device) {
  ASSERT_TRUE(fs.write("/sys/class/drm/" + name + "/device/uevent", "DRIVER=" + driver + "\n"));
  ASSERT_TRUE(fs.write("/sys/class/drm/" + name + "/device/vendor", vendor + "\n"));
  ASSERT_TRUE(fs.write("/sys/class/drm/" + name + "/device/device", device + "\n"));
}

TEST(DeviceFacts, CpuLoadsComeFromProcStatDeltasAsWholePercents) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  hxtest::FakeFsRoot fs;
  const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  // busy = user+nice+system+irq+softirq+steal, idle = idle+iowait.
  fs.write("/proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\n");
  processTicks(fs, 1000, 500);
  DeviceManager dm(nullptr);
  QSignalSpy app(&dm, &DeviceManager::currentAppCpuUsageChanged);
  QSignalSpy total(&dm, &DeviceManager::totalCpuUsageChanged);
  dm.checkCpuUsage();
  // The machine's first figure is the average since boot; the process has
  // no earlier sample yet.
  EXPECT_EQ(dm.totalCpuUsage(), 20.f);
  EXPECT_EQ(dm.currentAppCpuUsage(), 0.f);
  EXPECT_EQ(total.count(), 1);
  EXPECT_EQ(app.count(), 0);

  // A second later: 600 busy of 800 jiffies; the process used half of every
  // core (100 ticks a second) over 1001 ms, 49.95 %, shown as 50.
  fs.write("/proc/stat", "cpu  400 0 400 800 200 0 0 0 0 0\n");
  processTicks(fs, 1000 + 25 * cores, 500 + 25 * cores);
  clock.advance(1001);
  dm.checkCpuUsage();
  EXPECT_EQ(dm.totalCpuUsage(), 75.f);
  EXPECT_EQ(dm.currentAppCpuUsage(), 50.f);
  EXPECT_EQ(total.count(), 2);
  EXPECT_EQ(app.count(), 1);

  // Within the cache's age nothing is read again: no change, no signal.
  fs.write("/proc/stat", "cpu  900 0 900 800 200 0 0 0 0 0\n");
  clock.advance(300);
  dm.checkCpuUsage();
  EXPECT_EQ(dm.totalCpuUsage(), 75.f);
  EXPECT_EQ(total.count(), 2);

  // Unreadable files: the library answers -1, shown as -1 (not a crash).
  fs.write("/proc/stat", "garbage\n");
  fs.write("/proc/self/stat", "no parenthesis here\n");
  clock.advance(1500);
  dm.checkCpuUsage();
  EXPECT_EQ(dm.totalCpuUsage(), -1.f);
  EXPECT_EQ(dm.currentAppCpuUsage(), -1.f);
}

TEST(DeviceFacts, GraphicsTextNamesTheFirstRealCardOrUnknown) {
  struct Case {
    const char* what;
    std::vector<std::array<const char*, 4>> cards;  // entry, driver, vendor, device
    QString text;
  } cases[] = {
      {"no cards", {}, QString::fromUtf8("未知")},
      {"framebuffer only", {{"card0", "simpledrm", "", ""}}, "simpledrm"},
      {"framebuffer beside a card",
       {{"card0", "simpledrm", "", ""}, {"card1", "i915", "0x8086", "0x3e92"}, {"card1-HDMI-A-1", "x", "", ""}},
       "i915 (0x8086:0x3e92)"},
      {"two cards, lowest number first",
       {{"card10", "amdgpu", "0x1002", "0x73bf"}, {"card2", "nouveau", "0x10de", "0x1c82"}},
       "nouveau (0x10de:0x1c82)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hxtest::FakeFsRoot fs;
    fs.write("/proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\n");
    for (const auto& k : c.cards) card(fs, k[0], k[1], k[2], k[3]);
    DeviceManager dm(nullptr);
    EXPECT_EQ(dm.gpuInfoText(), c.text);
    const QJsonObject json = QJsonDocument::fromJson(dm.makeDeviceInfoJson().toUtf8()).object();
    EXPECT_EQ(json.value("gpu").toString(), c.text);
  }
}

// This machine's own /proc/meminfo: the texts carry what the file says.
TEST(DeviceFacts, MemoryTextsMatchThisMachinesProc) {
  auto readProc = [](const char* path) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.read(1 << 20) : QByteArray();
  };
  const QByteArray meminfo = readProc("/proc/meminfo");
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("MemTotal:\\s+(\\d+) kB")).match(QString::fromLatin1(meminfo));
  ASSERT_TRUE(m.hasMatch());
  const qulonglong totalBytes = m.captured(1).toULongLong() * 1024;

  DeviceManager dm(nullptr);
  const QRegularExpressionMatch text =
      QRegularExpression(QString::fromUtf8("^总容量为(\\d+\\.\\d\\d)GB\\(剩余(\\d+\\.\\d\\d)GB可用\\)$"))
          .match(dm.memoryInfoText());
  ASSERT_TRUE(text.hasMatch()) << dm.memoryInfoText().toStdString();
  EXPECT_EQ(text.captured(1), QString::number(totalBytes / (1024.0 * 1024 * 1024), 'f', 2));
  EXPECT_LE(text.captured(2).toDouble(), text.captured(1).toDouble());
  EXPECT_GT(text.captured(2).toDouble(), 0.0);

  const QJsonObject json = QJsonDocument::fromJson(dm.makeDeviceInfoJson().toUtf8()).object();
  EXPECT_EQ(json.value("memory").toString(), QString::number(totalBytes));
  EXPECT_EQ(json.value("cpu").toString(), dm.cpuInfoText());

  EXPECT_FALSE(dm.cpuInfoText().isEmpty());
}

}  // namespace devfacts
