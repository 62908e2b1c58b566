// Both HTTP clients against the fake web server over real TLS on 127.0.0.1.
#include "net/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/HttpDownload.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "net/win/TlsContexts.h"
#include "tests/net/win/FakeWebServerProcess.h"
#include "tests/net/win/NetFakes.h"

namespace torvix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::FakeWebServerProcess;
using test::PythonFake;
using test::RecordedRequest;
using test::TestPki;

// Shortened so that the waiting cases end soon; their ratio is the product's.
HttpTimings TestTimings() {
  // The time-out cases are measured against these values: they may not end before receiveWait (1
  // s) and must end within whole (4 s) plus 5 s of slack.
  HttpTimings t;
  t.setup = milliseconds(10000);
  t.receiveWait = milliseconds(1000);
  t.whole = milliseconds(4000);
  return t;
}

// Steps through the alphabet by 7, so seed 0 gives a, h, o, v, c and so on, repeating only after
// 26 characters, which makes a shifted piece visible. Chunks5And20000 expects this very text for
// the fake's "pattern", so both sides must keep the same formula.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return s;
}

class HttpClientWin : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. The call also has to precede any TLS
  // use, since TestPki() initialises the contexts.
  void SetUp() override { ASSERT_TRUE(TestPki().ready) << "test PKI, ROOT store or TLS contexts"; }
};

struct WireCase {
  // Becomes the last part of the gtest name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::string answer;  // FakeWebServer answer JSON
  bool postOk;
  std::string postBody;
  bool getOk;  // SendRequest, and then the whole body can be read
  // Compared only when getOk is set; the other cases leave it at -1.
  int32_t getLength = -1;
  bool timesOut = false;  // both end only at a time-out
};

std::vector<WireCase> WireCases() {
  const std::string big = Pattern(20005, 0);
  // Columns left out keep getLength -1 and timesOut false. The two clients differ on purpose: a
  // 201 answer and a chunked body succeed for Post but not for Get. In OneBytePer200ms the 80
  // padding bytes alone take 16 s, while each gap stays far below receiveWait, so only the limit
  // on the whole request (4 s) can end it.
  return {
      {"Length5", R"({"status":200,"body":"hello","content_length":true})", true, "hello", true, 5},
      {"Status201Length0", R"({"status":201,"reason":"Created","content_length":true})", true, "", false},
      {"NoLengthCloseDelimited", R"({"status":200,"body":"hello"})", false, "", false},
      {"LengthNegative", R"({"status":200,"headers":[["Content-Length","-5"]],"body":"hello"})", false, "", false},
      {"OnlyXContentLength", R"({"status":200,"headers":[["X-Content-Length","5"]],"body":"hello"})", false, "", false},
      {"LowerCaseLength", R"({"status":200,"headers":[["content-length","5"]],"body":"hello"})", false, "", false},
      {"Chunks5And20000", R"({"status":200,"pattern":20005,"chunked":[5,20000]})", true, big, false},
      {"ChunkOverTheLimit", R"({"raw_hex":"485454502f312e3120323030204f4b0d0a0d0a3130303030310d0a78"})", false, "", false},
      {"StatusLineLongerThanTheBuffer", R"({"status":200,"reason":")" + std::string(16100, 'x') +
                                            R"(","body":"hello","content_length":true})",
       false, "", false},
      {"NotFoundWithALongBody", R"({"status":404,"reason":"Not Found","pattern":200000,"content_length":true})", false,
       "", false},
      {"SilentAfterTheHandshake", R"({"silent":true})", false, "", false, -1, true},
      {"OneBytePer200ms",
       R"({"status":200,"body":"hello","content_length":true,"drip_ms":200,"headers":[["X-Padding",")" +
           std::string(80, 'p') + R"("]]})",
       false, "", false, -1, true},
      {"CutMidBody", R"({"status":200,"body":"hello world","content_length":true,"cut_after":40})", false, "", false},
  };
}

// gtest finds this by argument-dependent lookup; without it a failure would print the raw bytes of
// the struct.
void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

class HttpWireCases : public HttpClientWin, public ::testing::WithParamInterface<WireCase> {};

TEST_P(HttpWireCases, Post) {
  const WireCase& c = GetParam();
  FakeWebServerProcess server;
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.Answer("*", c.answer));
  HttpClient client("localhost", server.Port(), TestTimings());
  client.SetBody("{}", "application/json");
  std::string response;
  const auto start = Clock::now();
  EXPECT_EQ(client.Post("/p", response), c.postOk);
  const auto took = Clock::now() - start;
  // A failed Post must leave the response empty, even when part of a body had arrived before the
  // connection was cut.
  EXPECT_EQ(response, c.postOk ? c.postBody : "");
  if (c.timesOut) {
    // The lower bound shows that the client really waited, and did not fail at once for some other
    // reason.
    EXPECT_GE(took, TestTimings().receiveWait);
    EXPECT_LT(took, TestTimings().whole + milliseconds(5000)) << "ended long after the whole request's limit";
  }
}

TEST_P(HttpWireCases, Get) {
  const WireCase& c = GetParam();
  FakeWebServerProcess server;
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.Answer("*", c.answer));
  NetworkSocketWin plain;
  SSLSocket tls(WebTlsContext(), &plain);
  ASSERT_EQ(tls.Connect("localhost", server.Port(), kProtocolTcp), kSocketOk);
  HttpDownload download(tls, "localhost", "/update.exe", TestTimings());
  const auto start = Clock::now();
  // Only the request and the answer's header are timed; the body is read afterwards by the test
  // itself.
  const bool sent = download.SendRequest();
  const auto took = Clock::now() - start;
  bool whole = false;
  if (sent) {
    // What the updater does next: exactly the content length, the wait of each receive bounded.
    std::string body(static_cast<size_t>(download.ContentLength()), '\0');
    size_t have = 0;
    tls.LimitTransfer(SetupLimit::Within(TestTimings().receiveWait));
    // A receive may return less than asked for, so the rest is requested again: with length 5 and
    // 2 bytes received, the next call asks for 3. Zero or a negative result ends the loop and
    // leaves the body incomplete. A length of 0 skips the loop and counts as whole.
    while (have < body.size()) {
      const int32_t got = tls.Receive(&body[have], body.size() - have);
      if (got < 1) break;
      have += static_cast<size_t>(got);
    }
    whole = have == body.size();
    if (c.getOk) {
      EXPECT_EQ(download.ContentLength(), c.getLength);
    }
  }
  // A bad answer may be refused by SendRequest or show up as a short body; either satisfies getOk
  // false. Status201Length0 has no body to miss, so there SendRequest itself has to refuse.
  EXPECT_EQ(sent && whole, c.getOk);
  if (c.timesOut) {
    EXPECT_FALSE(sent);
    EXPECT_GE(took, TestTimings().receiveWait);
    EXPECT_LT(took, TestTimings().whole + milliseconds(5000)) << "ended long after the request's limit";
  }
}

// Each table row runs once as Post and once as Get, under names such as
// Table/HttpWireCases.Post/Length5.
INSTANTIATE_TEST_SUITE_P(Table, HttpWireCases, ::testing::ValuesIn(WireCases()),
                         [](const ::testing::TestParamInfo<WireCase>& p) { return std::string(p.param.name); });

TEST_F(HttpClientWin, CertificateForAnotherHostIsRefused) {
  FakeWebServerProcess server("wrong-name");
  ASSERT_TRUE(server.Started());
  // The answer itself is a good one, so a refusal can only come from the connection. HttpClient
  // connects inside Post, whereas the download path already fails at Connect.
  ASSERT_TRUE(server.Answer("*", R"({"status":200,"body":"hello","content_length":true})"));
  HttpClient client("localhost", server.Port(), TestTimings());
  std::string response;
  EXPECT_FALSE(client.Post("/p", response));
  NetworkSocketWin plain;
  SSLSocket tls(WebTlsContext(), &plain);
  EXPECT_NE(tls.Connect("localhost", server.Port(), kProtocolTcp), kSocketOk);
  EXPECT_TRUE(server.Log().empty()) << "a request went to a server that is not the one asked for";
}

TEST_F(HttpClientWin, RequestsAsTheServerSeesThem) {
  FakeWebServerProcess server;
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.Answer("*", R"({"status":200,"content_length":true})"));
  HttpClient client("localhost", server.Port(), TestTimings());
  std::string response;
  ASSERT_TRUE(client.Post("/plain", response));
  client.SetBody("{\"x\":1}", "application/hal+json");
  // Replaces the default User-Agent although the case differs: the second request below carries
  // "user-agent" alone, not both spellings.
  client.SetHeader("user-agent", "Caller/1");
  ASSERT_TRUE(client.Post("/typed?_format=hal_json", response));

  NetworkSocketWin plain;
  SSLSocket tls(WebTlsContext(), &plain);
  ASSERT_EQ(tls.Connect("localhost", server.Port(), kProtocolTcp), kSocketOk);
  HttpDownload download(tls, "localhost", "/files/update.exe", TestTimings());
  EXPECT_TRUE(download.SendRequest());

  const std::vector<RecordedRequest> log = server.Log();
  // Fatal, because the entries are indexed below; the log holds the requests in the order they
  // were made.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].line, "POST /plain HTTP/1.1");
  // Comparing the whole list pins the order and also proves that no Content-Type is sent without a
  // body.
  EXPECT_EQ(log[0].HeaderNames(), (std::vector<std::string>{"Connection", "Content-Length", "Host", "User-Agent"}));
  EXPECT_EQ(log[0].Header("Host"), "localhost");
  EXPECT_EQ(log[0].Header("User-Agent"), "Torvix WebClient");
  EXPECT_EQ(log[0].Header("Connection"), "close");
  EXPECT_EQ(log[0].Header("Content-Length"), "0");
  EXPECT_EQ(log[1].line, "POST /typed?_format=hal_json HTTP/1.1");
  EXPECT_EQ(log[1].HeaderNames(),
            (std::vector<std::string>{"Connection", "Content-Length", "Content-Type", "Host", "user-agent"}));
  EXPECT_EQ(log[1].Header("user-agent"), "Caller/1");
  EXPECT_EQ(log[1].Header("Content-Type"), "application/hal+json");
  EXPECT_EQ(log[1].body, "{\"x\":1}");
  EXPECT_EQ(log[2].line, "GET /files/update.exe HTTP/1.1");
  EXPECT_EQ(log[2].headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Host", "localhost"},
                                {"Upgrade-Insecure-Requests", "1"},
                                {"User-Agent", "Torvix File Download Client"},
                                {"Connection", "close"}}));
}

TEST_F(HttpClientWin, PostThroughAnHttpProxy) {
  FakeWebServerProcess server;
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.Answer("*", R"({"status":201,"body":"{}","content_length":true})"));
  PythonFake proxy("proxy.py", {"--kind", "http", "--user", "anna", "--password", "geheim"});
  ASSERT_TRUE(proxy.Running());
  // Both passwords run against the same server, so its log adds up over the loop: one entry means
  // that only the right password got through.
  for (const char* password : {"geheim", "falsch"}) {
    SCOPED_TRACE(password);
    HttpClient client("localhost", server.Port(), TestTimings());
    client.SetProxy("http://127.0.0.1", proxy.Port(), "anna", password);
    client.SetBody("{\"a\":1}", "application/json");
    std::string response;
    const bool right = std::string(password) == "geheim";
    EXPECT_EQ(client.Post("/via-proxy", response), right);
    EXPECT_EQ(response, right ? "{}" : "");
  }
  const std::vector<RecordedRequest> log = server.Log();
  ASSERT_EQ(log.size(), 1u) << "the refused proxy let a request through";
  // The server sees the plain path and its own host name, with no trace of the proxy in the
  // request line.
  EXPECT_EQ(log[0].line, "POST /via-proxy HTTP/1.1");
  EXPECT_EQ(log[0].Header("Host"), "localhost");
  EXPECT_EQ(log[0].body, "{\"a\":1}");
}

}  // namespace
}  // namespace torvix
