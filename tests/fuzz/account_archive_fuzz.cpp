// The account archive as read back from disk: scrambled bytes, then the
// little-endian record. A record that parses writes back to the same fields.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

bool sameAccount(const ZRMAccount& a, const ZRMAccount& b) {
  return a.uid == b.uid && a.rid == b.rid && a.ikey == b.ikey && a.token == b.token &&
         a.countryCode == b.countryCode && a.reserved == b.reserved && a.activated == b.activated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: 0 = the bytes are the plain record, else the scrambled file.
  const bool scrambled = data[0] != 0;
  const std::vector<uint8_t> input(data + 1, data + size);
  shared_const_buffer plain = scrambled ? deobfuscateData(shared_const_buffer(input)) : shared_const_buffer(input);

  ZRMAccount account;
  if (!ZRMAccountArchive::decodeRecord(plain.data(), plain.size(), input.size(), account)) return 0;
  const std::vector<uint8_t> record = ZRMAccountArchive::encodeRecord(account);
  ZRMAccount again;
  if (!ZRMAccountArchive::decodeRecord(record.data(), record.size(), record.size(), again)) std::abort();
  if (!sameAccount(account, again)) std::abort();
  return 0;
}
