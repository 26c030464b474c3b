#pragma once
#include <string>

namespace hxtest {

// ../shared/data next to the checkout (HALVORAN_TEST_DATA overrides it).
std::string sharedDataDir();

// A fresh, empty temporary directory (removed by the caller or left in /tmp).
std::string makeTempDir(const std::string& tag);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace hxtest
