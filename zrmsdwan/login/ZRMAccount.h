#pragma once
// The signed-in account and its on-disk archive.
#include <cstdint>
#include <string>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMAccount {
 public:
  ZRMAccount() = default;
  explicit ZRMAccount(int64_t id) : uid(id) {}
  static ZRMAccount accountWithID(int64_t id) { return ZRMAccount(id); }

  int64_t uid = 0;             // user id at the API server; 0 = no account
  int64_t rid = 0;             // the host's own id for the user
  std::vector<uint8_t> ikey;   // account key: 32 bytes after a login
  std::string token;           // access token ("atoken" header)
  std::string countryCode;
  uint32_t reserved = 0;
  int32_t activated = 0;
};

// Keeps one account in "<dir>ZRMAccountArchive.txt" (dir ends with a path
// separator) as one scrambled little-endian record:
//   uid(8) rid(8) K(4) ikey(K) T(4) token(T) C(4) countryCode(C) reserved(4) activated(4)
// The file is written through a temporary file and rename, readable by the
// user only. A process-wide list of restored uids keeps two managers of one
// process from restoring the same account.
class ZRMAccountArchive {
 public:
  explicit ZRMAccountArchive(std::string dir) : dir_(std::move(dir)) {}

  static constexpr const char* kFileName = "ZRMAccountArchive.txt";

  // Replaces the file with the account. Returns false when it could not be
  // written (the old file, if any, is then left as it was).
  bool archive(const ZRMAccount& account);
  // Fills the account from the file when it holds a valid record whose uid
  // no archive object of this process has restored yet; a uid restored
  // before gives uid 0. A missing, short or corrupt file leaves the account
  // untouched. Returns true when the account was filled.
  bool unArchive(ZRMAccount& account);
  // Deletes the file; when uid was restored in this process it leaves the
  // list and uid becomes 0.
  void removeAccount(int64_t& uid);

  std::string path() const { return dir_ + kFileName; }

  // The record bytes before scrambling (exposed for tests and tools).
  static std::vector<uint8_t> encodeRecord(const ZRMAccount& account);
  // Parses record bytes; false for a short or inconsistent record.
  static bool decodeRecord(const uint8_t* data, size_t len, size_t fileLen, ZRMAccount& out);

  // Test seam: forgets every restored uid.
  static void clearRestoredForTest();

 private:
  std::string dir_;
};
