#pragma once
// The kit layer's developer switches from "debugconfig.json" in the SDK data
// directory: booleans read by the codecs and the audio engine. The file is
// read once, at the first Instance() call; a later file is not seen until
// the process restarts. A file larger than HXDebugConfig::kMaxFileBytes is
// refused unread.
//
//   if (DebugConfig::Instance().GetBool("DebugDecoderFile")) { ... }
//
// Every dump switch is an explicit boolean key; a key of another JSON type
// reads as false with a warning line.
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT DebugConfig {
 public:
  static DebugConfig& Instance();

  // Reads the file of the process-wide transport's data directory (or of the
  // given directory); true when it holds a JSON object.
  bool Load();
  bool Load(const std::string& directory);
  bool GetBool(const std::string& key);

 private:
  std::mutex mu_;
  nlohmann::json config_;  // mu_
};
