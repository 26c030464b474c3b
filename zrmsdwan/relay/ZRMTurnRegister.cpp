#include "zrmsdwan/relay/ZRMTurnRegister.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

std::string turnRegisterPayload(const std::string& innerIp, uint16_t port, int32_t seq) {
  nlohmann::json j;
  j["innerIp"] = innerIp + ":" + std::to_string(port);
  j["seq"] = seq;
  return j.dump();
}

namespace hxrelay {

int64_t turnRegisterCheckDelayMs(int check) {
  if (check <= 1) return 10;
  return check <= 3 ? 100 : 500;
}

}  // namespace hxrelay

namespace hxrelay {
namespace {

constexpr int64_t kCacheMs = 120000;

struct LocalIpCache {
  std::mutex mu;
  std::string address;     // guarded by mu
  int64_t chosenAtMs = 0;  // guarded by mu
  bool renewedOnce = false;
  InterfaceLister lister;  // guarded by mu; empty = the system's list
};

LocalIpCache& cache() {
  static LocalIpCache c;
  return c;
}

// A name begins with a prefix when the first min(|prefix|, |name|) characters
// agree, so a name shorter than the prefix matches when it starts it.
bool beginsWith(const std::string& name, const char* prefix) {
  const std::string p(prefix);
  const size_t n = std::min(p.size(), name.size());
  return name.compare(0, n, p, 0, n) == 0;
}

}  // namespace

std::string chooseInterfaceAddress(const std::unordered_map<std::string, std::string>& interfaces) {
  static const char* const kPreferred[] = {"en0/ipv4", "en0/ipv6", "pdp_ip0/ipv4", "pdp_ip0/ipv6",
                                           "en0",      "pdp_ip0",  "eth0"};
  for (const char* name : kPreferred) {
    auto it = interfaces.find(name);
    if (it != interfaces.end()) return it->second;
  }
  for (const auto& [name, addr] : interfaces) {
    if (beginsWith(name, "eth") || beginsWith(name, "Eth") || beginsWith(name, "en") || beginsWith(name, "pdp_ip")) {
      return addr;
    }
  }
  for (const auto& [name, addr] : interfaces) {
    if (beginsWith(name, "tap") || beginsWith(name, "tun") || beginsWith(name, "vmnet")) return addr;
  }
  return interfaces.begin()->second;
}

void setInterfaceListerForTest(InterfaceLister lister) {
  auto& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  c.lister = std::move(lister);
  c.address.clear();
  c.chosenAtMs = 0;
}

}  // namespace hxrelay

std::string getLocalIp(const std::string& candidate) {
  if (candidate != "0.0.0.0" && candidate.compare(0, 4, "127.") != 0) return candidate;

  auto& c = hxrelay::cache();
  std::unique_lock<std::mutex> g(c.mu);
  const int64_t now = ZRMClock::nowMs();
  // A recent choice is answered without listing the interfaces again.
  if (!c.address.empty() && now >= c.chosenAtMs && now - c.chosenAtMs < hxrelay::kCacheMs) return c.address;
  auto lister = c.lister;
  g.unlock();
  const auto interfaces = lister ? lister() : QorVision::getIpOfAllNetworkInterface();
  if (interfaces.empty()) return "0.0.0.0";

  g.lock();
  c.chosenAtMs = now;
  if (!c.renewedOnce || nextRandom() % 20 == 0) {
    for (const auto& [name, addr] : interfaces) {
      HXLOG_AS(2, "getLocalIp", "Local ip address: %s :%s", name.c_str(), addr.c_str());
    }
  }
  c.renewedOnce = true;
  c.address = hxrelay::chooseInterfaceAddress(interfaces);
  return c.address;
}
