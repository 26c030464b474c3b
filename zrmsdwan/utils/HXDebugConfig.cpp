#include "zrmsdwan/utils/HXDebugConfig.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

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
  // directory while the SDK runs): its size and nesting are bounded before
  // it is parsed. The size is checked again while reading, in case the file
  // grows meanwhile.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > HXDebugConfig::kMaxFileBytes) {
    HXLOGE("debug config file too large: %llu bytes (at most %llu)", static_cast<unsigned long long>(size),
           static_cast<unsigned long long>(HXDebugConfig::kMaxFileBytes));
    return false;
  }
  std::string text(static_cast<size_t>(HXDebugConfig::kMaxFileBytes) + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > HXDebugConfig::kMaxFileBytes) {
    HXLOGE("debug config file too large: more than %llu bytes",
           static_cast<unsigned long long>(HXDebugConfig::kMaxFileBytes));
    return false;
  }
  json parsed;
  try {
    parsed = hxjson::parseLimited(text);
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

HXDebugConfig::FileStamp stampOf(const std::string& directory) {
  HXDebugConfig::FileStamp st;
  if (directory.empty()) return st;
  const std::string path = directory + HXDebugConfig::fileName;
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return st;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return st;
  st.exists = true;
  st.timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  st.size = size;
  return st;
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

bool HXDebugConfig::Load() { return loadFrom(hxdebugconfig::dataDirectory()); }

bool HXDebugConfig::Load(const std::string& directory) {
  {
    std::lock_guard<std::mutex> g(mu_);
    explicitDir_ = directory;
  }
  return loadFrom(directory);
}

bool HXDebugConfig::loadFrom(const std::string& directory) {
  // The stamp is taken before the read: a change during the read is seen by
  // the next one.
  const FileStamp stamp = hxdebugconfig::stampOf(directory);
  json parsed;
  const bool ok = hxdebugconfig::loadFile(directory, parsed, true);
  std::lock_guard<std::mutex> g(mu_);
  config_ = ok ? std::move(parsed) : json();
  loaded_ = true;
  directory_ = directory;
  stamp_ = stamp;
  return ok;
}

void HXDebugConfig::ensureLoaded() {
  std::string directory;
  {
    std::lock_guard<std::mutex> g(mu_);
    directory = explicitDir_;
  }
  if (directory.empty()) directory = hxdebugconfig::dataDirectory();
  const FileStamp stamp = hxdebugconfig::stampOf(directory);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (loaded_ && directory == directory_ && stamp == stamp_) return;
  }
  loadFrom(directory);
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
  directory_.clear();
  explicitDir_.clear();
  stamp_ = FileStamp();
}
