// The set-up of a TLS connection (TCP connect, proxy exchange, handshake) against peers on
// 127.0.0.1 that never answer: each waiting step gives up when the one deadline passes, with
// the result that its failure maps to, and a Close from another thread ends any of them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "net/win/TlsContexts.h"
#include "tests/net/win/NetFakes.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PythonFake;
using test::TestPki;

// Peers that stop answering at each step of the set-up.
class ConnectionSetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(TestPki().ready);
    const auto& pki = TestPki();
    fullBacklog_ = new PythonFake("full_backlog.py", {});
    noHandshake_ = new PythonFake("tls_server.py", {"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key"),
                                                    "--mode", "no-handshake"});
    socksSilent_ = new PythonFake("proxy.py", {"--kind", "socks5", "--script", "silent"});
    socksOk_ = new PythonFake("proxy.py", {"--kind", "socks5", "--script", "ok"});
    httpSilent_ = new PythonFake("proxy.py", {"--kind", "http", "--script", "silent"});
    httpNoLineEnd_ = new PythonFake("proxy.py", {"--kind", "http", "--script", "no-crlf"});
  }
  static void TearDownTestSuite() {
    for (PythonFake** fake : {&fullBacklog_, &noHandshake_, &socksSilent_, &socksOk_, &httpSilent_, &httpNoLineEnd_}) {
      delete *fake;
      *fake = nullptr;
    }
  }
  void SetUp() override {
    for (PythonFake* fake : {fullBacklog_, noHandshake_, socksSilent_, socksOk_, httpSilent_, httpNoLineEnd_}) {
      ASSERT_TRUE(fake != nullptr && fake->Running());
    }
  }

  struct Stall {
    const char* name;
    std::string port;       // of the target
    std::string proxyUrl;   // empty: direct
    std::string proxyPort;
    SocketResult expected;  // when the deadline passes
  };
  static std::vector<Stall> Stalls() {
    return {
        {"connect never answered", fullBacklog_->Port(), "", "", kSocketConnectionError},
        {"TLS hello never answered", noHandshake_->Port(), "", "", kSocketTlsError},
        {"SOCKS5 proxy silent after the greeting", "1", "socks5://127.0.0.1", socksSilent_->Port(), kSocketProxyError},
        {"HTTP proxy silent after the request", "1", "127.0.0.1", httpSilent_->Port(), kSocketProxyError},
        {"HTTP status line without its end", "1", "127.0.0.1", httpNoLineEnd_->Port(), kSocketProxyError},
        {"connect to the proxy never answered", "1", "127.0.0.1", fullBacklog_->Port(), kSocketProxyError},
        // The handshake gets what the proxy exchange left of the same limit.
        {"TLS hello never answered behind a proxy", noHandshake_->Port(), "socks5://127.0.0.1", socksOk_->Port(),
         kSocketTlsError},
    };
  }
  static void Aim(SSLSocket& tls, const Stall& stall) {
    if (stall.proxyUrl.empty()) {
      tls.SetProxyEnabled(false);
    } else {
      tls.SetProxy(stall.proxyUrl, stall.proxyPort, "", "");
    }
  }

  static PythonFake* fullBacklog_;
  static PythonFake* noHandshake_;
  static PythonFake* socksSilent_;
  static PythonFake* socksOk_;
  static PythonFake* httpSilent_;
  static PythonFake* httpNoLineEnd_;
};

PythonFake* ConnectionSetupTest::fullBacklog_ = nullptr;
PythonFake* ConnectionSetupTest::noHandshake_ = nullptr;
PythonFake* ConnectionSetupTest::socksSilent_ = nullptr;
PythonFake* ConnectionSetupTest::socksOk_ = nullptr;
PythonFake* ConnectionSetupTest::httpSilent_ = nullptr;
PythonFake* ConnectionSetupTest::httpNoLineEnd_ = nullptr;

constexpr auto kLimit = 600ms;
// What the end of a wait may take beyond the deadline: one wait slice, the close and a
// busy machine (a stall that ignored the deadline would go on to the fake's own end).
constexpr auto kMargin = 8000ms;

TEST_F(ConnectionSetupTest, EachStepGivesUpWhenTheDeadlinePasses) {
  for (const Stall& stall : Stalls()) {
    SCOPED_TRACE(stall.name);
    NetworkSocketWin inner;
    SSLSocket tls(ControlTlsContext(), &inner);
    Aim(tls, stall);
    const auto begin = Clock::now();
    tls.LimitSetup(SetupLimit::Within(kLimit));
    const SocketResult result = tls.Connect("localhost", stall.port, kProtocolTcp);
    const auto took = Clock::now() - begin;
    EXPECT_EQ(result, stall.expected);
    EXPECT_GE(took, kLimit);
    EXPECT_LT(took, kLimit + kMargin);
    EXPECT_EQ(inner.Handle(), kNoSocket) << "a failed set-up closes the socket";
  }
}

TEST_F(ConnectionSetupTest, CloseFromAnotherThreadEndsEachWait) {
  for (const Stall& stall : Stalls()) {
    SCOPED_TRACE(stall.name);
    NetworkSocketWin inner;
    SSLSocket tls(ControlTlsContext(), &inner);
    Aim(tls, stall);
    // No deadline: only the Close ends it.
    std::atomic<bool> returned{false};
    SocketResult result = kSocketOk;
    std::thread connecting([&] {
      result = tls.Connect("localhost", stall.port, kProtocolTcp);
      returned = true;
    });
    std::this_thread::sleep_for(300ms);  // well inside the wait
    EXPECT_FALSE(returned);
    const auto begin = Clock::now();
    tls.Close();
    while (!returned && Clock::now() - begin < 5s) std::this_thread::sleep_for(1ms);
    const auto took = Clock::now() - begin;
    connecting.join();
    EXPECT_LT(took, 3s);  // at once, but a loaded machine schedules late
    EXPECT_EQ(result, kSocketClosed);
    EXPECT_EQ(inner.Handle(), kNoSocket);
  }
}

}  // namespace
}  // namespace torvix
