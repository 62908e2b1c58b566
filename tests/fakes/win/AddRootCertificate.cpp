// Makes a certificate trusted on this (Wine) machine: adds it to the machine's "ROOT" store,
// which every process's system "ROOT" store shows. Used with the test CA of test_pki.py:
//   WINEPREFIX=<prefix> wine AddRootCertificate.exe <ca.pem>
// or started from a test with ChildProcess. Exit code 0 when the certificate is in the store
// (also when it already was), 1 on failure, 2 on a usage error.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: AddRootCertificate <certificate.pem>\n");
    return 2;
  }
  const std::string pem = torvix::test::ReadFileBytes(argv[1]);
  DWORD size = 0;
  if (pem.empty() || !::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                             nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "AddRootCertificate: %s is no PEM certificate\n", argv[1]);
    return 1;
  }
  std::string der(size, '\0');
  ::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "AddRootCertificate: cannot open the ROOT store (%lu)\n", ::GetLastError());
    return 1;
  }
  const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()), size,
                                                        CERT_STORE_ADD_USE_EXISTING, nullptr);
  if (!added) std::fprintf(stderr, "AddRootCertificate: adding failed (%lu)\n", ::GetLastError());
  ::CertCloseStore(store, 0);
  return added ? 0 : 1;
}
