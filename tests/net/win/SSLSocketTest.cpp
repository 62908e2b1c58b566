#include "net/win/SSLSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "net/win/TlsContexts.h"
#include "tests/net/win/NetFakes.h"

namespace torvix {
namespace {

using Clock = std::chrono::steady_clock;
using test::PythonFake;
using test::TestPki;

std::unique_ptr<PythonFake> TlsServer(const std::string& leaf, const std::string& mode) {
  const auto& pki = TestPki();
  auto server = std::make_unique<PythonFake>(
      "tls_server.py", std::vector<std::string>{"--cert", pki.Unix(leaf + ".pem"), "--key", pki.Unix(leaf + ".key"),
                                                "--mode", mode});
  EXPECT_TRUE(server->Running());
  return server;
}

std::string ReceiveSome(INetworkSocket& socket, size_t count) {
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    const int32_t n = socket.Receive(buffer, sizeof buffer);
    if (n < 1) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

class SSLSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestPki().ready) << "test PKI, ROOT store or TLS contexts"; }
};

TEST_F(SSLSocketTest, VerifiedConnectionCarriesData) {
  auto server = TlsServer("server", "echo");
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    NetworkSocketWin inner;
    SSLSocket tls(ControlTlsContext(), &inner);
    ASSERT_EQ(tls.Connect(host, server->Port(), kProtocolTcp), kSocketOk);
    std::string message(100000, 'm');
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(tls.Send(message.data(), message.size()), kSocketOk);
    EXPECT_EQ(ReceiveSome(tls, message.size()), message);
    tls.Close();
    char byte;
    EXPECT_EQ(tls.Send("x", 1), kSocketClosed);
    EXPECT_EQ(tls.Receive(&byte, 1), kSocketClosed);
    EXPECT_EQ(inner.Handle(), kNoSocket);
  }
}

TEST_F(SSLSocketTest, CertificateChecks) {
  struct Case {
    const char* leaf;
    bool verify;
    SocketResult expected;
  } cases[] = {
      {"server", true, kSocketOk},
      {"wrong-name", true, kSocketTlsError},
      {"other", true, kSocketTlsError},  // issued by a CA the machine does not trust
      {"other", false, kSocketOk},
      {"wrong-name", false, kSocketOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + (c.verify ? " verified" : " unverified"));
    auto server = TlsServer(c.leaf, "echo");
    NetworkSocketWin inner;
    SSLSocket tls(ControlTlsContext(), &inner);
    tls.SetVerify(c.verify);
    EXPECT_EQ(tls.Connect("localhost", server->Port(), kProtocolTcp), c.expected);
    if (c.expected != kSocketOk) {
      EXPECT_EQ(inner.Handle(), kNoSocket) << "a failed connect closes the socket";
    }
  }
}

TEST_F(SSLSocketTest, ExpectedPublicKey) {
  auto server = TlsServer("server", "echo");
  const std::string key = test::ReadFileBytes(TestPki().Windows("server.pub.pem"));
  ASSERT_FALSE(key.empty());
  std::string otherKey = key;
  otherKey[otherKey.size() / 2] ^= 1;
  const std::pair<std::string, SocketResult> cases[] = {{key, kSocketOk}, {otherKey, kSocketBadCertificate}};
  for (const auto& [expected, result] : cases) {
    NetworkSocketWin inner;
    SSLSocket tls(ControlTlsContext(), &inner);
    tls.SetExpectedPublicKey(expected);
    EXPECT_EQ(tls.Connect("localhost", server->Port(), kProtocolTcp), result);
  }
}

TEST_F(SSLSocketTest, TransferLimitEndsAReceiveFromASilentPeer) {
  auto server = TlsServer("server", "silent");
  NetworkSocketWin inner;
  SSLSocket tls(ControlTlsContext(), &inner);
  ASSERT_EQ(tls.Connect("localhost", server->Port(), kProtocolTcp), kSocketOk);
  tls.LimitTransfer(SetupLimit::Within(std::chrono::milliseconds(300)));
  char byte = 0;
  const auto start = Clock::now();
  EXPECT_EQ(tls.Receive(&byte, 1), kSocketConnectionError);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // The connection is still usable for a send; a later Close ends it as always.
  EXPECT_EQ(tls.Send("x", 1), kSocketOk);
  tls.Close();
  EXPECT_EQ(tls.Receive(&byte, 1), kSocketClosed);
}

TEST_F(SSLSocketTest, PeerCloseNotifyThenRawBytesAfterShutdown) {
  auto server = TlsServer("server", "notify-raw");
  for (const bool receiveFirst : {true, false}) {
    SCOPED_TRACE(receiveFirst ? "peer's close_notify read first" : "shutdown waits for it");
    NetworkSocketWin inner;
    SSLSocket tls(ControlTlsContext(), &inner);
    ASSERT_EQ(tls.Connect("localhost", server->Port(), kProtocolTcp), kSocketOk);
    char byte = 0;
    if (receiveFirst) {
      EXPECT_EQ(tls.Receive(&byte, 1), kSocketClosed);
    }
    tls.Shutdown();
    EXPECT_EQ(tls.Send("x", 1), kSocketClosed);
    // The TLS layer is gone, the TCP connection is not: the byte written after the peer's
    // close_notify arrives on the bare (blocking again) socket.
    ASSERT_EQ(inner.Receive(&byte, 1), 1);
    EXPECT_EQ(byte, 'R');
    tls.Close();
  }
}

TEST_F(SSLSocketTest, AcceptOnAListeningSocketIsPlain) {
  NetworkSocketWin inner;
  SSLSocket tls(ControlTlsContext(), &inner);
  ASSERT_EQ(tls.Listen(2, "0", kProtocolTcp), kSocketOk);
  NetworkSocketWin client;
  ASSERT_EQ(client.Connect("127.0.0.1", std::to_string(inner.LocalPort()), kProtocolTcp), kSocketOk);
  auto accepted = tls.Accept();
  ASSERT_NE(dynamic_cast<NetworkSocketWin*>(accepted.get()), nullptr);
  ASSERT_EQ(client.Send("p", 1), kSocketOk);
  char byte = 0;
  EXPECT_EQ(accepted->Receive(&byte, 1), 1);
  EXPECT_EQ(byte, 'p');
}

// A receiver blocked on a silent peer and a sender blocked on a full send buffer, and a
// third thread that closes: both must come back promptly, every time, and nothing may be
// freed under them (the Wine run of this test is also what ASan cannot see: it is the
// Windows code path).
TEST_F(SSLSocketTest, CloseFromAnotherThreadUnblocksReceiveAndSend) {
  auto server = TlsServer("server", "stall");
  constexpr int kIterations = 150;
  std::mt19937 random(12345);
  int64_t longestMs[2] = {0, 0};  // receiver only, receiver and sender
  for (int i = 0; i < kIterations; ++i) {
    NetworkSocketWin inner;
    SSLSocket tls(ControlTlsContext(), &inner);
    ASSERT_EQ(tls.Connect("localhost", server->Port(), kProtocolTcp), kSocketOk) << "iteration " << i;
    std::atomic<int> done{0};
    int32_t received = 0;
    SocketResult sent = kSocketOk;
    std::thread receiver([&] {
      char buffer[256];
      received = tls.Receive(buffer, sizeof buffer);
      ++done;
    });
    const bool withSender = i % 2 == 0;
    std::thread sender;
    if (withSender) {
      sender = std::thread([&] {
        const std::string chunk(1 << 16, 's');
        while ((sent = tls.Send(chunk.data(), chunk.size())) == kSocketOk) {
        }
        ++done;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    const auto start = Clock::now();
    tls.Close();
    const int expectedDone = withSender ? 2 : 1;
    while (done < expectedDone && Clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    longestMs[withSender] = std::max(longestMs[withSender], ms);
    // Close wakes them at once; the bound of 5 s leaves a loaded machine its scheduling (the
    // longest times are printed below).
    ASSERT_EQ(done, expectedDone) << "iteration " << i << ": a call is still blocked after Close";
    receiver.join();
    if (sender.joinable()) sender.join();
    EXPECT_LT(received, 0);
    if (withSender) {
      EXPECT_NE(sent, kSocketOk);
    }
  }
  std::printf("Close unblocked the blocked calls in %d iterations; longest %lld ms with a receiver only, %lld ms "
              "with a blocked sender too\n",
              kIterations, static_cast<long long>(longestMs[0]), static_cast<long long>(longestMs[1]));
}

}  // namespace
}  // namespace torvix
