// Replies of the API server as the client takes them apart: any text gives
// either a well-formed envelope or an exception, never a crash, whatever the
// nesting. An accepted envelope survives a dump and a second parse.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "zrmsdwan/http/ZRMQorApi.h"
#include "zrmsdwan/utils/ZRMJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<nlohmann::json> header, body;
  int32_t status = 0;
  try {
    ZRMQorApi::parseReply(text, header, status, body);
  } catch (const std::exception&) {
    return 0;
  }
  if (!header || !body || !header->is_object()) std::abort();
  if (hxjson::nestingDepth(body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) >= hxjson::kMaxDepth)
    std::abort();
  nlohmann::json envelope = {{"responseHeader", *header}, {"response", *body}};
  std::shared_ptr<nlohmann::json> h2, b2;
  int32_t s2 = 0;
  try {
    ZRMQorApi::parseReply(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), h2, s2, b2);
  } catch (const std::exception&) {
    std::abort();
  }
  if (s2 != status) std::abort();
  return 0;
}
