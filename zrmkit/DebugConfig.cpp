#include "zrmkit/DebugConfig.h"

#include "zrmsdwan/utils/HXDebugConfig.h"

DebugConfig& DebugConfig::Instance() {
  static DebugConfig inst;
  // Loaded once, at the first use (thread-safe static initialisation).
  static const bool loaded = inst.Load();
  (void)loaded;
  return inst;
}

bool DebugConfig::Load() { return Load(hxdebugconfig::dataDirectory()); }

bool DebugConfig::Load(const std::string& directory) {
  nlohmann::json parsed;
  if (!hxdebugconfig::loadFile(directory, parsed, false)) return false;
  std::lock_guard<std::mutex> g(mu_);
  config_ = std::move(parsed);
  return true;
}

bool DebugConfig::GetBool(const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  return hxdebugconfig::readBool(config_, key);
}
