// The debug configuration file from arbitrary bytes, from a JSON object of
// its keys with edge numbers, or nested as deep as the input says: both
// readers load it (or refuse it) and answer every key without undefined
// behaviour or a deep recursion.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/driver/fuzz_json.h"
#include "zrmkit/DebugConfig.h"
#include "zrmsdwan/utils/HXDebugConfig.h"

namespace {

const std::string& dir() {
  static const std::string d = [] {
    char tmpl[] = "/tmp/halvoran_debugconfig_fuzz_XXXXXX";
    const char* p = mkdtemp(tmpl);
    return std::string(p ? p : "/tmp") + "/";
  }();
  return d;
}

const char* const kKeys[] = {"fnlog_stdout_level", "metrix_print_layout_info", "DebugDecoderFile",
                             "encoder_output_debug", "audio_engine_inout_file", "screenshare.tryh265"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzjson::Input in(data, size);
  const uint8_t mode = in.byte();
  std::string text;
  if (mode % 3 == 0) {
    text = in.rest();
  } else if (mode % 3 == 1) {
    text = in.object(kKeys).dump();
  } else {
    // Nested arrays around one key, up to about 260,000 levels.
    const size_t depth = (static_cast<size_t>(in.byte()) << 10) | in.byte();
    text.reserve(2 * depth + 32);
    text = "{\"fnlog_stdout_level\":";
    text.append(depth, '[').append(1, '1').append(depth, ']').append(1, '}');
  }
  if (FILE* f = std::fopen((dir() + HXDebugConfig::fileName).c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  DebugConfig kit;
  kit.Load(dir());
  HXDebugConfig& cfg = HXDebugConfig::instance();
  cfg.resetForTest();
  cfg.Load(dir());
  for (const char* k : kKeys) {
    (void)kit.GetBool(k);
    (void)cfg.getBool(k);
    (void)cfg.getNumber(k);
  }
  return 0;
}
