#pragma once
// Developer switches read from "debugconfig.json" in the SDK data directory
// (the data directory of the process-wide transport). Nothing in the library
// writes the file; without it every switch reads as false or 0.
//
//   int level = HXDebugConfig::instance().getNumber("fnlog_stdout_level");
//
// The file is read again only when it changes (its time or size), not on
// every read of a switch; a file larger than kMaxFileBytes is refused unread.
// A file that is missing, refused or not a JSON object leaves every switch
// false / 0. A key of the wrong JSON type reads as false / 0 with a warning
// line.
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
  // The switches take a few hundred bytes.
  static constexpr uintmax_t kMaxFileBytes = 1024 * 1024;

  // Test seam: forget the loaded file so that the next read loads again.
  void resetForTest();

  // What identifies one version of the file: its time and size (none when
  // there is no file).
  struct FileStamp {
    bool exists = false;
    int64_t timeNs = 0;
    uintmax_t size = 0;
    bool operator==(const FileStamp& o) const { return exists == o.exists && timeNs == o.timeNs && size == o.size; }
  };

 private:
  void ensureLoaded();
  bool loadFrom(const std::string& directory);

  std::mutex mu_;
  nlohmann::json config_;      // mu_
  bool loaded_ = false;        // mu_: a read was made (whatever it found)
  std::string directory_;      // mu_: of the last read
  std::string explicitDir_;    // mu_: given to Load(directory)
  FileStamp stamp_;            // mu_: of the file the last read saw
};

namespace hxdebugconfig {

// Directory of the process-wide transport; empty before any registration.
std::string dataDirectory();

// Reads directory + "debugconfig.json" into out. False (out untouched) when
// the directory is empty, the file cannot be opened, is larger than
// HXDebugConfig::kMaxFileBytes ("debug config file too large"), does not
// parse ("load config file error - %s") or is not a JSON object. logFound
// adds the info line naming the file once it loaded.
bool loadFile(const std::string& directory, nlohmann::json& out, bool logFound);

// The time and size of directory + "debugconfig.json".
HXDebugConfig::FileStamp stampOf(const std::string& directory);

// Typed reads of a loaded configuration; a wrong type logs a warning naming
// the key and reads as false / 0.
bool readBool(const nlohmann::json& config, const std::string& key);
int64_t readNumber(const nlohmann::json& config, const std::string& key);

}  // namespace hxdebugconfig
