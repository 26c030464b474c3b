#include "qorclass/QLProductVersion.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "qorlen_deploy_config.h"

// Kept by the linker even when nothing refers to it.
extern "C" __attribute__((used, retain, section(".qorlen.version"))) const char kQorlenProductVersion[] =
    "ProductVersion\0" QORLEN_VERSION_TEXT;

namespace {

constexpr char kSection[] = ".qorlen.version";
constexpr char kKey[] = "ProductVersion";
// Bounds of what is read: a section header table and a string table of
// this size hold far more sections than any program has.
constexpr uint64_t kMaxTableBytes = 1u << 20;
constexpr uint64_t kMaxVersionBytes = 256;

bool readAt(std::ifstream& in, uint64_t offset, uint64_t size, uint64_t fileSize, std::vector<char>& out) {
  if (offset > fileSize || size > fileSize - offset) return false;
  out.resize(static_cast<size_t>(size));
  in.seekg(static_cast<std::streamoff>(offset));
  return size == 0 || static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(size)));
}

}  // namespace

std::string readProductVersion(const std::string& filePath) {
  std::ifstream in(filePath, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff end = in.tellg();
  if (end <= 0) return {};
  const auto fileSize = static_cast<uint64_t>(end);

  std::vector<char> buf;
  if (!readAt(in, 0, sizeof(Elf64_Ehdr), fileSize, buf)) return {};
  Elf64_Ehdr eh;
  std::memcpy(&eh, buf.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return {};
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return {};
  const uint64_t tableBytes = static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr);
  if (tableBytes > kMaxTableBytes || !readAt(in, eh.e_shoff, tableBytes, fileSize, buf)) return {};
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), buf.data(), static_cast<size_t>(tableBytes));

  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  std::vector<char> strtab;
  if (names.sh_size > kMaxTableBytes || !readAt(in, names.sh_offset, names.sh_size, fileSize, strtab)) return {};
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= strtab.size() || s.sh_type == SHT_NOBITS) continue;
    const size_t room = strtab.size() - s.sh_name;
    if (strnlen(strtab.data() + s.sh_name, room) != sizeof kSection - 1 ||
        std::memcmp(strtab.data() + s.sh_name, kSection, sizeof kSection - 1) != 0)
      continue;
    if (s.sh_size <= sizeof kKey || s.sh_size > kMaxVersionBytes || !readAt(in, s.sh_offset, s.sh_size, fileSize, buf))
      return {};
    if (std::memcmp(buf.data(), kKey, sizeof kKey) != 0) return {};
    const char* text = buf.data() + sizeof kKey;
    return std::string(text, strnlen(text, buf.size() - sizeof kKey));
  }
  return {};
}

std::string runningProductVersion() {
  static const std::string version = [] {
    std::string v = readProductVersion("/proc/self/exe");
    Dl_info info{};
    if (v.empty() && dladdr(static_cast<const void*>(kQorlenProductVersion), &info) && info.dli_fname)
      v = readProductVersion(info.dli_fname);
    return v;
  }();
  return version;
}
