#include "zrmsdwan/platform/ZRMReachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

bool readText(const char* path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// /proc/net/route: "Iface Destination Gateway Flags ..." with hex fields; a
// default route has destination 00000000 and the RTF_UP flag.
bool hasDefaultIpv4Route(const std::string& table) {
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gw, flags;
    if (!(f >> iface >> dest >> gw >> flags)) continue;
    unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
    if (dest == "00000000" && (fl & 0x1) && iface != "lo") return true;
  }
  return false;
}

// /proc/net/ipv6_route: "dest destlen src srclen nexthop metric ref use flags iface".
bool hasDefaultIpv6Route(const std::string& table) {
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string dest, len, src, srclen, hop, metric, ref, use, flags, iface;
    if (!(f >> dest >> len >> src >> srclen >> hop >> metric >> ref >> use >> flags >> iface)) continue;
    unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
    // RTF_UP, and not a reject route (RTF_REJECT 0x0200)
    if (dest == std::string(32, '0') && len == "00" && (fl & 0x1) && !(fl & 0x0200) && iface != "lo") return true;
  }
  return false;
}

}  // namespace

bool hxnet::reachableFrom(const std::vector<IfState>* interfaces, const std::string* ipv4Routes,
                          const std::string* ipv6Routes) {
  if (!interfaces || (!ipv4Routes && !ipv6Routes)) return true;  // cannot tell
  const bool usable = std::any_of(interfaces->begin(), interfaces->end(),
                                  [](const IfState& i) { return i.up && !i.loopback && i.hasAddress; });
  if (!usable) return false;
  const bool route = (ipv4Routes && hasDefaultIpv4Route(*ipv4Routes)) || (ipv6Routes && hasDefaultIpv6Route(*ipv6Routes));
  return route;
}

bool isNetworkReachable() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;
  std::vector<hxnet::IfState> ifs;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_name) continue;
    const bool hasAddr = p->ifa_addr && (p->ifa_addr->sa_family == AF_INET || p->ifa_addr->sa_family == AF_INET6);
    ifs.push_back({p->ifa_name, (p->ifa_flags & IFF_UP) != 0 && (p->ifa_flags & IFF_RUNNING) != 0,
                   (p->ifa_flags & IFF_LOOPBACK) != 0, hasAddr});
  }
  freeifaddrs(list);
  std::string v4, v6;
  const bool have4 = readText("/proc/net/route", v4);
  const bool have6 = readText("/proc/net/ipv6_route", v6);
  return hxnet::reachableFrom(&ifs, have4 ? &v4 : nullptr, have6 ? &v6 : nullptr);
}
