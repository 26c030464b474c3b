// P2P negotiation payloads built as JSON whose numbers (Seq, Port, ratio,
// the probe pair's me and peer, Id) sit at and past the edges of int32 and
// int64: each datagram is handled or dropped, never converted out of range.
#include <cstdint>
#include <string>

#include "tests/fuzz/driver/fuzz_json.h"
#include "tests/fuzz/driver/p2p_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  fuzzjson::Input in(data, size);
  const uint8_t head = in.byte();
  const uint8_t type = kTypes[head % sizeof(kTypes)];
  const uint64_t from = (head >> 3) % 3 == 0 ? 22 : (head >> 3) % 3 == 1 ? 33 : 99;
  const uint8_t tid = static_cast<uint8_t>((head >> 5) % 3);
  static const char* const kTurnKeys[] = {"Seq", "Port"};
  static const char* const kPairKeys[] = {"me", "peer"};
  static const char* const kEnableKeys[] = {"ratio"};
  nlohmann::json payload;
  switch (type) {
    case 5:
    case 12: {
      // Turn info or turn sync: entries of known and unknown participants.
      payload = nlohmann::json::array();
      const int n = 1 + in.byte() % 3;
      for (int i = 0; i < n; ++i) {
        nlohmann::json e = in.object(kTurnKeys);
        e["Id"] = in.flag() ? nlohmann::json(in.number()) : nlohmann::json(i == 0 ? 22 : 33);
        e["Udp"] = "127.0.0.9:30000";
        if (in.flag()) e["C"] = true;
        payload.push_back(e);
      }
      break;
    }
    case 11: {
      // Turn info additions: {"Id","Ip","Port"} entries.
      payload = nlohmann::json::array();
      const int n = 1 + in.byte() % 2;
      for (int i = 0; i < n; ++i) {
        nlohmann::json e = {{"Id", in.flag() ? nlohmann::json(in.number()) : nlohmann::json(i == 0 ? 11 : 22)},
                            {"Ip", "127.0.0.9"},
                            {"Port", in.value()}};
        payload.push_back(e);
      }
      break;
    }
    case 9:
      payload = in.object(kEnableKeys);
      payload["reason"] = "fuzz";
      if (!payload.contains("ratio")) payload["ratio"] = in.number();
      break;
    default:
      payload = in.object(kPairKeys);
      if (!payload.contains("me")) payload["me"] = in.number();
      if (!payload.contains("peer")) payload["peer"] = in.number();
      break;
  }
  h.feed(type, 0, payload.dump(), from, tid);
  return 0;
}
