#include "support/test_paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

std::string hxtest::testDataDir() {
  if (const char* env = std::getenv("HALVORAN_TEST_DATA")) return env;
  return HALVORAN_TEST_DATA_DIR;
}

std::string hxtest::makeTempDir(const std::string& tag) {
  std::string tmpl = "/tmp/halvoran_" + tag + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::string(buf.data());
}

std::string hxtest::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
