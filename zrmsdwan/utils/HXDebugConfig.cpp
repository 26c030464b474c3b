#include "zrmsdwan/utils/HXDebugConfig.h"

#include <fstream>
#include <sstream>

#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMJson.h"
#include "zrmsdwan/utils/fn_log.h"

using nlohmann::json;

namespace hxdebugconfig {

std::string dataDirectory() {
  auto sdk = ZRMSdwan::sharedSDKPtr();
  return sdk ? sdk->dataDir : std::string();
}

bool loadFile(const std::string& directory, json& out, bool logFound) {
  if (directory.empty()) return false;
  const std::string path = directory + HXDebugConfig::fileName;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The file may come from anywhere (it can be dropped into the data
  // directory while the SDK runs): its nesting is bounded before it is parsed.
  std::stringstream text;
  text << in.rdbuf();
  json parsed;
  try {
    parsed = hxjson::parseLimited(text.str());
  } catch (const std::exception& e) {
    HXLOGE("load config file error - %s", e.what());
    return false;
  }
  if (!parsed.is_object()) return false;
  if (logFound && g_fn_log_stdout_level != 0) {
    HXLOGI("Debug config path find:%s and loaded. %d", path.c_str(), static_cast<int>(parsed.dump().size()));
  }
  out = std::move(parsed);
  return true;
}

bool readBool(const json& config, const std::string& key) {
  if (!config.is_object()) return false;
  const auto it = config.find(key);
  if (it == config.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  HXLOGW("debug config key %s: type must be boolean, but is %s; read as false", key.c_str(), it->type_name());
  return false;
}

int64_t readNumber(const json& config, const std::string& key) {
  if (!config.is_object()) return 0;
  const auto it = config.find(key);
  if (it == config.end()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  int64_t value = 0;
  switch (hxjson::toInteger(*it, value)) {
    case hxjson::NumberError::kNone:
      return value;
    case hxjson::NumberError::kOutOfRange:
      HXLOGW("debug config key %s: bad field, number out of range; read as 0", key.c_str());
      return 0;
    default:
      break;
  }
  HXLOGW("debug config key %s: type must be number, but is %s; read as 0", key.c_str(), it->type_name());
  return 0;
}

}  // namespace hxdebugconfig

HXDebugConfig& HXDebugConfig::instance() {
  static HXDebugConfig inst;
  return inst;
}

bool HXDebugConfig::Load() { return Load(hxdebugconfig::dataDirectory()); }

bool HXDebugConfig::Load(const std::string& directory) {
  json parsed;
  if (!hxdebugconfig::loadFile(directory, parsed, true)) return false;
  std::lock_guard<std::mutex> g(mu_);
  config_ = std::move(parsed);
  loaded_ = true;
  return true;
}

void HXDebugConfig::ensureLoaded() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (loaded_) return;
  }
  Load();
}

bool HXDebugConfig::getBool(const std::string& key) {
  ensureLoaded();
  std::lock_guard<std::mutex> g(mu_);
  return hxdebugconfig::readBool(config_, key);
}

int64_t HXDebugConfig::getNumber(const std::string& key) {
  ensureLoaded();
  std::lock_guard<std::mutex> g(mu_);
  return hxdebugconfig::readNumber(config_, key);
}

void HXDebugConfig::resetForTest() {
  std::lock_guard<std::mutex> g(mu_);
  config_ = json();
  loaded_ = false;
}
