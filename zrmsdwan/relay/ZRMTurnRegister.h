#pragma once
// Pieces of turn registration that do not need a socket: the register payload
// and the choice of the local address reported to the relays.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

// Turn register payload (umsg type 1): {"innerIp":"<addr>:<port>","seq":<n>},
// compact, keys sorted.
std::string turnRegisterPayload(const std::string& innerIp, uint16_t port, int32_t seq);

// The address to report as the local address. A candidate that is neither
// "0.0.0.0" nor a 127.x address is returned as it is; otherwise an interface
// address is chosen by name preference (cached for 120 s), or "0.0.0.0" when
// there is no interface.
std::string getLocalIp(const std::string& candidate);

namespace hxrelay {

// Turn registration rounds: the wait before check number `check` (from 1):
// 10 ms before the first, 100 ms before the second and third, then 500 ms.
int64_t turnRegisterCheckDelayMs(int check);

using InterfaceLister = std::function<std::unordered_map<std::string, std::string>()>;

// Picks the interface address by name preference: en0/ipv4, en0/ipv6,
// pdp_ip0/ipv4, pdp_ip0/ipv6, en0, pdp_ip0, eth0; then a name beginning with
// eth, Eth, en or pdp_ip; then tap, tun or vmnet; then the first one.
// `interfaces` must not be empty.
std::string chooseInterfaceAddress(const std::unordered_map<std::string, std::string>& interfaces);

// Test seam: replaces the interface list (empty function = the system's) and
// drops the cached choice.
void setInterfaceListerForTest(InterfaceLister lister);

}  // namespace hxrelay
