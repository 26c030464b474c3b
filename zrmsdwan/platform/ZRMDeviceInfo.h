#pragma once
// Facts about the machine and the process: OS, CPU, load, memory, GPUs,
// screen, versions and the public address. Every answer is cached or cheap;
// failures give a neutral value (empty text, -1, untouched outputs), never an
// exception.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMDeviceInfo {
 public:
  ZRMDeviceInfo() = default;
  ZRMDeviceInfo(const ZRMDeviceInfo&) = default;
  ZRMDeviceInfo& operator=(const ZRMDeviceInfo&) = default;

  virtual std::string platform();
  virtual std::string deviceName();
  virtual int cpu_core_number();
  // Resident memory of the process in bytes, -1 when it cannot be read.
  virtual float mem_usage();
  // Available and total physical memory in bytes; untouched on failure.
  virtual void get_memory_info(uint64_t& available, uint64_t& total);
  virtual void get_gpu_info(std::vector<std::string>& gpus);
  virtual std::string get_os_version();
  virtual std::string get_os_name();
  // Public IPv4 address from the IP-echo service; empty on any failure.
  // Blocks the calling thread for up to about a second.
  virtual std::string get_ip_info();
  virtual std::string get_cpu_info();
  virtual std::string get_app_version();
  virtual std::string get_sdk_version();
  // "<width>*<height>" of the default X screen, "0*0" without a display.
  virtual std::string get_screen_resolution();
  // Process CPU load in percent of the whole machine, at most 500 ms old.
  virtual float cached_cpu_usage();
  // Machine CPU load in percent, at most 1000 ms old.
  virtual float cached_total_cpu_usage();
  virtual int get_os_bit();
  virtual ~ZRMDeviceInfo() = default;

  static ZRMDeviceInfo sharedInst;

  // Where get_ip_info asks (HTTPS GET <host>:<port>/ip).
  static void setIpEchoServer(const std::string& host, int port);

  // --- test seams -------------------------------------------------------
  // Root under which /proc and /sys are read ("" = the real ones). Resets
  // the CPU samples and the GPU cache.
  static void setFsRootForTest(const std::string& root);
  // Number of machine-load samples taken so far.
  static uint64_t totalCpuSampleCount();

 private:
  virtual float cpu_usage();
  virtual float total_cpu_usage();
  static bool is_gpu(const std::string& adapterDriver);
};

namespace QorVision {

// One network adapter as the system lists it: its name and its IPv4
// addresses in order.
struct NetAdapter {
  std::string name;
  std::vector<std::string> addresses;
};

// Adapter name -> its first IPv4 address, leaving out adapters whose first
// address is loopback (127.0.0.1) or link-local (169.254.x.x). A later adapter
// with the same name replaces an earlier one.
std::unordered_map<std::string, std::string> pickAdapterAddresses(const std::vector<NetAdapter>& adapters);

// pickAdapterAddresses over the adapters of this machine.
std::unordered_map<std::string, std::string> getIpOfAllNetworkInterface();

}  // namespace QorVision
