#include "zrmsdwan/login/ZRMAccount.h"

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
#include "zrmsdwan/utils/shared_const_buffer.h"

namespace {

std::mutex g_restoredMutex;
std::vector<int64_t> g_restored;  // uids restored in this process

// Far above any real account record (a 32-byte key, a token of a few hundred
// bytes); a larger file is not read at all.
constexpr size_t kMaxArchiveBytes = 1 << 20;

void putLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Reader {
  const uint8_t* p;
  size_t left;
  bool take(void* out, size_t n) {
    if (n > left) return false;
    if (n) std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  bool le64(uint64_t& v) {
    uint8_t b[8];
    if (!take(b, 8)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return true;
  }
  bool le32(uint32_t& v) {
    uint8_t b[4];
    if (!take(b, 4)) return false;
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
        static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
};

// Reads one length-prefixed field. The length is checked against the file
// length (as the format always did) and against what is left.
bool readField(Reader& r, size_t fileLen, const char* what, std::string& out) {
  uint32_t raw = 0;
  if (!r.le32(raw)) {
    HXLOG_AS(4, "ZRMAccountArchive::unArchive", "[unArchive] record ends before the %s length", what);
    return false;
  }
  const int32_t n = static_cast<int32_t>(raw);
  if (n < 0) {
    HXLOG_AS(4, "ZRMAccountArchive::unArchive", "[unArchive] wrong %s len:%ld", what, static_cast<long>(n));
    return false;
  }
  if (static_cast<size_t>(n) >= fileLen) {
    HXLOG_AS(4, "ZRMAccountArchive::unArchive", "[unArchive] impossible %s len in account unarchive:%ld, file len:%ld",
             what, static_cast<long>(n), static_cast<long>(fileLen));
    return false;
  }
  if (static_cast<size_t>(n) > r.left) {
    HXLOG_AS(4, "ZRMAccountArchive::unArchive", "[unArchive] %s len %ld runs past the record end", what,
             static_cast<long>(n));
    return false;
  }
  out.assign(reinterpret_cast<const char*>(r.p), static_cast<size_t>(n));
  r.p += n;
  r.left -= static_cast<size_t>(n);
  return true;
}

std::string upToZero(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace

std::vector<uint8_t> ZRMAccountArchive::encodeRecord(const ZRMAccount& a) {
  std::vector<uint8_t> out;
  out.reserve(36 + a.ikey.size() + a.token.size() + a.countryCode.size());
  putLe(out, static_cast<uint64_t>(a.uid), 8);
  putLe(out, static_cast<uint64_t>(a.rid), 8);
  putLe(out, a.ikey.size(), 4);
  out.insert(out.end(), a.ikey.begin(), a.ikey.end());
  putLe(out, a.token.size(), 4);
  out.insert(out.end(), a.token.begin(), a.token.end());
  putLe(out, a.countryCode.size(), 4);
  out.insert(out.end(), a.countryCode.begin(), a.countryCode.end());
  putLe(out, a.reserved, 4);
  putLe(out, static_cast<uint32_t>(a.activated), 4);
  return out;
}

bool ZRMAccountArchive::decodeRecord(const uint8_t* data, size_t len, size_t fileLen, ZRMAccount& out) {
  Reader r{data, len};
  ZRMAccount a;
  uint64_t u = 0;
  if (!r.le64(u)) return false;
  a.uid = static_cast<int64_t>(u);
  if (!r.le64(u)) return false;
  a.rid = static_cast<int64_t>(u);
  std::string key, token, cc;
  if (!readField(r, fileLen, "key", key)) return false;
  if (!readField(r, fileLen, "token", token)) return false;
  if (!readField(r, fileLen, "cc", cc)) return false;
  uint32_t reserved = 0, activated = 0;
  if (!r.le32(reserved) || !r.le32(activated)) return false;
  a.ikey.assign(key.begin(), key.end());
  a.token = upToZero(token);
  a.countryCode = upToZero(cc);
  a.reserved = reserved;
  a.activated = static_cast<int32_t>(activated);
  out = std::move(a);
  return true;
}

bool ZRMAccountArchive::archive(const ZRMAccount& account) {
  const std::string target = path();
  if (!dir_.empty()) {
    // A data directory that does not exist yet is created for this user only.
    std::string d = dir_;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
      HXLOGW("[archive] cannot create the data directory (errno %d)", errno);
      return false;
    }
  }
  std::vector<uint8_t> record = encodeRecord(account);
  HXLOGI("[archive] key len:%zu token len:%zu countryCode:%s", account.ikey.size(), account.token.size(),
         account.countryCode.c_str());
  HXLOGI("[archive] origin data len:%d", static_cast<int>(record.size()));
  shared_const_buffer scrambled = obfuscateData(shared_const_buffer(std::move(record)));
  HXLOGI("[archive] obfuscate data len:%d", static_cast<int>(scrambled.size()));

  ZRMFileReplacer file(target);
  if (!file.created()) {
    HXLOGW("[archive] cannot create the archive (errno %d)", file.error());
    return false;
  }
  // Flushed to the disk before it replaces the old record: a crash leaves one
  // of the two whole.
  if (!file.commit(scrambled.data(), scrambled.size(), true)) {
    HXLOGW("[archive] cannot write the archive (errno %d)", file.error());
    return false;
  }
  return true;
}

bool ZRMAccountArchive::unArchive(ZRMAccount& account) {
  const std::string p = path();
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const size_t fileLen = static_cast<size_t>(st.st_size);
  if (fileLen == 0) {
    ::close(fd);
    HXLOGE("[unArchive] file len is zero!");
    return false;
  }
  if (fileLen > kMaxArchiveBytes) {
    ::close(fd);
    HXLOGE("[unArchive] file len %zu is too large for an account record", fileLen);
    return false;
  }
  std::vector<uint8_t> bytes(fileLen);
  size_t got = 0;
  while (got < fileLen) {
    ssize_t n = ::read(fd, bytes.data() + got, fileLen - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  HXLOGI("[unArchive] file len:%lld,read len:%lld\n", static_cast<long long>(fileLen), static_cast<long long>(got));
  HXLOGI("[unArchive] obfuscated data len:%d", static_cast<int>(got));
  if (got < 2) return false;  // not even the scrambler's seed
  shared_const_buffer plain = deobfuscateData(shared_const_buffer(std::move(bytes)));
  HXLOGI("[unArchive] origin data len:%d", static_cast<int>(plain.size()));
  HXLOGI("[unArchive] pbufn data len:%d", static_cast<int>(plain.size()));

  ZRMAccount restored;
  if (!decodeRecord(plain.data(), plain.size(), fileLen, restored)) {
    HXLOGE("[unArchive] the record is short or corrupt; no account restored");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_restoredMutex);
    if (std::find(g_restored.begin(), g_restored.end(), restored.uid) != g_restored.end()) {
      HXLOGE("[unArchive] token already unArchived!\n");
      account.uid = 0;
      return false;
    }
    g_restored.push_back(restored.uid);
  }
  account = std::move(restored);
  return true;
}

void ZRMAccountArchive::removeAccount(int64_t& uid) {
  ::unlink(path().c_str());
  {
    std::lock_guard<std::mutex> lock(g_restoredMutex);
    auto it = std::find(g_restored.begin(), g_restored.end(), uid);
    if (it != g_restored.end()) {
      g_restored.erase(it);
      uid = 0;
    }
  }
  HXLOGI("[removeAccount] remove ZRMAccountArchive.txt!\n");
}

void ZRMAccountArchive::clearRestoredForTest() {
  std::lock_guard<std::mutex> lock(g_restoredMutex);
  g_restored.clear();
}
