// The application server's replies as the client's API layer takes them:
// the body parsed only within the nesting limit, then the envelope split into
// status and payload, which is never null and never deeper than the limit.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "qorclass/api/QLHttpApi.h"
#include "tests/fuzz/driver/fuzz_client.h"
#include "zrmsdwan/utils/ZRMJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzclient::setUpOnce();
  if (size < 1) return 0;
  const QByteArray raw(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  const int http = (data[0] & 1) ? 200 : 500;
  const auto body = QLHttpApi::parseReplyBody(http, (data[0] & 2) ? 5 : 0, raw, data[0] & 4);
  if (!body) return 0;
  const auto [status, payload] = QLHttpApi::parseReplyEnvelope(body.get());
  (void)status;
  if (!payload) std::abort();
  if (hxjson::nestingDepth(payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) >
      hxjson::kMaxDepth + 1)
    std::abort();
  return 0;
}
