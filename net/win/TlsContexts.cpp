/*
 * Builds the OpenSSL contexts for the program's TLS connections. InitTlsContexts creates three
 * client contexts once and gives two of them, control and web, the Windows root certificates plus
 * a built-in one; it has to succeed before the accessors are used. The server context is created
 * on the first GetServerTlsContext call: it loads a certificate and key from the application data
 * folder and, if that fails, generates a self-signed pair and tries to store it. The finished
 * contexts are cached in static variables for later callers.
 */
#include "net/win/TlsContexts.h"

// Windows first: OpenSSL's headers then undo the names wincrypt.h defines.
#include <windows.h>
#include <wincrypt.h>
#include <sddl.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/AppFolders.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {

namespace {

constexpr const char* kSource = "SSLSocket";
constexpr const char* kClientCiphers = "ECDHE-RSA-AES256-GCM-SHA384";
// Needs an ECDSA certificate on the server side, which is why GeneratePair makes an EC key. Cipher
// lists set this way govern TLS 1.2 and below; OpenSSL configures the TLS 1.3 suites separately.
constexpr const char* kPeerCiphers = "ECDHE-ECDSA-AES256-GCM-SHA384";
// 1,048,576 bytes. A larger file is refused, not cut short, and the bound keeps the later casts of
// the size to DWORD and int in range.
constexpr size_t kPemFileLimit = 1 << 20;

// Null until InitTlsContexts has run. After a failed run some of the three may be set, so its
// return value is the test, not these pointers.
SSL_CTX* controlContext = nullptr;
SSL_CTX* webContext = nullptr;
SSL_CTX* peerClientContext = nullptr;

SSL_CTX* NewClientContext(const char* ciphers) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context != nullptr && SSL_CTX_set_cipher_list(context, ciphers) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

void AddSystemRoots(X509_STORE* control, X509_STORE* web) {
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return;
  PCCERT_CONTEXT entry = nullptr;
  // Each call frees the entry passed in, so running until null leaves nothing to release. Leaving
  // the loop early would require freeing the current entry.
  while ((entry = ::CertEnumCertificatesInStore(store, entry)) != nullptr) {
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy and the
    // store entry stays intact.
    const unsigned char* bytes = entry->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(entry->cbCertEncoded));
    if (certificate == nullptr) continue;  // one that does not decode is skipped
    X509_STORE_add_cert(control, certificate);
    X509_STORE_add_cert(web, certificate);
    // The stores hold their own references; this drops only the local one.
    X509_free(certificate);
  }
  ::CertCloseStore(store, 0);
  ERR_clear_error();  // duplicates report an error that means nothing here
}

void AddBuiltInRoot(X509_STORE* control, X509_STORE* web) {
  // The length -1 makes OpenSSL take the text up to its terminating null.
  BIO* bio = BIO_new_mem_buf(kBuiltInRootPem, -1);
  X509* certificate = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  if (certificate != nullptr) {
    X509_STORE_add_cert(control, certificate);
    X509_STORE_add_cert(web, certificate);
    X509_free(certificate);
  }
  BIO_free(bio);
  // SSL_get_error looks at the thread's error queue, so an entry left here could make a later TLS
  // call look failed.
  ERR_clear_error();
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  UniqueHandle file(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  // An empty file counts as unreadable, and so does one of 1,048,577 bytes, while 1,048,576 still
  // passes.
  if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 ||
      size.QuadPart > static_cast<LONGLONG>(kPemFileLimit)) {
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD done = 0;
  if (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
      done != bytes.size()) {
    return false;
  }
  return true;
}

// "D:P(A;;FA;;;<sid>)": full access for the account this process runs as, nobody else,
// nothing inherited.
bool OwnerOnlyDescriptor(UniqueLocalMemory& descriptor) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  UniqueHandle tokenOwner(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  // The SID in TOKEN_USER points into this buffer, so the buffer has to stay until the SID is
  // converted to text. The size came from the first query, which is expected to fail.
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* sidText = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &sidText)) return false;
  const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sidText + L")";
  ::LocalFree(sidText);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return false;
  }
  descriptor.Reset(sd);
  return true;
}

// Replaces the file. With `ownerOnly` the old file goes first, because a replaced file keeps
// the security it had and the new one must be created with the restricted one.
bool WriteWholeFile(const std::string& path, const std::string& bytes, bool ownerOnly) {
  const std::wstring wide = Utf8ToWideString(path);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  // Declared outside the branch because `attributes` points to its memory until CreateFileW has
  // returned.
  UniqueLocalMemory descriptor;
  if (ownerOnly) {
    if (!OwnerOnlyDescriptor(descriptor)) return false;
    attributes.lpSecurityDescriptor = descriptor.Get();
    ::DeleteFileW(wide.c_str());
  }
  // CREATE_NEW fails if the old file could not be deleted, so an owner-only file is never written
  // into one with other permissions. A missing old file is normal, hence the unchecked delete.
  UniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, ownerOnly ? &attributes : nullptr,
                                  ownerOnly ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD done = 0;
  return ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
         done == bytes.size();
}

bool LoadPair(SSL_CTX* context, const std::string& certPath, const std::string& keyPath) {
  std::string certText;
  std::string keyText;
  if (!ReadWholeFile(certPath, certText) || !ReadWholeFile(keyPath, keyText)) return false;
  // The BIOs read the strings in place without copying, so both texts must outlive them; the key
  // text is wiped only after they are freed.
  BIO* certBio = BIO_new_mem_buf(certText.data(), static_cast<int>(certText.size()));
  BIO* keyBio = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
  X509* certificate = certBio != nullptr ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
  // The last check catches a certificate and key from different pairs, for example when only one
  // file was replaced. The context takes its own references, so both objects are freed on success
  // too.
  const bool ok = certificate != nullptr && key != nullptr && SSL_CTX_use_certificate(context, certificate) == 1 &&
                  SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
  X509_free(certificate);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  OPENSSL_cleanse(keyText.data(), keyText.size());
  return ok;
}

// Returns an empty string on failure. The data pointer belongs to the BIO, so the text is copied
// out before the BIO is freed.
std::string PemOf(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio != nullptr && write(bio, object) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length > 0) text.assign(data, static_cast<size_t>(length));
  }
  BIO_free(bio);
  return text;
}

// No cipher or passphrase is passed, so the PEM is not encrypted; access to the stored key rests
// on the owner-only file security.
int WriteKey(BIO* bio, void* key) {
  return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}
int WriteCertificate(BIO* bio, void* certificate) { return PEM_write_bio_X509(bio, static_cast<X509*>(certificate)); }

X509* NewSelfSignedCertificate(EVP_PKEY* key) {
  X509* certificate = X509_new();
  if (certificate == nullptr) return nullptr;
  X509_NAME* name = X509_get_subject_name(certificate);
  // Version value 2 means X.509 v3, and 315360000 seconds are 3650 days of 86400. The issuer is
  // copied from the finished subject name, and signing comes last because the signature covers all
  // fields set before it.
  const bool ok =
      X509_set_version(certificate, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(certificate), 0) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate), 315360000L) != nullptr &&
      X509_set_pubkey(certificate, key) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Torvix Admin Self Signed"), -1, -1, 0) == 1 &&
      X509_set_issuer_name(certificate, name) == 1 && X509_sign(certificate, key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(certificate);
    return nullptr;
  }
  return certificate;
}

bool GeneratePair(SSL_CTX* context, const std::string& certPath, const std::string& keyPath) {
  // Keys of the default provider carry the named-curve form.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp521r1");
  if (key == nullptr) return false;
  X509* certificate = NewSelfSignedCertificate(key);
  bool ok = certificate != nullptr;
  if (ok) {
    std::string keyPem = PemOf(WriteKey, key);
    const std::string certPem = PemOf(WriteCertificate, certificate);
    ok = !keyPem.empty() && !certPem.empty();
    // A pair that cannot be stored still serves this process; the next one makes its own.
    if (ok && (!WriteWholeFile(keyPath, keyPem, true) || !WriteWholeFile(certPath, certPem, false))) {
      WriteLog(kSource, kLogWarning, "Could not store the server certificate: %lu", ::GetLastError());
    }
    OPENSSL_cleanse(keyPem.data(), keyPem.size());
    // The certificate goes first: a failed LoadPair may have left another one in this context, and
    // OpenSSL refuses a key that does not match the certificate already set.
    ok = ok && SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

bool InitTlsContexts() {
  static std::once_flag once;
  static bool ready = false;
  // Runs once per process; a failure is not retried, and later callers keep getting false.
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    controlContext = NewClientContext(kClientCiphers);
    webContext = NewClientContext("ALL");
    peerClientContext = NewClientContext(kPeerCiphers);
    if (controlContext == nullptr || webContext == nullptr || peerClientContext == nullptr) return;
    X509_STORE* control = SSL_CTX_get_cert_store(controlContext);
    X509_STORE* web = SSL_CTX_get_cert_store(webContext);
    AddSystemRoots(control, web);
    AddBuiltInRoot(control, web);
    ready = true;
  });
  return ready;
}

ssl_ctx_st* ControlTlsContext() { return controlContext; }
ssl_ctx_st* WebTlsContext() { return webContext; }
ssl_ctx_st* PeerClientTlsContext() { return peerClientContext; }

// Files that are missing, unreadable or mismatched all lead to a new pair written to the same
// paths. Returns null only when generating fails as well or the context cannot be set up.
ssl_ctx_st* CreateServerTlsContext(const std::string& certPath, const std::string& keyPath) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return nullptr;
  if (SSL_CTX_set_cipher_list(context, kPeerCiphers) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  if (LoadPair(context, certPath, keyPath)) return context;
  ERR_print_errors_fp(stderr);
  if (GeneratePair(context, certPath, keyPath)) return context;
  ERR_print_errors_fp(stderr);
  SSL_CTX_free(context);
  return nullptr;
}

ssl_ctx_st* GetServerTlsContext() {
  static std::mutex creating;
  static SSL_CTX* context = nullptr;
  std::lock_guard lock(creating);  // concurrent first callers wait for the one creation
  // Only success is remembered: after a failure the pointer is still null and the next call tries
  // again. The machine-wide flag therefore has no effect once a context exists.
  if (context != nullptr) return context;
  const bool machineWide = machineWideChannel.load();
  std::string certPath;
  std::string keyPath;
  if (!GetAppDataFilePath(certPath, machineWide, "cert.pem") || !GetAppDataFilePath(keyPath, machineWide, "key.pem")) {
    return nullptr;
  }
  context = CreateServerTlsContext(certPath, keyPath);
  return context;
}

}  // namespace torvix
