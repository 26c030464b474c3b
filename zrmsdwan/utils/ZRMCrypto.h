#pragma once
// Bytes to text and back, and the OpenSSL primitives of the server protocol:
// SHA-256, AES-256 block decryption and HMAC-SHA256. Every function is
// stateless and reentrant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrmsdwan/utils/shared_const_buffer.h"

// Standard Base64 (RFC 4648, "=" padding) on one line, without any line break.
shared_const_buffer base64Encode(const void* data, size_t len);

// Lower-case hex, two characters per byte, high nibble first. The library's
// way of putting raw bytes into log lines.
std::string binToHex(const void* data, size_t len);
std::string binToHex(const std::vector<uint8_t>& data);

// Bytes of a hex text. Digits may be either case. An odd length prints
// "hex to bin error <length>" to standard output and ignores the last
// character; a character that is not a hex digit contributes nothing.
shared_const_buffer hexToBin(const shared_const_buffer& hex);

// SHA-256 of the text's bytes: 32 bytes, as lower-case hex, as Base64.
std::vector<uint8_t> sha256(const std::string& text);
std::string sha256Hex(const std::string& text);
std::string sha256Base64(const std::string& text);

// Decrypts the first 32 bytes of a hex cipher text as two independent AES-256
// blocks (ECB) with key sha256(passPhrase). Returns the 32 bytes as they are
// (no padding removed); empty when fewer than 32 cipher bytes are given.
std::vector<uint8_t> decryptWithPassphrase(const std::string& cipherHex, const std::string& passPhrase);

// Value of the "Signature" header: "QorVision " + Base64(HMAC-SHA256(key,
// message)), 54 characters. message is the query text (without "?") followed
// by the exact body that is sent.
std::string signRequest(const std::string& message, const std::string& key);

// Proof of key possession for a token refresh:
//   sha256Base64(sha256Hex(binToHex(accountKey) + word) + timestamp)
// where word is the refresh word shared with the server (see below) and
// timestamp the decimal "ctimestamp" text of the request.
std::string refreshProof(const std::vector<uint8_t>& accountKey, const std::string& timestamp);

namespace ZRMCrypto {

// AES-256 decryption of len bytes (a multiple of 16) as independent blocks
// (ECB, no padding) with a 32-byte key. Empty on a bad length.
std::vector<uint8_t> aes256EcbDecrypt(const uint8_t* key, const uint8_t* cipher, size_t len);

// The refresh word is deployment configuration shared with the server: six
// lower-case ASCII letters. It starts at the built-in default and is replaced
// by the deployment at start-up. A value that is not six lower-case letters
// is refused (false) and the current word stays. The word is never logged.
bool setRefreshWord(const std::string& word);
std::string refreshWord();
// The built-in default, for deployments that restore it.
const char* defaultRefreshWord();

}  // namespace ZRMCrypto
