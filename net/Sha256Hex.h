// The SHA-256 digest as 64 upper-case hexadecimal digits: password and unattended-access
// hashes, machine identifiers. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvix {

inline constexpr size_t kSha256HexSize = 65;  // 64 digits and a terminating zero

// Writes the digits and a zero into `out` (kSha256HexSize bytes); false when the digest
// could not be computed (then `out` holds no digest).
bool Sha256Hex(const void* data, size_t length, char out[kSha256HexSize]);
// The same as text; empty on failure.
std::string Sha256Hex(std::string_view bytes);

}  // namespace torvix
