#include "zrmsdwan/ZRMRelayArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "zrmsdwan/utils/ZRMFileReplacer.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

struct ZRMRelayArchive::ListKind {
  const char* fileName;
  const char* writeTag;     // "[achiveSessionRelays]"
  const char* entryWord;    // word before the text in the length error line
  const char* readTag;      // "[unArchiveSessionRelays]"
  int32_t clearBelow;       // a bad entry below this index empties the list
  bool logScrambled;
};

namespace {

std::recursive_mutex& archiveLock() {
  static std::recursive_mutex mu;
  return mu;
}

void putLe32(std::vector<uint8_t>& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Little-endian int32 at pos; bytes past the end read as 0.
int32_t getLe32(const std::vector<uint8_t>& in, size_t& pos) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i, ++pos) {
    if (pos < in.size()) u |= static_cast<uint32_t>(in[pos]) << (8 * i);
  }
  return static_cast<int32_t>(u);
}

std::string hexOf(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

}  // namespace

const ZRMRelayArchive::ListKind ZRMRelayArchive::kSessionKind{
    "SessionRelayArchive.txt", "[achiveSessionRelays]", "session", "[unArchiveSessionRelays]", 3, true};
const ZRMRelayArchive::ListKind ZRMRelayArchive::kUdpKind{"UdpRelayArchive.txt", "[archiveUdpRelays]", "udp",
                                                          "[unArchiveUdpRelays]", 5, false};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void ZRMRelayArchive::archiveSessionRelays(const std::vector<std::string>& relays) { archive(kSessionKind, relays); }

void ZRMRelayArchive::archiveUdpRelays(const std::vector<std::string>& relays) { archive(kUdpKind, relays); }

void ZRMRelayArchive::archive(const ListKind& kind, const std::vector<std::string>& relays) {
  if (relays.empty()) return;
  std::lock_guard<std::recursive_mutex> g(archiveLock());

  const std::string path = directory + kind.fileName;
  std::string joined;
  for (const auto& r : relays) joined += r + ";";

  // The count is the number of records written: a skipped empty text must not
  // come back as a phantom entry.
  std::vector<uint8_t> plain;
  putLe32(plain, 0);
  int32_t count = 0;
  for (const auto& r : relays) {
    if (r.empty()) {
      HXLOGI("%s length error:%d, %s:%s", kind.writeTag, 0, kind.entryWord, r.c_str());
      continue;
    }
    putLe32(plain, static_cast<int32_t>(r.size()));
    plain.insert(plain.end(), r.begin(), r.end());
    ++count;
  }
  if (count == 0) return;
  for (int i = 0; i < 4; ++i) plain[i] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));

  // A reader in another process never sees half a file.
  ZRMFileReplacer file(path);
  if (!file.created()) return;
  HXLOGI("%s origin data:%s", kind.writeTag, joined.c_str());

  const shared_const_buffer scrambled = obfuscateData(shared_const_buffer(std::move(plain)));
  if (kind.logScrambled) {
    HXLOGD("%s obfuscate data:%s", kind.writeTag, hexOf(scrambled.data(), scrambled.size()).c_str());
  }
  if (!file.commit(scrambled.data(), scrambled.size(), false)) {
    HXLOGE("%s cannot write %s: %s", kind.writeTag, path.c_str(), std::strerror(file.error()));
  }
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

void ZRMRelayArchive::unArchiveSessionRelays(std::vector<std::string>& relays) { unArchive(kSessionKind, relays); }

void ZRMRelayArchive::unArchiveUdpRelays(std::vector<std::string>& relays) { unArchive(kUdpKind, relays); }

bool ZRMRelayArchive::isAsciiRelay(const std::string& relay) {
  for (const unsigned char c : relay) {
    if (c >= 0x80) return false;
  }
  return true;
}

void ZRMRelayArchive::unArchive(const ListKind& kind, std::vector<std::string>& relays) {
  std::lock_guard<std::recursive_mutex> g(archiveLock());
  const std::string path = directory + kind.fileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  const auto fileLen = static_cast<size_t>(st.st_size);
  if (fileLen == 0) {
    HXLOGE("%s file len is zero!", kind.readTag);
    ::close(fd);
    return;
  }
  std::vector<uint8_t> bytes(fileLen);
  size_t got = 0;
  while (got < fileLen) {
    const ssize_t r = ::read(fd, bytes.data() + got, fileLen - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  HXLOGI("%s file len:%lld,read len:%lld\n", kind.readTag, static_cast<long long>(fileLen),
         static_cast<long long>(got));
  bytes.resize(got);
  unArchiveBytes(kind, path, bytes.data(), fileLen, relays);
}

void ZRMRelayArchive::unArchiveBytes(bool udp, const std::string& path, const uint8_t* fileBytes, size_t fileLen,
                                     std::vector<std::string>& relays) {
  std::lock_guard<std::recursive_mutex> g(archiveLock());
  unArchiveBytes(udp ? kUdpKind : kSessionKind, path, fileBytes, fileLen, relays);
}

void ZRMRelayArchive::unArchiveBytes(const ListKind& kind, const std::string& path, const uint8_t* fileBytes,
                                     size_t fileLen, std::vector<std::string>& relays) {
  HXLOGD("%s obfuscated data len:%d", kind.readTag, static_cast<int>(fileLen));
  const shared_const_buffer plainBuf = deobfuscateData(shared_const_buffer(fileBytes, fileLen));
  HXLOGI("%s origin data len:%d", kind.readTag, static_cast<int>(plainBuf.size()));
  const std::vector<uint8_t> plain(plainBuf.begin(), plainBuf.end());
  HXLOGI("%s pbufn data len:%d", kind.readTag, static_cast<int>(plain.size()));

  const auto limit = static_cast<int64_t>(fileLen);
  // Counts and lengths must be below the file's size before anything is
  // taken from the stream.
  auto plausible = [&](int32_t v) {
    if (v >= limit) {
      HXLOGE("%s impossible key len in account unarchive:%ld, file len:%ld", kind.readTag, static_cast<long>(v),
             static_cast<long>(limit));
      return false;
    }
    if (v < 0) {
      HXLOGE("%s wrong key len:%ld", kind.readTag, static_cast<long>(v));
      return false;
    }
    return true;
  };

  size_t pos = 0;
  const int32_t count = getLe32(plain, pos);
  if (!plausible(count)) return;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t len = getLe32(plain, pos);
    if (!plausible(len)) return;
    // Bytes missing at the end read as zeros; the text ends at its first zero.
    const size_t start = pos < plain.size() ? pos : plain.size();
    const size_t end = std::min(plain.size(), pos + static_cast<size_t>(len));
    pos += static_cast<size_t>(len);
    std::string text(reinterpret_cast<const char*>(plain.data()) + start, end - start);
    const auto zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);

    if (isAsciiRelay(text)) {
      relays.push_back(std::move(text));
      continue;
    }
    if (&kind == &kUdpKind) {
      HXLOGE("Load %s udp relay %d is wrong: %s.", path.c_str(), static_cast<int>(i), text.c_str());
    } else {
      HXLOGE("Load %s session relay %d is wrong: %s.", path.c_str(), static_cast<int>(i), text.c_str());
    }
    if (i < kind.clearBelow) relays.clear();
    return;
  }
}
