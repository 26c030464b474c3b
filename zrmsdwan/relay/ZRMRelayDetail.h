#pragma once
// The relay table of a call: the server UDP relays first, then (when P2P
// relaying is enabled) eight P2P relay slots. An entry's position in the table
// is the relay index that travels as `tid` in the umsg header.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrmsdwan/relay/ZRMParticipantDetail.h"

class VirtualChannel;

// One entry of the relay table; always owned through std::shared_ptr.
//
// `address`, `host`, `port`, `index` and `isP2p` are fixed once the entry is
// built. The UDP layer writes the resolved address and the channel on its own
// threads while senders read them, so those two (and the participant of a P2P
// slot) are reached through the accessors below, which take the entry's lock.
struct ZRMRelayDetail {
  // Key text: the relay's address as listed, or "p2p:<slot>" for a P2P slot.
  // The UDP layer finds a relay's channel by the identity of this object.
  std::shared_ptr<const std::string> address;
  std::string host;
  int32_t port = 0;
  std::atomic<uint16_t> sendSeq{0};
  uint8_t index = 0;
  // A register acknowledgement has arrived since the last (re)start.
  std::atomic<bool> registered{false};
  // Low 16 bits of the server time of the last media pair sent through here.
  std::atomic<int16_t> lastSendTime{0};
  bool isP2p = false;
  // Display name of a signal relay (empty: use the address).
  std::string name;
  // Signal datagrams received through this relay since the last statistics line.
  std::atomic<int32_t> receivedCount{0};

  std::string resolvedAddress() const;
  void setResolvedAddress(std::string numeric);
  std::shared_ptr<VirtualChannel> channel() const;
  void setChannel(std::shared_ptr<VirtualChannel> ch);
  std::shared_ptr<ZRMParticipantDetail> correspondParticipant() const;
  void setCorrespondParticipant(std::shared_ptr<ZRMParticipantDetail> p);

  // Server relay: `registered`. P2P slot: a participant serves it and offers
  // itself as P2P relay.
  bool isRegistered() const;

  // Builds an entry from "host:port". Text without ":" gives an empty host and
  // port 0; a port that does not parse gives port 0. Both are logged and the
  // entry is kept. A host of "p2p" marks the entry as a P2P entry.
  static std::shared_ptr<ZRMRelayDetail> fromAddress(const std::string& text, uint8_t index);
  // A P2P relay slot entry "p2p:<slot>" at the given table index.
  static std::shared_ptr<ZRMRelayDetail> p2pSlot(int slot, uint8_t index);

 private:
  mutable std::mutex mu_;
  std::string resolvedAddress_;                        // guarded by mu_
  std::shared_ptr<VirtualChannel> channel_;            // guarded by mu_
  std::shared_ptr<ZRMParticipantDetail> participant_;  // guarded by mu_
};

// A call's relay list and relay table, shared by the transport session, its
// relay socket and the metrics engine.
//
// The table's size is fixed once the socket has built it; a relay change
// replaces single entries in place. Readers on other threads therefore use
// entry()/setEntry(), which load and store one slot atomically.
struct UdpRelayInfo {
  std::vector<std::string> srv_udp_relay_list;  // changed only under the socket's lock
  int32_t srv_udp_relay_cnt = 0;
  std::vector<std::shared_ptr<ZRMRelayDetail>> relayDetails;
  int32_t p2pRatio = 0;

  size_t tableSize() const { return relayDetails.size(); }
  std::shared_ptr<ZRMRelayDetail> entry(size_t i) const {
    return i < relayDetails.size() ? std::atomic_load(&relayDetails[i]) : nullptr;
  }
  void setEntry(size_t i, std::shared_ptr<ZRMRelayDetail> e) {
    if (i < relayDetails.size()) std::atomic_store(&relayDetails[i], std::move(e));
  }
};

// "host:port" split at the first ":"; the port is parsed as a decimal number.
// Returns false (and leaves port untouched) when the text after ":" is not a
// number; hasColon tells whether a ":" was present at all.
bool hxSplitRelayAddress(const std::string& text, std::string& host, int32_t& port, bool& hasColon);
