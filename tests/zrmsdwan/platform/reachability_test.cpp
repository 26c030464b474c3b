#include <gtest/gtest.h>

#include "zrmsdwan/platform/ZRMReachability.h"

namespace {

using hxnet::IfState;

const std::string kV4Header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
const std::string kV4Default = kV4Header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
const std::string kV4LanOnly = kV4Header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
const std::string kV6Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
    "00000400 00000001 00000000 00000003     eth0\n";
const std::string kV6Reject =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "ffffffff 00000001 00000000 00200200       lo\n";

TEST(Reachability, FalseOnlyWithoutAnUpInterfaceAndADefaultRoute) {
  const std::vector<IfState> lanUp = {{"lo", true, true, true}, {"eth0", true, false, true}};
  const std::vector<IfState> onlyLoopback = {{"lo", true, true, true}};
  const std::vector<IfState> ethDown = {{"lo", true, true, true}, {"eth0", false, false, true}};
  const std::vector<IfState> ethNoAddress = {{"lo", true, true, true}, {"eth0", true, false, false}};
  struct Row {
    const char* name;
    const std::vector<IfState>* ifs;
    const std::string* v4;
    const std::string* v6;
    bool reachable;
  };
  const Row rows[] = {
      {"LAN with IPv4 default route", &lanUp, &kV4Default, nullptr, true},
      {"LAN with IPv6 default route", &lanUp, &kV4LanOnly, &kV6Default, true},
      {"LAN without default route", &lanUp, &kV4LanOnly, &kV6Reject, false},
      {"only loopback", &onlyLoopback, &kV4Default, &kV6Default, false},
      {"interface down", &ethDown, &kV4Default, nullptr, false},
      {"interface without address", &ethNoAddress, &kV4Default, nullptr, false},
      {"interfaces unknown", nullptr, &kV4LanOnly, nullptr, true},
      {"routes unknown", &onlyLoopback, nullptr, nullptr, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hxnet::reachableFrom(row.ifs, row.v4, row.v6), row.reachable) << row.name;
  }
  (void)isNetworkReachable();  // reads this machine without probing anything
}

}  // namespace
