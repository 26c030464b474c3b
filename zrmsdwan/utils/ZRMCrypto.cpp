#include "zrmsdwan/utils/ZRMCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kSignaturePrefix[] = "QorVision ";

// Built-in default of the refresh word; the deployment may replace it.
constexpr char kDefaultRefreshWord[] = "qvdkey";

std::mutex g_wordMutex;
std::string& refreshWordStorage() {
  static std::string* word = new std::string(kDefaultRefreshWord);  // outlives static destructors
  return *word;
}

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string base64String(const uint8_t* data, size_t len) {
  std::string out;
  if (len == 0) return out;
  out.resize(4 * ((len + 2) / 3));
  // EVP_EncodeBlock takes an int length and never inserts line breaks; feed
  // it whole groups of 3 bytes so the pieces join without padding inside.
  constexpr size_t kChunk = 3u << 20;
  size_t in = 0, o = 0;
  while (in < len) {
    size_t n = len - in < kChunk ? len - in : kChunk;
    int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[o]), data + in, static_cast<int>(n));
    o += static_cast<size_t>(w);
    in += n;
  }
  out.resize(o);
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

// Fetched once; EVP_MAC objects may be shared by threads.
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

}  // namespace

shared_const_buffer base64Encode(const void* data, size_t len) {
  if (len == 0 || data == nullptr) return shared_const_buffer::EMPTY;
  return shared_const_buffer(base64String(static_cast<const uint8_t*>(data), len));
}

std::string binToHex(const void* data, size_t len) {
  std::string out(2 * len, '\0');
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = kHexDigits[p[i] >> 4];
    out[2 * i + 1] = kHexDigits[p[i] & 0x0f];
  }
  return out;
}

std::string binToHex(const std::vector<uint8_t>& data) { return binToHex(data.data(), data.size()); }

shared_const_buffer hexToBin(const shared_const_buffer& hex) {
  const size_t len = hex.size();
  if (len % 2 != 0) {
    std::printf("hex to bin error %zu\n", len);
    std::fflush(stdout);
  }
  std::vector<uint8_t> out(len / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = 0;
    for (size_t k = 0; k < 2; ++k) {
      int v = hexValue(hex[2 * i + k]);
      if (v >= 0) b = static_cast<uint8_t>((b << 4) + v);
    }
    out[i] = b;
  }
  return shared_const_buffer(std::move(out));
}

std::vector<uint8_t> sha256(const std::string& text) {
  std::vector<uint8_t> digest(32);
  unsigned int n = 0;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &n) != 1 || n != digest.size()) {
    HXLOGE("sha256 failed");
    return {};
  }
  return digest;
}

std::string sha256Hex(const std::string& text) { return binToHex(sha256(text)); }

std::string sha256Base64(const std::string& text) {
  auto d = sha256(text);
  return base64String(d.data(), d.size());
}

std::vector<uint8_t> decryptWithPassphrase(const std::string& cipherHex, const std::string& passPhrase) {
  const shared_const_buffer cipher = hexToBin(shared_const_buffer(cipherHex));
  if (cipher.size() < 32) {
    HXLOGW("cipher text too short: %zu bytes", cipher.size());
    return {};
  }
  const std::vector<uint8_t> key = sha256(passPhrase);
  if (key.size() != 32) return {};
  // Only the first two blocks carry the key; anything after them is ignored.
  return ZRMCrypto::aes256EcbDecrypt(key.data(), cipher.data(), 32);
}

std::string signRequest(const std::string& message, const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t n = 0;
  static const unsigned char kNoKey = 0;  // a non-null pointer for the empty key
  const auto* keyBytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC* mac = hmacAlgorithm();
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac ? EVP_MAC_CTX_new(mac) : nullptr);
  if (!ctx || EVP_MAC_init(ctx.get(), keyBytes, key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), digest, &n, sizeof digest) != 1 || n != 32) {
    HXLOGE("hmac failed");
    return std::string();
  }
  return kSignaturePrefix + base64String(digest, n);
}

std::string refreshProof(const std::vector<uint8_t>& accountKey, const std::string& timestamp) {
  const std::string a = binToHex(accountKey) + ZRMCrypto::refreshWord();
  return sha256Base64(sha256Hex(a) + timestamp);
}

namespace ZRMCrypto {

std::vector<uint8_t> aes256EcbDecrypt(const uint8_t* key, const uint8_t* cipher, size_t len) {
  if (len % 16 != 0 || len > (1u << 30)) return {};
  std::vector<uint8_t> plain(len + 16);  // EVP may write a final block
  int n1 = 0, n2 = 0;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &n1, cipher, static_cast<int>(len)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + n1, &n2) != 1 || static_cast<size_t>(n1 + n2) != len) {
    HXLOGE("aes decryption failed");
    return {};
  }
  plain.resize(len);
  return plain;
}

bool setRefreshWord(const std::string& word) {
  bool ok = word.size() == 6;
  for (char c : word) ok = ok && c >= 'a' && c <= 'z';
  if (!ok) {
    HXLOGW("refresh word refused: not six lower-case letters (length %zu)", word.size());
    return false;
  }
  std::lock_guard<std::mutex> lock(g_wordMutex);
  refreshWordStorage() = word;
  return true;
}

std::string refreshWord() {
  std::lock_guard<std::mutex> lock(g_wordMutex);
  return refreshWordStorage();
}

const char* defaultRefreshWord() { return kDefaultRefreshWord; }

}  // namespace ZRMCrypto
