/*
 * Asks the Windows trust provider about a file's signature and returns the signer's encoded
 * certificate, which SignedBy compares byte for byte with an expected one. The provider's state is
 * opened by one WinVerifyTrust call, read, and released by a second.
 */
#include "maintenance/win/SignerCheck.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace torvix {

std::optional<std::vector<uint8_t>> SignerCertificate(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG verdict = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  std::optional<std::vector<uint8_t>> certificate;
  if (verdict == 0) {
    // The signer as the provider established it, from the same look at the file.
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
    // Signer 0 is the primary signer, FALSE asks for no countersigner, and certificate 0 of its
    // chain is the signing certificate itself.
    CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* leaf = signer != nullptr ? ::WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (leaf != nullptr && leaf->pCert != nullptr && leaf->pCert->cbCertEncoded > 0) {
      const BYTE* bytes = leaf->pCert->pbCertEncoded;
      // The bytes are copied because they belong to the provider's state, which the closing call
      // below frees.
      certificate.emplace(bytes, bytes + leaf->pCert->cbCertEncoded);
    }
  }
  // Needed after a refused verdict too, since the verify call may have allocated state either way.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return certificate;
}

bool SignedBy(const std::wstring& candidate, const std::vector<uint8_t>& signer) {
  const std::optional<std::vector<uint8_t>> own = SignerCertificate(candidate);
  return own && !signer.empty() && *own == signer;
}

}  // namespace torvix
