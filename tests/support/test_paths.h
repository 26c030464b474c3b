#pragma once
#include <string>

namespace hxtest {

// ../shared/data next to the checkout (HALVORAN_TEST_DATA overrides it).
std::string sharedDataDir();

// A fresh, empty temporary directory (removed by the caller or left in /tmp).
std::string makeTempDir(const std::string& tag);

}  // namespace hxtest
