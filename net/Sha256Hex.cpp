/*
 * Computes a SHA-256 digest through OpenSSL and spells it in upper-case hexadecimal; the text
 * overload wraps the buffer one.
 */
#include "net/Sha256Hex.h"

#include <openssl/evp.h>

namespace torvix {

bool Sha256Hex(const void* data, size_t length, char out[kSha256HexSize]) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(data, length, digest, &digestLength, EVP_sha256(), nullptr) != 1 || digestLength != 32) {
    out[0] = '\0';
    return false;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The high half of a byte comes first: 0x3F becomes "3F", and byte 31 fills out[62] and out[63].
  for (unsigned int i = 0; i < digestLength; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  out[64] = '\0';
  return true;
}

std::string Sha256Hex(std::string_view bytes) {
  char out[kSha256HexSize];
  if (!Sha256Hex(bytes.data(), bytes.size(), out)) return {};
  return std::string(out, 64);
}

}  // namespace torvix
