#pragma once
#include <string>

namespace hxtest {

// tests/data of this checkout (HALVORAN_TEST_DATA overrides it).
std::string testDataDir();

// A fresh, empty temporary directory (removed by the caller or left in /tmp).
std::string makeTempDir(const std::string& tag);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace hxtest
