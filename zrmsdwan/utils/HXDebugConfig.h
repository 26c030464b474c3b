#pragma once
// Developer switches read from "debugconfig.json" in the SDK data directory
// (the data directory of the process-wide transport). Nothing in the library
// writes the file; without it every switch reads as false or 0.
//
//   int level = HXDebugConfig::instance().getNumber("fnlog_stdout_level");
//
// The file is loaded on the first read that finds a valid JSON object and
// never again. A key of the wrong JSON type reads as false / 0 with a
// warning line.
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT HXDebugConfig {
 public:
  static HXDebugConfig& instance();

  // Loads the file of the process-wide transport's data directory (or of
  // the given directory); true when it holds a JSON object.
  bool Load();
  bool Load(const std::string& directory);

  bool getBool(const std::string& key);
  // Integers as they are, floating values truncated, booleans 0 or 1.
  int64_t getNumber(const std::string& key);

  static constexpr const char* fileName = "debugconfig.json";

  // Test seam: forget the loaded file so that the next read loads again.
  void resetForTest();

 private:
  void ensureLoaded();

  std::mutex mu_;
  nlohmann::json config_;  // mu_
  bool loaded_ = false;    // mu_
};

namespace hxdebugconfig {

// Directory of the process-wide transport; empty before any registration.
std::string dataDirectory();

// Reads directory + "debugconfig.json" into out. False (out untouched) when
// the directory is empty, the file cannot be opened, does not parse ("load
// config file error - %s") or is not a JSON object. logFound adds the info
// line naming the file once it loaded.
bool loadFile(const std::string& directory, nlohmann::json& out, bool logFound);

// Typed reads of a loaded configuration; a wrong type logs a warning naming
// the key and reads as false / 0.
bool readBool(const nlohmann::json& config, const std::string& key);
int64_t readNumber(const nlohmann::json& config, const std::string& key);

}  // namespace hxdebugconfig
