#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "zrmsdwan/utils/ZRMCrypto.h"

namespace {

std::vector<uint8_t> unhex(const std::string& hex) {
  const shared_const_buffer b = hexToBin(shared_const_buffer(hex));
  return std::vector<uint8_t>(b.begin(), b.end());
}
std::string asText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Restores the deployment's refresh word after a test changed it.
struct RefreshWordGuard {
  std::string saved = ZRMCrypto::refreshWord();
  ~RefreshWordGuard() { ZRMCrypto::setRefreshWord(saved); }
};

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& r : rows) EXPECT_EQ(base64Encode(r.in, strlen(r.in)).toString(), r.out) << r.in;
}

TEST(Base64, LongInputStaysOnOneLine) {
  struct Row {
    size_t len;
  } rows[] = {{100}, {3 * 64 + 1}, {(3u << 20) + 2}};  // the last crosses the encoder's chunk size
  for (const auto& r : rows) {
    std::vector<uint8_t> in(r.len);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    const std::string text = base64Encode(in.data(), in.size()).toString();
    ASSERT_EQ(text.size(), 4 * ((r.len + 2) / 3)) << r.len;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << r.len;
    std::vector<uint8_t> back(text.size());
    const int n = EVP_DecodeBlock(back.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    ASSERT_GE(n, 0);
    back.resize(r.len);  // EVP_DecodeBlock keeps the padding's zero bytes
    EXPECT_EQ(back, in) << r.len;
  }
  EXPECT_EQ(base64Encode(nullptr, 0).size(), 0u);
}

TEST(Sha256, StandardVectors) {
  struct Row {
    std::string in;
    const char* hex;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sha256(r.in), unhex(r.hex)) << r.in;
    EXPECT_EQ(sha256Hex(r.in), r.hex);
  }
  EXPECT_EQ(sha256Base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(Aes256, NistVectorsDecryptBlockByBlock) {
  struct Row {
    const char* key;
    const char* cipher;
    const char* plain;
  } rows[] = {
      // FIPS-197 appendix C.3
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089",
       "00112233445566778899aabbccddeeff"},
      // SP 800-38A F.1.6, blocks 1 and 2: ECB has no chaining
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"},
  };
  for (const auto& r : rows) {
    const auto key = unhex(r.key), cipher = unhex(r.cipher);
    EXPECT_EQ(ZRMCrypto::aes256EcbDecrypt(key.data(), cipher.data(), cipher.size()), unhex(r.plain)) << r.cipher;
  }
  const auto key = unhex(rows[0].key);
  EXPECT_TRUE(ZRMCrypto::aes256EcbDecrypt(key.data(), key.data(), 15).empty());
}

TEST(Aes256, DecryptWithPassphrase) {
  // Cipher made here with OpenSSL directly: key sha256("pass phrase"), and a
  // plain text whose second block looks like PKCS#7 padding.
  const std::vector<uint8_t> key = sha256("pass phrase");
  std::vector<uint8_t> plain(32, 0x10);
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>('A' + i);
  std::vector<uint8_t> cipher(48);
  int n = 0, m = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), 32), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, cipher.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  cipher.resize(32);
  const std::string hex = binToHex(cipher);

  struct Row {
    std::string cipherHex;
    std::vector<uint8_t> expected;
  } rows[] = {
      {hex, plain},
      {hex + "00112233445566778899aabbccddeeff", plain},  // bytes after the first 32 are ignored
      {std::string(), {}},
      {hex.substr(0, 62), {}},  // 31 bytes: too short
  };
  for (const auto& r : rows) EXPECT_EQ(decryptWithPassphrase(r.cipherHex, "pass phrase"), r.expected) << r.cipherHex;
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(decryptWithPassphrase(upper, "pass phrase"), plain);
  EXPECT_NE(decryptWithPassphrase(hex, "other phrase"), plain);
}

TEST(SignRequest, HmacSha256Rfc4231) {
  struct Row {
    std::string key;
    std::string data;
    const char* mac;
  } rows[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {asText(unhex("0102030405060708090a0b0c0d0e0f10111213141516171819")), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
       "be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // empty key and message
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& r : rows) {
    const auto mac = unhex(r.mac);
    const std::string sig = signRequest(r.data, r.key);
    EXPECT_EQ(sig, "QorVision " + base64Encode(mac.data(), mac.size()).toString()) << r.mac;
    EXPECT_EQ(sig.size(), 54u);
  }
}

TEST(SignRequest, DependsOnKeyAndExactBody) {
  const std::string body = R"({"a":1,"b":2})";
  const std::string sig = signRequest("appId=7" + body, "key-one");
  EXPECT_NE(sig, signRequest("appId=7" + body, "key-two"));
  EXPECT_NE(sig, signRequest("appId=7" + std::string(R"({"a": 1, "b": 2})"), "key-one"));
  EXPECT_EQ(sig, signRequest("appId=7" + body, "key-one"));
}

TEST(RefreshProof, KnownAnswerWithTestWord) {
  RefreshWordGuard guard;
  ASSERT_TRUE(ZRMCrypto::setRefreshWord("testwd"));
  std::vector<uint8_t> key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  // Computed independently: b64(sha256(hex(sha256(hex(key) + word)) + ts)).
  const std::string proof = refreshProof(key, "1700000000000");
  EXPECT_EQ(proof, "Crzeh5jqhYW62V9Fkxt2gLbqDyByWBipnffKVUkDRBQ=");
  EXPECT_NE(refreshProof(key, "1700000000001"), proof);

  ASSERT_TRUE(ZRMCrypto::setRefreshWord("otherw"));
  EXPECT_NE(refreshProof(key, "1700000000000"), proof);
}

TEST(RefreshProof, WordSettingRefusesMalformedValues) {
  RefreshWordGuard guard;
  ASSERT_TRUE(ZRMCrypto::setRefreshWord("testwd"));
  for (const char* bad : {"", "abcde", "abcdefg", "Abcdef", "abcde1", "abc def"}) {
    EXPECT_FALSE(ZRMCrypto::setRefreshWord(bad)) << bad;
    EXPECT_EQ(ZRMCrypto::refreshWord(), "testwd");
  }
  EXPECT_TRUE(ZRMCrypto::setRefreshWord(ZRMCrypto::defaultRefreshWord()));
  EXPECT_EQ(ZRMCrypto::refreshWord(), ZRMCrypto::defaultRefreshWord());
}
