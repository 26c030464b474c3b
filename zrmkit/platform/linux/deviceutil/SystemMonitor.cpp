#include "zrmkit/platform/linux/deviceutil/SystemMonitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// SystemMonitor: observers
// ---------------------------------------------------------------------------

SystemMonitor::~SystemMonitor() = default;

void SystemMonitor::AddDevicesChangedObserver(const std::shared_ptr<DevicesChangedObserver>& observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> g(lock_);
  observers_.insert(observer);
}

void SystemMonitor::RemoveDevicesChangedObserver(const std::shared_ptr<DevicesChangedObserver>& observer) {
  std::lock_guard<std::mutex> g(lock_);
  observers_.erase(observer);
}

void SystemMonitor::ProcessDevicesChanged(DeviceType type) { NotifyDevicesChanged(type); }

void SystemMonitor::NotifyDevicesChanged(DeviceType type) {
  // A copy, so that an observer may add or remove observers from its call.
  std::vector<std::weak_ptr<DevicesChangedObserver>> current;
  {
    std::lock_guard<std::mutex> g(lock_);
    current.assign(observers_.begin(), observers_.end());
  }
  for (const auto& weak : current) {
    if (auto o = weak.lock()) o->OnDevicesChange(type);
  }
}

// ---------------------------------------------------------------------------
// Linux monitor: udev and XRandR on a thread of its own
// ---------------------------------------------------------------------------

namespace {

class SystemMonitorLinux : public SystemMonitor {
 public:
  SystemMonitorLinux() {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    openUdev();
    openDisplay();
    thread_ = std::thread([this] { run(); });
  }

  ~SystemMonitorLinux() override {
    if (stopFd_ >= 0) {
      const uint64_t one = 1;
      (void)!::write(stopFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    if (display_) XCloseDisplay(display_);
    if (stopFd_ >= 0) ::close(stopFd_);
  }

 private:
  void openUdev() {
    udev_ = udev_new();
    if (!udev_) {
      HXLOGE("udev_new failed: device changes will not be reported");
      return;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_enable_receiving(monitor_) < 0) {
      HXLOGE("udev monitor failed: device changes will not be reported");
      if (monitor_) udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
  }

  void openDisplay() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      HXLOGE("XOpenDisplay failed: display changes will not be reported");
      return;
    }
    if (!XRRQueryExtension(display_, &rrEventBase_, &rrErrorBase_)) {
      HXLOGE("XRandR is not available: display changes will not be reported");
      XCloseDisplay(display_);
      display_ = nullptr;
      return;
    }
    XRRSelectInput(display_, DefaultRootWindow(display_), RRScreenChangeNotifyMask);
    XFlush(display_);
  }

  void run() {
    ZRMUtils::nameThread("QorVSNSysMon");
    for (;;) {
      pollfd fds[3];
      int n = 0;
      fds[n++] = {stopFd_, POLLIN, 0};
      const int udevIndex = monitor_ ? n : -1;
      if (monitor_) fds[n++] = {udev_monitor_get_fd(monitor_), POLLIN, 0};
      const int xIndex = display_ ? n : -1;
      if (display_) fds[n++] = {ConnectionNumber(display_), POLLIN, 0};
      // Events already read into Xlib's queue do not wake poll.
      if (display_ && XPending(display_) > 0) {
        handleDisplay();
        continue;
      }
      if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
        if (errno == EINTR) continue;
        HXLOGE("system monitor poll failed: %s", std::strerror(errno));
        return;
      }
      if (fds[0].revents) return;
      if (udevIndex >= 0 && (fds[udevIndex].revents & POLLIN)) handleUdev();
      if (xIndex >= 0 && (fds[xIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (fds[xIndex].revents & (POLLHUP | POLLERR)) {
          HXLOGE("X display connection lost: display changes will not be reported");
          XCloseDisplay(display_);
          display_ = nullptr;
          continue;
        }
        handleDisplay();
      }
    }
  }

  void handleUdev() {
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (!dev) return;
    const char* action = udev_device_get_action(dev);
    const char* subsystem = udev_device_get_subsystem(dev);
    if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
      DeviceType type = kDeviceAll;
      if (subsystem && std::strcmp(subsystem, "sound") == 0) type = kDeviceAudio;
      if (subsystem && std::strcmp(subsystem, "video4linux") == 0) type = kDeviceVideo;
      const char* name = udev_device_get_devnode(dev);
      HXLOGI("event type: %s, device name: %s", action, name ? name : udev_device_get_syspath(dev));
      HXLOGI("event type: %s, device type: %d", action, static_cast<int>(type));
      ProcessDevicesChanged(type);
    }
    udev_device_unref(dev);
  }

  void handleDisplay() {
    while (display_ && XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      XRRUpdateConfiguration(&ev);
      if (ev.type != rrEventBase_ + RRScreenChangeNotify) continue;
      const auto* sc = reinterpret_cast<XRRScreenChangeNotifyEvent*>(&ev);
      HXLOGI("bpp: %d, width: %d, height: %d", DefaultDepth(display_, DefaultScreen(display_)), sc->width,
             sc->height);
      ProcessDevicesChanged(kDeviceDisplay);
    }
  }

  int stopFd_ = -1;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  Display* display_ = nullptr;  // monitor thread only, after construction
  int rrEventBase_ = 0;
  int rrErrorBase_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SystemMonitor> SystemMonitor::Create() { return std::make_unique<SystemMonitorLinux>(); }
