#pragma once
// Random version-4 UUIDs from the system's cryptographic random source.
#include <array>
#include <cstdint>
#include <string>

namespace ZRMUuid {

// Lower-case 8-4-4-4-12 text of a new random UUID (RFC 4122, version 4,
// variant 10xx). Throws std::runtime_error naming the failing call when the
// random source cannot be read.
std::string random();

// The text form of 16 bytes after the version and variant bits are applied.
std::string format(std::array<uint8_t, 16> bytes);

}  // namespace ZRMUuid
