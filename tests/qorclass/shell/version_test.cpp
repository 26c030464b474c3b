// The product version read from the program file: the version the build
// wrote, and nothing (never a crash) from files that do not carry it or
// are damaged.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "qorclass/QLProductVersion.h"
#include "qorlen_deploy_config.h"
#include "support/test_paths.h"

namespace prodversion {

// The file holding the client's code (the program, or its shared library).
std::string versionCarrier() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&readProductVersion), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

Elf64_Shdr sectionAt(const std::string& bytes, const Elf64_Ehdr& eh, size_t index) {
  Elf64_Shdr sh;
  std::memcpy(&sh, bytes.data() + eh.e_shoff + index * sizeof sh, sizeof sh);
  return sh;
}

template <typename T>
void put(std::string& bytes, size_t at, T value) {
  std::memcpy(&bytes[at], &value, sizeof value);
}

TEST(ProductVersion, TheBuildsVersionFromTheFileThatCarriesIt) {
  const std::string carrier = versionCarrier();
  ASSERT_FALSE(carrier.empty());
  EXPECT_EQ(readProductVersion(carrier), QORLEN_VERSION_TEXT);
  EXPECT_EQ(runningProductVersion(), QORLEN_VERSION_TEXT);
}

TEST(ProductVersion, FilesWithoutItOrDamagedGiveNothing) {
  const std::string original = hxtest::readFile(versionCarrier());
  ASSERT_GT(original.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, original.data(), sizeof eh);
  // Where the undamaged file keeps the section's name and its contents.
  const Elf64_Shdr names = sectionAt(original, eh, eh.e_shstrndx);
  size_t nameAt = std::string::npos, payloadAt = std::string::npos;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = sectionAt(original, eh, i);
    if (std::strcmp(original.c_str() + names.sh_offset + sh.sh_name, ".qorlen.version") != 0) continue;
    nameAt = names.sh_offset + sh.sh_name;
    payloadAt = sh.sh_offset;
  }
  ASSERT_NE(nameAt, std::string::npos);
  ASSERT_EQ(original.compare(payloadAt, 15, std::string("ProductVersion", 15)), 0);

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }},
      {"text file", [](std::string& b) { b = "ProductVersion 1.2.3.4\n"; }},
      {"header cut short", [](std::string& b) { b.resize(40); }},
      {"section table cut off", [](std::string& b) { b.resize(b.size() / 2); }},
      {"32-bit class", [](std::string& b) { b[EI_CLASS] = ELFCLASS32; }},
      {"big-endian", [](std::string& b) { b[EI_DATA] = ELFDATA2MSB; }},
      {"section table past the end",
       [](std::string& b) { put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), ~Elf64_Off{0} - 8); }},
      {"too many sections", [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0xffff); }},
      {"names table index out of range",
       [&eh](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), eh.e_shnum); }},
      {"odd section entry size", [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shentsize), 40); }},
      {"section renamed", [nameAt](std::string& b) { b[nameAt + 14] = 'N'; }},
      {"key damaged", [payloadAt](std::string& b) { b[payloadAt + 13] = 'X'; }},
  };
  const std::string dir = hxtest::makeTempDir("product-version");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    c.damage(bytes);
    const std::string path = dir + "/copy.bin";
    writeBytes(path, bytes);
    EXPECT_EQ(readProductVersion(path), "");
  }
  // An undamaged copy still reads.
  writeBytes(dir + "/copy.bin", original);
  EXPECT_EQ(readProductVersion(dir + "/copy.bin"), QORLEN_VERSION_TEXT);
  EXPECT_EQ(readProductVersion(dir + "/missing.bin"), "");
  EXPECT_EQ(readProductVersion(dir), "");
}

}  // namespace prodversion
