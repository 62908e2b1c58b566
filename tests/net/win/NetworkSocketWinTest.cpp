#include "net/win/NetworkSocketWin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace torvix {
namespace {

class NetworkSocketWinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitWinsock()); }

  // A listener on a free port of 127.0.0.1's machine.
  static std::unique_ptr<NetworkSocketWin> Listener(std::string& port) {
    auto listener = std::make_unique<NetworkSocketWin>();
    EXPECT_EQ(listener->Listen(4, "0", kProtocolTcp), kSocketOk);
    port = std::to_string(listener->LocalPort());
    return listener;
  }
};

TEST_F(NetworkSocketWinTest, ConnectSendReceiveAndPeerClose) {
  std::string port;
  auto listener = Listener(port);
  NetworkSocketWin client;
  ASSERT_EQ(client.Connect("127.0.0.1", port, kProtocolTcp), kSocketOk);
  auto server = listener->Accept();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(client.SetNoDelay(true), 0);

  // Bigger than any socket buffer, so the send really is completed by several calls.
  std::string big(4 << 20, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::thread sender([&] { EXPECT_EQ(client.Send(big.data(), big.size()), kSocketOk); });
  std::string got;
  std::vector<char> buffer(65536);
  while (got.size() < big.size()) {
    const int32_t n = server->Receive(buffer.data(), buffer.size());
    ASSERT_GT(n, 0);
    got.append(buffer.data(), static_cast<size_t>(n));
  }
  sender.join();
  EXPECT_EQ(got, big);

  client.Close();
  client.Close();  // closing twice is fine
  EXPECT_EQ(server->Receive(buffer.data(), buffer.size()), kSocketConnectionError);  // orderly close
  EXPECT_EQ(client.Send("x", 1), kSocketConnectionError);
}

TEST_F(NetworkSocketWinTest, TransferLimitEndsWaitsForASilentPeer) {
  using Clock = std::chrono::steady_clock;
  std::string port;
  auto listener = Listener(port);
  NetworkSocketWin client;
  ASSERT_EQ(client.Connect("127.0.0.1", port, kProtocolTcp), kSocketOk);
  auto server = listener->Accept();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->Send("ab", 2), kSocketOk);

  // Data that is there arrives within the limit; then the silent peer makes it give up.
  client.LimitTransfer(SetupLimit::Within(std::chrono::milliseconds(300)));
  char buffer[8];
  ASSERT_EQ(client.Receive(buffer, sizeof buffer), 2);
  const auto start = Clock::now();
  EXPECT_EQ(client.Receive(buffer, sizeof buffer), kSocketConnectionError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  // A peer that takes nothing: sending gives up once the buffers are full and the limit passed.
  client.LimitTransfer(SetupLimit::Within(std::chrono::milliseconds(300)));
  std::string big(64 << 20, 'x');
  EXPECT_EQ(client.Send(big.data(), big.size()), kSocketConnectionError);
  // Without a limit the socket waits as long as the peer again; here the peer answers.
  client.LimitTransfer(SetupLimit());
  ASSERT_EQ(server->Send("c", 1), kSocketOk);
  EXPECT_EQ(client.Receive(buffer, sizeof buffer), 1);
}

TEST_F(NetworkSocketWinTest, ConnectFailures) {
  std::string port;
  auto listener = Listener(port);
  listener->Close();  // nobody listens there any more
  NetworkSocketWin socket;
  EXPECT_EQ(socket.Connect("127.0.0.1", port, kProtocolTcp), kSocketConnectionError);
  EXPECT_EQ(socket.Connect("no-such-host.invalid", "80", kProtocolTcp), kSocketConnectionError);

  socket.SetProxy("socks5://127.0.0.1", port, "", "");
  EXPECT_EQ(socket.Connect("example.org", "80", kProtocolTcp), kSocketProxyError);
  socket.SetProxy("http://127.0.0.1", port, "", "");
  EXPECT_EQ(socket.Connect("example.org", "80", kProtocolTcp), kSocketProxyError);
}

TEST_F(NetworkSocketWinTest, ReconnectClosesTheOldConnection) {
  std::string port;
  auto listener = Listener(port);
  NetworkSocketWin client;
  ASSERT_EQ(client.Connect("127.0.0.1", port, kProtocolTcp), kSocketOk);
  auto first = listener->Accept();
  ASSERT_EQ(client.Connect("localhost", port, kProtocolTcp), kSocketOk);
  auto second = listener->Accept();
  char byte = 0;
  EXPECT_EQ(first->Receive(&byte, 1), kSocketConnectionError);
  ASSERT_EQ(client.Send("z", 1), kSocketOk);
  EXPECT_EQ(second->Receive(&byte, 1), 1);
  EXPECT_EQ(byte, 'z');
}

TEST_F(NetworkSocketWinTest, ListenOnATakenPort) {
  std::string port;
  auto listener = Listener(port);
  NetworkSocketWin other;
  EXPECT_EQ(other.Listen(4, port, kProtocolTcp), kSocketPortInUse);
  EXPECT_EQ(other.Listen(4, "not-a-port", kProtocolTcp), kSocketPortInUse);
}

TEST_F(NetworkSocketWinTest, AddressLiterals) {
  NetworkSocketWin socket;
  uint8_t v4[4] = {};
  ASSERT_TRUE(socket.ParseIPv4("192.168.10.200", v4));
  EXPECT_EQ(std::vector<uint8_t>(v4, v4 + 4), (std::vector<uint8_t>{192, 168, 10, 200}));
  uint8_t v6[16] = {};
  ASSERT_TRUE(socket.ParseIPv6("::1", v6));
  std::vector<uint8_t> loopback(16, 0);
  loopback[15] = 1;
  EXPECT_EQ(std::vector<uint8_t>(v6, v6 + 16), loopback);
  ASSERT_TRUE(socket.ParseIPv6("2001:db8::ff00:42:8329", v6));
  EXPECT_EQ(v6[0], 0x20);
  EXPECT_EQ(v6[15], 0x29);

  for (const char* notV4 : {"example.org", "::1", "1.2.3", "256.1.1.1", ""}) {
    EXPECT_FALSE(socket.ParseIPv4(notV4, v4)) << notV4;
  }
  for (const char* notV6 : {"example.org", "127.0.0.1", "1::2::3", ""}) {
    EXPECT_FALSE(socket.ParseIPv6(notV6, v6)) << notV6;
  }
}

}  // namespace
}  // namespace torvix
