#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/win/WinText.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "net/win/TlsContexts.h"
#include "tests/net/win/NetFakes.h"

namespace torvix {
namespace {

X509* ReadCertificate(const std::string& path) {
  const std::string pem = test::ReadFileBytes(path);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return certificate;
}

// A client over PeerClientTlsContext against a server socket over `server`, in process.
SocketResult PeerHandshake(ssl_ctx_st* server, const std::string* expectedKey, std::string* seenKey) {
  NetworkSocketWin listener;
  if (listener.Listen(1, "0", kProtocolTcp) != kSocketOk) return kSocketConnectionError;
  const std::string port = std::to_string(listener.LocalPort());
  SocketResult serverResult = kSocketConnectionError;
  std::thread serverThread([&] {
    auto accepted = listener.Accept();
    if (!accepted) return;
    SSLSocket tls(server, accepted.get());
    serverResult = tls.HandshakeAsServer();
    char byte = 0;
    if (serverResult == kSocketOk && tls.Receive(&byte, 1) == 1) tls.Send(&byte, 1);
    tls.Close();
  });
  NetworkSocketWin inner;
  SSLSocket client(PeerClientTlsContext(), &inner);
  client.SetVerify(false);
  if (expectedKey != nullptr) client.SetExpectedPublicKey(*expectedKey);
  SocketResult result = client.Connect("127.0.0.1", port, kProtocolTcp);
  if (result == kSocketOk) {
    if (seenKey != nullptr) *seenKey = client.PeerPublicKeyPem();
    char byte = 'e';
    if (client.Send(&byte, 1) != kSocketOk || client.Receive(&byte, 1) != 1 || byte != 'e') {
      result = kSocketConnectionError;
    }
  }
  client.Close();
  serverThread.join();
  return result;
}

class ServerTlsContextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::TestPki().ready); }
  test::ScratchDir dir_;
};

TEST_F(ServerTlsContextTest, GeneratesReusesAndReplacesTheCertificate) {
  const std::string cert = dir_.File("cert.pem");
  const std::string key = dir_.File("key.pem");
  ssl_ctx_st* first = CreateServerTlsContext(cert, key);
  ASSERT_NE(first, nullptr);

  X509* certificate = ReadCertificate(cert);
  ASSERT_NE(certificate, nullptr);
  char name[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
  EXPECT_STREQ(name, "Torvix Admin Self Signed");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)), 0);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get_serialNumber(certificate)), 0);
  EXPECT_EQ(X509_get_version(certificate), 2);
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate));
  EXPECT_EQ(days, 3650);
  EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
  char curve[64] = {};
  EVP_PKEY_get_utf8_string_param(publicKey, "group", curve, sizeof curve, nullptr);
  EXPECT_STREQ(curve, "secp521r1");
  X509_free(certificate);
  EXPECT_NE(test::ReadFileBytes(key).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

  // The key file is for this account alone: no entry for everyone, the users or the
  // authenticated users. (Windows keeps exactly the one entry the file was made with; Wine
  // shows its own default for new files, which also leaves those groups out.)
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(Utf8ToWideString(key).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &sddl, nullptr));
  const std::string text = WideToUtf8String(sddl);
  for (const char* group : {";WD)", ";BU)", ";AU)"}) EXPECT_EQ(text.find(group), std::string::npos) << text;
  ::LocalFree(sddl);
  ::LocalFree(descriptor);

  // A handshake with the generated pair; the client learns the key it will expect next time.
  std::string serverKey;
  ASSERT_EQ(PeerHandshake(first, nullptr, &serverKey), kSocketOk);
  ASSERT_FALSE(serverKey.empty());
  std::string otherKey = serverKey;
  otherKey[otherKey.size() / 2] ^= 1;
  EXPECT_EQ(PeerHandshake(first, &serverKey, nullptr), kSocketOk);
  EXPECT_EQ(PeerHandshake(first, &otherKey, nullptr), kSocketBadCertificate);

  // An existing pair is used as it is.
  const std::string certText = test::ReadFileBytes(cert);
  ssl_ctx_st* second = CreateServerTlsContext(cert, key);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(test::ReadFileBytes(cert), certText);
  EXPECT_EQ(PeerHandshake(second, &serverKey, nullptr), kSocketOk);

  // A key that does not belong to the certificate, or a missing key, makes a new pair.
  for (const bool remove : {false, true}) {
    if (remove) {
      ::DeleteFileW(Utf8ToWideString(key).c_str());
    } else {
      test::WriteFileBytes(key, test::ReadFileBytes(test::TestPki().Windows("other.key")));
    }
    const std::string before = test::ReadFileBytes(cert);
    ssl_ctx_st* renewed = CreateServerTlsContext(cert, key);
    ASSERT_NE(renewed, nullptr);
    EXPECT_NE(test::ReadFileBytes(cert), before);
    EXPECT_EQ(PeerHandshake(renewed, &serverKey, nullptr), kSocketBadCertificate);
    SSL_CTX_free(renewed);
  }
  SSL_CTX_free(first);
  SSL_CTX_free(second);
}

TEST_F(ServerTlsContextTest, ConcurrentFirstCallsShareOneContext) {
  std::vector<ssl_ctx_st*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = GetServerTlsContext(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(std::set<ssl_ctx_st*>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
}  // namespace torvix
