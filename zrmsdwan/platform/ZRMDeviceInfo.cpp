#include "zrmsdwan/platform/ZRMDeviceInfo.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cpuid.h>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "hx_build_info.h"
#include "hx_http_config.h"
#include "zrmsdwan/http/ZRMHttpClient.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

ZRMDeviceInfo ZRMDeviceInfo::sharedInst;

namespace {

std::mutex g_fsRootMutex;
std::string g_fsRoot;  // "" = real /proc and /sys

std::string fsPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_fsRootMutex);
  return g_fsRoot + path;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// ---------------------------------------------------------------- CPU load --

// Busy and total jiffies of the "cpu" line of /proc/stat.
bool readMachineTimes(uint64_t& busy, uint64_t& total) {
  std::string text;
  if (!readFile(fsPath("/proc/stat"), text)) return false;
  std::istringstream in(text);
  std::string label;
  in >> label;
  if (label != "cpu") return false;
  uint64_t v[10] = {};
  int n = 0;
  while (n < 10 && in >> v[n]) ++n;
  if (n < 4) return false;
  // user nice system idle iowait irq softirq steal (guest times are already
  // inside user and nice).
  uint64_t idle = v[3] + (n > 4 ? v[4] : 0);
  uint64_t all = 0;
  for (int i = 0; i < std::min(n, 8); ++i) all += v[i];
  busy = all - idle;
  total = all;
  return true;
}

// utime + stime of this process in clock ticks.
bool readProcessTicks(uint64_t& ticks) {
  std::string text;
  if (!readFile(fsPath("/proc/self/stat"), text)) return false;
  // The command name may hold spaces and parentheses: fields start after the
  // last ')'.
  size_t p = text.rfind(')');
  if (p == std::string::npos) return false;
  std::istringstream in(text.substr(p + 1));
  std::string field;
  uint64_t utime = 0, stime = 0;
  // Field 3 (state) is the first one after ')'; utime and stime are 14 and 15.
  for (int i = 3; i <= 15; ++i) {
    if (!(in >> field)) return false;
    if (i == 14 || i == 15) {
      char* end = nullptr;
      unsigned long long v = std::strtoull(field.c_str(), &end, 10);
      if (end == field.c_str() || *end) return false;
      (i == 14 ? utime : stime) = v;
    }
  }
  ticks = utime + stime;
  return true;
}

struct CpuSamples {
  std::mutex mutex;  // guards the samples below and the baselines
  std::atomic<float> processLoad{0.f};
  std::atomic<int64_t> processAt{0};
  std::atomic<bool> processSampled{false};
  std::atomic<float> machineLoad{0.f};
  std::atomic<int64_t> machineAt{0};
  std::atomic<bool> machineSampled{false};

  // process baseline
  bool havePrev = false;
  int64_t prevSteadyMs = 0;
  uint64_t prevTicks = 0;
  // machine baseline
  bool haveMachinePrev = false;
  uint64_t prevBusy = 0, prevTotal = 0;
  std::atomic<uint64_t> machineSamples{0};
};
CpuSamples g_cpu;

// A reading is fresh while it is at most maxAgeMs old; a clock that went
// backwards also counts as fresh.
bool fresh(int64_t takenAt, int64_t now, int64_t maxAgeMs) { return now - takenAt <= maxAgeMs; }

std::once_flag g_gpuOnce;
std::mutex g_gpuMutex;
std::vector<std::string> g_gpuCache;

std::mutex g_ipEchoMutex;
std::string g_ipEchoHost = HX_IP_ECHO_HOST;
int g_ipEchoPort = HX_IP_ECHO_PORT;

bool isIpv4Literal(const std::string& s) {
  in_addr a{};
  return !s.empty() && s.size() <= 15 && inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::string osReleaseValue(const std::string& key) {
  std::string text;
  if (!readFile(fsPath("/etc/os-release"), text) && !readFile(fsPath("/usr/lib/os-release"), text)) return {};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string v = trim(line.substr(key.size() + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

}  // namespace

// ------------------------------------------------------------ ZRMDeviceInfo --

std::string ZRMDeviceInfo::platform() {
  static const std::string text = "Linux";
  return text;
}

std::string ZRMDeviceInfo::deviceName() {
  static const std::string text = "Linux";
  return text;
}

int ZRMDeviceInfo::cpu_core_number() {
  static std::atomic<int> cached{0};
  int n = cached.load(std::memory_order_relaxed);
  if (n == 0) {
    n = static_cast<int>(std::thread::hardware_concurrency());
    if (n > 0) cached.store(n, std::memory_order_relaxed);
  }
  return n;
}

float ZRMDeviceInfo::cpu_usage() {
  // Caller holds g_cpu.mutex.
  uint64_t ticks = 0;
  if (!readProcessTicks(ticks)) return -1.f;
  const int64_t now = ZRMClock::steadyMs();
  float load = 0.f;
  if (g_cpu.havePrev && now > g_cpu.prevSteadyMs && ticks >= g_cpu.prevTicks) {
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100);
    const double cpuMs = static_cast<double>(ticks - g_cpu.prevTicks) * 1000.0 / hz;
    const double wallMs = static_cast<double>(now - g_cpu.prevSteadyMs);
    const int cores = std::max(1, cpu_core_number());
    load = static_cast<float>(cpuMs / wallMs / cores * 100.0);
    load = std::min(100.f, std::max(0.f, load));
  }
  g_cpu.havePrev = true;
  g_cpu.prevSteadyMs = now;
  g_cpu.prevTicks = ticks;
  return load;
}

float ZRMDeviceInfo::total_cpu_usage() {
  // Caller holds g_cpu.mutex. The first sample has no baseline and reports
  // the average since boot.
  uint64_t busy = 0, total = 0;
  g_cpu.machineSamples.fetch_add(1, std::memory_order_relaxed);
  if (!readMachineTimes(busy, total)) return -1.f;
  uint64_t dBusy = busy, dTotal = total;
  if (g_cpu.haveMachinePrev && total >= g_cpu.prevTotal && busy >= g_cpu.prevBusy) {
    dBusy = busy - g_cpu.prevBusy;
    dTotal = total - g_cpu.prevTotal;
  }
  g_cpu.haveMachinePrev = true;
  g_cpu.prevBusy = busy;
  g_cpu.prevTotal = total;
  if (dTotal == 0) return g_cpu.machineLoad.load();
  float load = static_cast<float>(static_cast<double>(dBusy) * 100.0 / static_cast<double>(dTotal));
  return std::min(100.f, std::max(0.f, load));
}

float ZRMDeviceInfo::cached_cpu_usage() {
  int64_t now = ZRMClock::nowMs();
  if (g_cpu.processSampled && fresh(g_cpu.processAt.load(), now, 500)) return g_cpu.processLoad.load();
  std::lock_guard<std::mutex> lock(g_cpu.mutex);
  now = ZRMClock::nowMs();
  if (g_cpu.processSampled && fresh(g_cpu.processAt.load(), now, 500)) return g_cpu.processLoad.load();
  g_cpu.processLoad.store(cpu_usage());
  g_cpu.processAt.store(now);
  g_cpu.processSampled = true;
  return g_cpu.processLoad.load();
}

float ZRMDeviceInfo::cached_total_cpu_usage() {
  int64_t now = ZRMClock::nowMs();
  if (g_cpu.machineSampled && fresh(g_cpu.machineAt.load(), now, 1000)) return g_cpu.machineLoad.load();
  std::lock_guard<std::mutex> lock(g_cpu.mutex);
  now = ZRMClock::nowMs();
  if (g_cpu.machineSampled && fresh(g_cpu.machineAt.load(), now, 1000)) return g_cpu.machineLoad.load();
  g_cpu.machineLoad.store(total_cpu_usage());
  g_cpu.machineAt.store(now);
  g_cpu.machineSampled = true;
  return g_cpu.machineLoad.load();
}

uint64_t ZRMDeviceInfo::totalCpuSampleCount() { return g_cpu.machineSamples.load(); }

float ZRMDeviceInfo::mem_usage() {
  std::string text;
  if (!readFile(fsPath("/proc/self/status"), text)) return -1.f;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") != 0) continue;
    std::istringstream v(line.substr(6));
    unsigned long long kb = 0;
    if (v >> kb) return static_cast<float>(kb) * 1024.f;
    return -1.f;
  }
  return -1.f;
}

void ZRMDeviceInfo::get_memory_info(uint64_t& available, uint64_t& total) {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return;
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  uint64_t avail = static_cast<uint64_t>(si.freeram + si.bufferram) * unit;
  // MemAvailable also counts reclaimable cache; prefer it when present.
  std::string text;
  if (readFile(fsPath("/proc/meminfo"), text)) {
    size_t p = text.find("MemAvailable:");
    if (p != std::string::npos) {
      unsigned long long kb = 0;
      if (std::sscanf(text.c_str() + p + 13, "%llu", &kb) == 1) avail = static_cast<uint64_t>(kb) * 1024;
    }
  }
  available = avail;
  total = static_cast<uint64_t>(si.totalram) * unit;
}

bool ZRMDeviceInfo::is_gpu(const std::string& driver) {
  // Firmware framebuffers and the virtual KMS driver are not graphics
  // processors.
  static const char* const kNotGpu[] = {"simpledrm", "simple-framebuffer", "efifb", "vesafb", "vkms"};
  for (const char* n : kNotGpu)
    if (driver == n) return false;
  return true;
}

void ZRMDeviceInfo::get_gpu_info(std::vector<std::string>& gpus) {
  {
    std::lock_guard<std::mutex> lock(g_gpuMutex);
    if (!g_gpuCache.empty()) {
      gpus = g_gpuCache;
      return;
    }
  }
  gpus.clear();
  struct Entry {
    std::string text;
    bool real;
  };
  std::vector<Entry> found;
  const std::string drm = fsPath("/sys/class/drm");
  if (DIR* d = opendir(drm.c_str())) {
    std::vector<std::string> cards;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // cardN only; cardN-<connector> entries are outputs of the same card.
      if (n.size() > 4 && n.compare(0, 4, "card") == 0 &&
          std::all_of(n.begin() + 4, n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        cards.push_back(n);
    }
    closedir(d);
    std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
      return std::atoi(a.c_str() + 4) < std::atoi(b.c_str() + 4);
    });
    for (const auto& c : cards) {
      const std::string dev = drm + "/" + c + "/device/";
      std::string uevent, vendor, device;
      readFile(dev + "uevent", uevent);
      readFile(dev + "vendor", vendor);
      readFile(dev + "device", device);
      std::string driver;
      std::istringstream in(uevent);
      std::string line;
      while (std::getline(in, line))
        if (line.compare(0, 7, "DRIVER=") == 0) driver = trim(line.substr(7));
      if (driver.empty()) driver = "unknown";
      std::string text = driver;
      vendor = trim(vendor);
      device = trim(device);
      if (!vendor.empty() || !device.empty()) text += " (" + vendor + ":" + device + ")";
      found.push_back({text, is_gpu(driver)});
    }
  }
  const bool anyReal = std::any_of(found.begin(), found.end(), [](const Entry& e) { return e.real; });
  for (const auto& e : found)
    if (!(anyReal && found.size() > 1) || e.real) gpus.push_back(e.text);
  if (!gpus.empty()) {
    std::lock_guard<std::mutex> lock(g_gpuMutex);
    g_gpuCache = gpus;
  }
}

namespace {
// The texts below are cached for the process's life and never destroyed:
// pool threads still ending while the process exits may read them after the
// static destructors have run.
std::string& immortalString() { return *new std::string(); }
}  // namespace

std::string ZRMDeviceInfo::get_os_version() {
  static std::once_flag once;
  static std::string& cached = immortalString();
  std::call_once(once, [] {
    utsname u{};
    if (uname(&u) == 0) cached = u.release;
  });
  return cached;
}

std::string ZRMDeviceInfo::get_os_name() {
  static std::once_flag once;
  static std::string& cached = immortalString();
  std::call_once(once, [] {
    cached = osReleaseValue("PRETTY_NAME");
    if (cached.empty()) cached = osReleaseValue("NAME");
    if (cached.empty()) {
      utsname u{};
      if (uname(&u) == 0) cached = u.sysname;
    }
  });
  return cached;
}

int ZRMDeviceInfo::get_os_bit() {
  // The machine's word size, not the process's: a 32-bit build on a 64-bit
  // kernel still reports 64.
  utsname u{};
  if (uname(&u) == 0) {
    const std::string m = u.machine;
    if (m.find("64") != std::string::npos || m == "s390x") return 64;
    return 32;
  }
  return static_cast<int>(sizeof(void*) * 8);
}

std::string ZRMDeviceInfo::get_cpu_info() {
  static std::once_flag once;
  static std::string& cached = immortalString();
  std::call_once(once, [] {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d)) return;
    const unsigned highest = a;
    char brand[49] = {};
    for (unsigned leaf = 0x80000002u, i = 0; leaf <= 0x80000004u && leaf <= highest; ++leaf, ++i) {
      __get_cpuid(leaf, &a, &b, &c, &d);
      std::memcpy(brand + i * 16, &a, 4);
      std::memcpy(brand + i * 16 + 4, &b, 4);
      std::memcpy(brand + i * 16 + 8, &c, 4);
      std::memcpy(brand + i * 16 + 12, &d, 4);
    }
    cached = trim(std::string(brand, strnlen(brand, 48)));
#else
    std::string text;
    if (readFile("/proc/cpuinfo", text)) {
      std::istringstream in(text);
      std::string line;
      while (std::getline(in, line)) {
        if (line.compare(0, 10, "model name") == 0 || line.compare(0, 9, "Processor") == 0) {
          size_t p = line.find(':');
          if (p != std::string::npos) cached = trim(line.substr(p + 1));
          break;
        }
      }
    }
#endif
  });
  return cached;
}

std::string ZRMDeviceInfo::get_app_version() {
  static const std::string text = HX_APP_VERSION;
  return text;
}

std::string ZRMDeviceInfo::get_sdk_version() {
  static const std::string text = HX_SDK_VERSION;
  return text;
}

std::string ZRMDeviceInfo::get_screen_resolution() {
  // libX11 is loaded on demand so that the library also runs on machines
  // without it; no X server (or no libX11) gives "0*0".
  struct X11 {
    void* lib = nullptr;
    void* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    int (*defaultScreen)(void*) = nullptr;
    int (*displayWidth)(void*, int) = nullptr;
    int (*displayHeight)(void*, int) = nullptr;
  };
  static X11 x;
  static std::once_flag once;
  std::call_once(once, [] {
    x.lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x.lib) return;
    x.openDisplay = reinterpret_cast<void* (*)(const char*)>(dlsym(x.lib, "XOpenDisplay"));
    x.closeDisplay = reinterpret_cast<int (*)(void*)>(dlsym(x.lib, "XCloseDisplay"));
    x.defaultScreen = reinterpret_cast<int (*)(void*)>(dlsym(x.lib, "XDefaultScreen"));
    x.displayWidth = reinterpret_cast<int (*)(void*, int)>(dlsym(x.lib, "XDisplayWidth"));
    x.displayHeight = reinterpret_cast<int (*)(void*, int)>(dlsym(x.lib, "XDisplayHeight"));
  });
  if (!x.openDisplay || !x.closeDisplay || !x.defaultScreen || !x.displayWidth || !x.displayHeight) return "0*0";
  void* dpy = x.openDisplay(nullptr);
  if (!dpy) return "0*0";
  const int scr = x.defaultScreen(dpy);
  const int w = x.displayWidth(dpy, scr);
  const int h = x.displayHeight(dpy, scr);
  x.closeDisplay(dpy);
  return std::to_string(w) + "*" + std::to_string(h);
}

void ZRMDeviceInfo::setIpEchoServer(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(g_ipEchoMutex);
  g_ipEchoHost = host;
  g_ipEchoPort = port;
}

std::string ZRMDeviceInfo::get_ip_info() {
  std::string host;
  int port;
  {
    std::lock_guard<std::mutex> lock(g_ipEchoMutex);
    host = g_ipEchoHost;
    port = g_ipEchoPort;
  }
  if (host.empty()) return {};
  std::string text;
  try {
    text = ZRMHttpClient::shared()->get(host, port, "/ip", {}, 500, 2000);
  } catch (const HttpException&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
  if (text.size() > 4096) text.resize(4096);
  text = trim(text.substr(0, text.find('\n')));
  // Only a plain IPv4 literal is accepted as an answer.
  return isIpv4Literal(text) ? text : std::string();
}

void ZRMDeviceInfo::setFsRootForTest(const std::string& root) {
  {
    std::lock_guard<std::mutex> lock(g_fsRootMutex);
    g_fsRoot = root;
  }
  std::lock_guard<std::mutex> lock(g_cpu.mutex);
  g_cpu.processSampled = g_cpu.machineSampled = false;
  g_cpu.havePrev = g_cpu.haveMachinePrev = false;
  std::lock_guard<std::mutex> g(g_gpuMutex);
  g_gpuCache.clear();
}

// ------------------------------------------------------------- adapters ----

std::unordered_map<std::string, std::string> QorVision::pickAdapterAddresses(const std::vector<NetAdapter>& adapters) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& a : adapters) {
    auto first = std::find_if(a.addresses.begin(), a.addresses.end(), [](const std::string& s) { return !s.empty(); });
    if (first == a.addresses.end()) continue;
    if (first->compare(0, 9, "127.0.0.1") == 0 || first->compare(0, 8, "169.254.") == 0) continue;
    out[a.name] = *first;
  }
  return out;
}

std::unordered_map<std::string, std::string> QorVision::getIpOfAllNetworkInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    HXLOG_AS(2, "QorVision::getIpOfAllNetworkInterface", "Call to getifaddrs failed with error: %d\n", errno);
    return {};
  }
  // One record per interface, addresses in the order the system lists them.
  std::vector<NetAdapter> adapters;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !p->ifa_name) continue;
    char buf[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
    auto it = std::find_if(adapters.begin(), adapters.end(), [&](const NetAdapter& a) { return a.name == p->ifa_name; });
    if (it == adapters.end()) {
      adapters.push_back({p->ifa_name, {}});
      it = adapters.end() - 1;
    }
    it->addresses.push_back(buf);
  }
  freeifaddrs(list);
  if (adapters.empty()) {
    HXLOG_AS(2, "QorVision::getIpOfAllNetworkInterface", "No addresses were found for the requested parameters\n");
  }
  return pickAdapterAddresses(adapters);
}
