// Whose signature an executable carries, as the Windows trust provider sees it.
//
// SignerCertificate asks WinVerifyTrust (Authenticode, no user interface, no revocation
// check) whether the file's embedded signature is valid, and hands back the DER bytes of the
// certificate that signed it. Names prove nothing (anyone can make a certificate with any
// subject): two files count as signed by the same signer only when these bytes are equal.
// Any thread; opens the file only for the check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvix {

// The signer's certificate of a validly signed `path`; nothing when the file is unsigned,
// changed after signing, unreadable or its signature is refused.
std::optional<std::vector<uint8_t>> SignerCertificate(const std::wstring& path);

// Whether `candidate` carries a valid signature by exactly the certificate `signer`.
bool SignedBy(const std::wstring& candidate, const std::vector<uint8_t>& signer);

}  // namespace torvix
