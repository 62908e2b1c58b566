// The proxy handshakes against the fake proxies, through the Winsock socket, with TLS to a
// test server behind them.
#include <gtest/gtest.h>

#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "tests/net/win/NetFakes.h"

namespace torvix {
namespace {

using test::PythonFake;
using test::TestPki;

class ProxyWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestPki().ready);
    echo_ = std::make_unique<PythonFake>(
        "tls_server.py", std::vector<std::string>{"--cert", TestPki().Unix("server.pem"), "--key",
                                                  TestPki().Unix("server.key")});
    ASSERT_TRUE(echo_->Running());
  }
  std::unique_ptr<PythonFake> echo_;
};

struct ProxyCase {
  const char* kind;    // "socks5" or "http"
  const char* script;
  const char* proxyUser;  // what the proxy demands (null: nothing)
  const char* user;       // what the client offers
  const char* password;
  const char* target;
  SocketResult expected;
};

TEST_F(ProxyWinTest, TunnelsAndFailures) {
  const ProxyCase cases[] = {
      {"socks5", "ok", nullptr, "", "", "localhost", kSocketOk},
      {"socks5", "ok", nullptr, "", "", "127.0.0.1", kSocketOk},
      {"socks5", "ok", "alice", "alice", "secret", "localhost", kSocketOk},
      {"socks5", "ok", "alice", "alice", "wrong", "localhost", kSocketProxyAuthFailed},
      {"socks5", "bound-name", nullptr, "", "", "localhost", kSocketOk},
      {"socks5", "refuse", nullptr, "", "", "localhost", kSocketProxyError},
      {"socks5", "bad-version", nullptr, "", "", "localhost", kSocketProxyError},
      {"socks5", "auth-fail", nullptr, "bob", "pw", "localhost", kSocketProxyAuthFailed},
      {"socks5", "reply-fail", nullptr, "", "", "localhost", kSocketProxyError},
      {"http", "ok", nullptr, "", "", "localhost", kSocketOk},
      {"http", "ok", "alice", "alice", "secret", "127.0.0.1", kSocketOk},
      {"http", "ok", "alice", "", "", "localhost", kSocketProxyAuthRequired},
      {"http", "ok-eof", nullptr, "", "", "localhost", kSocketTlsError},  // tunnel "up", then nothing
      {"http", "403", nullptr, "", "", "localhost", kSocketProxyAuthFailed},
      {"http", "407", nullptr, "", "", "localhost", kSocketProxyAuthRequired},
      {"http", "500", nullptr, "", "", "localhost", kSocketProxyError},
      {"http", "garbage", nullptr, "", "", "localhost", kSocketProxyError},
      {"http", "long-line", nullptr, "", "", "localhost", kSocketProxyError},
      {"http", "long-header", nullptr, "", "", "localhost", kSocketProxyError},
      {"http", "cut-short", nullptr, "", "", "localhost", kSocketProxyError},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.script + " user " + c.user);
    std::vector<std::string> args = {"--kind", c.kind, "--script", c.script};
    if (c.proxyUser != nullptr) args.insert(args.end(), {"--user", c.proxyUser, "--password", "secret"});
    PythonFake proxy("proxy.py", args);
    ASSERT_TRUE(proxy.Running());
    NetworkSocketWin inner;
    SSLSocket tls(ControlTlsContext(), &inner);
    // The scheme picks the protocol; "http://" and a bare host both speak CONNECT.
    const std::string url = std::string(c.kind) == "socks5" ? "socks5://127.0.0.1" : "127.0.0.1";
    tls.SetProxy(url, proxy.Port(), c.user, c.password);
    const SocketResult result = tls.Connect(c.target, echo_->Port(), kProtocolTcp);
    ASSERT_EQ(result, c.expected);
    if (result == kSocketOk) {
      ASSERT_EQ(tls.Send("through", 7), kSocketOk);
      char buffer[16] = {};
      ASSERT_EQ(tls.Receive(buffer, sizeof buffer), 7);
      EXPECT_EQ(std::string(buffer, 7), "through");
    }
    tls.Close();
  }
}

TEST_F(ProxyWinTest, ClearedProxyFlagConnectsDirectly) {
  NetworkSocketWin inner;
  SSLSocket tls(ControlTlsContext(), &inner);
  tls.SetProxy("socks5://127.0.0.1", "1", "", "");  // nothing listens on port 1
  tls.SetProxyEnabled(false);
  EXPECT_EQ(tls.Connect("localhost", echo_->Port(), kProtocolTcp), kSocketOk);
}

}  // namespace
}  // namespace torvix
