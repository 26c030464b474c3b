#pragma once
// Whether the machine has a usable network, from local state only (it never
// probes an outside host).
#include <string>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

// false only when no non-loopback interface is up with an address, or there
// is no default route (IPv4 or IPv6); true when either cannot be read.
HX_EXPORT bool isNetworkReachable();

namespace hxnet {

struct IfState {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool hasAddress = false;
};

// The rule behind isNetworkReachable. A route table text that could not be
// read is passed as nullptr.
bool reachableFrom(const std::vector<IfState>* interfaces, const std::string* ipv4Routes,
                   const std::string* ipv6Routes);

}  // namespace hxnet
