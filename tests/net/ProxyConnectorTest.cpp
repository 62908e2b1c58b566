/*
 * Tests the SOCKS5 and HTTP CONNECT handshakes against a scripted socket that plays the proxy's
 * bytes. Table rows give what the proxy sends, the result expected and, in many rows, the exact
 * bytes sent to it. On success the bytes after the handshake must still be unread, because they
 * belong to the tunnelled connection. Other tests tell a closed connection from an abandoned
 * set-up, check what is logged, and cover the parsing of integers, status lines and proxy
 * addresses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "core/Log.h"
#include "net/ProxyConnector.h"
#include "tests/net/ScriptedSocket.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::Bytes;
using test::ScriptedSocket;

// Version 5, then two methods on offer: 0 for no login, 2 for user and password. Both are offered
// even without a user, as UserPasswordWithoutUser shows.
const std::string kGreeting = Bytes({0x05, 0x02, 0x00, 0x02});
const std::string kReplyIPv4 = Bytes({0x05, 0x00, 0x00, 0x01, 10, 0, 0, 1, 0x1F, 0x54});

struct SocksCase {
  const char* name;
  std::string user;
  std::string password;
  std::string host;
  std::string port;
  std::vector<std::string> script;
  SocketResult expected;
  std::string expectedSent;  // empty: not checked
  // Follows the handshake in the script, so reading too far or too little is caught. Compared only
  // on success.
  std::string expectedUnread = "DATA";
};

// A host or port that cannot be put into a request is refused only after the method reply, so
// those rows expect the greeting and nothing more. Names, users and passwords are sent behind a
// one-byte length, so 256 characters are too many. A login reply that refuses or is cut gives
// kSocketProxyAuthFailed; the other failures here give kSocketProxyError. Address type 9 in a
// reply counts as having no address: just the two port bytes are read.
std::vector<SocksCase> SocksCases() {
  // Command 1 is connect and address type 1 is IPv4; 0x1F54 is port 8020.
  const std::string request4 = Bytes({0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x54});
  std::string v6Request = Bytes({0x05, 0x01, 0x00, 0x04});
  // ::1 is fifteen zero bytes and a 1; 0x01BB is port 443.
  v6Request += std::string(15, '\0') + Bytes({1, 0x01, 0xBB});
  // Type 3 sends the name itself behind its length, 11, and leaves the lookup to the proxy.
  const std::string nameRequest = Bytes({0x05, 0x01, 0x00, 0x03, 11}) + "example.org" + Bytes({0x00, 0x50});
  // clang-format off
  return {
      {"NoAuthIPv4", "", "", "127.0.0.1", "8020", {Bytes({5, 0}), kReplyIPv4, "DATA"}, kSocketOk,
       kGreeting + request4},
      {"NoAuthChosenDespiteUser", "user", "pw", "127.0.0.1", "8020", {Bytes({5, 0}), kReplyIPv4, "DATA"}, kSocketOk,
       kGreeting + request4},
      {"UserPassword", "user", "pw", "127.0.0.1", "8020", {Bytes({5, 2}), Bytes({1, 0}), kReplyIPv4, "DATA"},
       kSocketOk, kGreeting + Bytes({1, 4}) + "user" + Bytes({2}) + "pw" + request4},
      {"UserPasswordWithoutUser", "", "", "127.0.0.1", "8020", {Bytes({5, 2}), Bytes({1, 0}), kReplyIPv4, "DATA"},
       kSocketOk, kGreeting + Bytes({1, 0, 0}) + request4},
      {"IPv6Target", "", "", "::1", "443", {Bytes({5, 0}), kReplyIPv4, "DATA"}, kSocketOk, kGreeting + v6Request},
      {"NameTarget", "", "", "example.org", "80", {Bytes({5, 0}), kReplyIPv4, "DATA"}, kSocketOk,
       kGreeting + nameRequest},
      {"ReplyByteByByte", "", "", "127.0.0.1", "8020",
       {Bytes({5}), Bytes({0}), Bytes({5}), Bytes({0}), Bytes({0}), Bytes({1}), Bytes({10, 0}), Bytes({0, 1, 0x1F}),
        Bytes({0x54}), "DATA"},
       kSocketOk, kGreeting + request4},
      {"BoundName", "", "", "127.0.0.1", "8020",
       {Bytes({5, 0}), Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0, 80}) + "DATA"}, kSocketOk, ""},
      {"BoundIPv6", "", "", "127.0.0.1", "8020",
       {Bytes({5, 0}), Bytes({5, 0, 0, 4}) + std::string(16, '\x01') + Bytes({0, 80}) + "DATA"}, kSocketOk, ""},
      {"BoundUnknownType", "", "", "127.0.0.1", "8020", {Bytes({5, 0}), Bytes({5, 0, 0, 9, 0, 80}) + "DATA"},
       kSocketOk, ""},
      {"MethodRefused", "", "", "127.0.0.1", "8020", {Bytes({5, 0xFF}), "DATA"}, kSocketProxyError, kGreeting},
      {"WrongVersion", "", "", "127.0.0.1", "8020", {Bytes({4, 0}), "DATA"}, kSocketProxyError, kGreeting},
      {"GreetingCut", "", "", "127.0.0.1", "8020", {Bytes({5})}, kSocketProxyError, kGreeting, ""},
      {"AuthRefused", "user", "pw", "127.0.0.1", "8020", {Bytes({5, 2}), Bytes({1, 1}), "DATA"},
       kSocketProxyAuthFailed, ""},
      {"AuthReplyCut", "user", "pw", "127.0.0.1", "8020", {Bytes({5, 2}), Bytes({1})}, kSocketProxyAuthFailed, "",
       ""},
      {"ReplyCodeFailure", "", "", "127.0.0.1", "8020", {Bytes({5, 0}), Bytes({5, 5, 0, 1}), "DATA"},
       kSocketProxyError, ""},
      {"ReplyWrongVersion", "", "", "127.0.0.1", "8020", {Bytes({5, 0}), Bytes({4, 0, 0, 1}), "DATA"},
       kSocketProxyError, ""},
      {"BoundAddressCut", "", "", "127.0.0.1", "8020", {Bytes({5, 0}), Bytes({5, 0, 0, 1, 10, 0})},
       kSocketProxyError, "", ""},
      {"PortZeroSendsNoRequest", "", "", "127.0.0.1", "0", {Bytes({5, 0}), "DATA"}, kSocketProxyError, kGreeting},
      {"PortNotANumber", "", "", "127.0.0.1", "http", {Bytes({5, 0}), "DATA"}, kSocketProxyError, kGreeting},
      {"PortTooLarge", "", "", "127.0.0.1", "65536", {Bytes({5, 0}), "DATA"}, kSocketProxyError, kGreeting},
      {"NameTooLong", "", "", std::string(256, 'a'), "80", {Bytes({5, 0}), "DATA"}, kSocketProxyError, kGreeting},
      {"UserTooLong", std::string(256, 'u'), "pw", "127.0.0.1", "80", {Bytes({5, 2}), "DATA"}, kSocketProxyError,
       kGreeting},
      {"PasswordTooLong", "u", std::string(256, 'p'), "127.0.0.1", "80", {Bytes({5, 2}), "DATA"}, kSocketProxyError,
       kGreeting},
  };
  // clang-format on
}

TEST(Socks5, HandshakeTable) {
  for (const SocksCase& c : SocksCases()) {
    SCOPED_TRACE(c.name);
    ScriptedSocket socket;
    // Hosts entered here go out as addresses of 4 or 16 bytes; "example.org" has no entry and goes
    // out as a name.
    socket.literals["127.0.0.1"] = {127, 0, 0, 1};
    std::vector<uint8_t> loopback6(16, 0);
    loopback6[15] = 1;
    socket.literals["::1"] = loopback6;
    socket.Script(c.script);
    SOCKSProxyConnector connector(socket, c.host, c.port, c.user, c.password);
    EXPECT_EQ(connector.Connect(), c.expected);
    if (!c.expectedSent.empty()) {
      EXPECT_EQ(socket.sent, c.expectedSent);
    }
    if (c.expected == kSocketOk) {
      EXPECT_EQ(socket.Unread(), c.expectedUnread);
    }
  }
}

TEST(Socks5, SendFailuresAreProxyErrors) {
  for (int failingSend = 0; failingSend < 3; ++failingSend) {
    ScriptedSocket socket;
    socket.literals["127.0.0.1"] = {127, 0, 0, 1};
    // Choosing method 2 makes the handshake three sends long: greeting, login and request. Each
    // fails in turn, and a login that cannot be sent is a proxy error, not a refused login.
    socket.Script({Bytes({5, 2}), Bytes({1, 0}), kReplyIPv4});
    socket.FailSendsAfter(failingSend);
    SOCKSProxyConnector connector(socket, "127.0.0.1", "80", "u", "p");
    EXPECT_EQ(connector.Connect(), kSocketProxyError) << "send " << failingSend;
  }
}

struct HttpCase {
  const char* name;
  std::vector<std::string> script;
  SocketResult expected;
  std::string expectedUnread = "";
};

// 403 and 407 have results of their own, 500 only the general one. A status line needs its line
// end, so "HTTP/1.1 200" cut there fails; once it is whole, the stream may end within the headers
// and the connection still succeeds.
std::vector<HttpCase> HttpCases() {
  return {
      {"OkWithHeaders",
       {"HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\nVia: y\r\n\r\nDATA"},
       kSocketOk,
       "DATA"},
      {"OkHttp10InChunks", {"HTTP/1.0 2", "00 OK\r", "\n", "\r\n", "DATA"}, kSocketOk, "DATA"},
      {"OkThenEndOfStream", {"HTTP/1.1 200 OK\r\n"}, kSocketOk},
      {"OkHeadersThenEndOfStream", {"HTTP/1.1 200 OK\r\nA: b\r\n"}, kSocketOk},
      {"Forbidden", {"HTTP/1.1 403 Forbidden\r\n\r\n"}, kSocketProxyAuthFailed},
      {"AuthRequired", {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, kSocketProxyAuthRequired},
      {"ServerError", {"HTTP/1.1 500 Internal Server Error\r\n\r\n"}, kSocketProxyError},
      {"GarbageStatus", {"garbage\r\n\r\n"}, kSocketProxyError},
      {"NoAnswer", {}, kSocketProxyError},
      {"StatusLineCut", {"HTTP/1.1 200"}, kSocketProxyError},
      {"StatusLineTooLong", {"HTTP/1.1 200 " + std::string(5000, 'x') + "\r\n\r\n"}, kSocketProxyError},
      {"HeaderLineTooLong", {"HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'x') + "\r\n\r\n"}, kSocketProxyError},
  };
}

TEST(HttpConnect, AnswerTable) {
  for (const HttpCase& c : HttpCases()) {
    SCOPED_TRACE(c.name);
    ScriptedSocket socket;
    socket.Script(c.script);
    HTTPProxyConnector connector(socket, "example.org", "443", "", "");
    EXPECT_EQ(connector.Connect(), c.expected);
    if (c.expected == kSocketOk) {
      EXPECT_EQ(socket.Unread(), c.expectedUnread);
    }
  }
}

// The log lines a connector writes, with the answer it gave.
struct LoggedAnswer {
  SocketResult result;
  std::string log;
};

template <typename Connector>
LoggedAnswer ConnectLogged(ScriptedSocket& socket) {
  // A directory for each call keeps the lines of one connector apart from those of the others.
  test::ScratchDir dir;
  const std::string path = dir.File("torvix.log");
  InitLogAt(path, "TorvixProxyTestLog", "Test");
  Connector connector(socket, "example.org", "443", "user", "pw");
  const SocketResult result = connector.Connect();
  // Closed before the file is read, so nothing can be added to it afterwards.
  CloseLog();
  return {result, test::ReadFileBytes(path)};
}

// Counts line ends, so a last line without one is not counted.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Answers that end before they are whole, with the end of the stream (the proxy closed) or
// with a set-up that was given up while the proxy kept silent: only the first is an answer.
TEST(ProxyAnswers, CutShortOrGivenUp) {
  // Set from the start, so a limited set-up counts as given up. It stands outside the loop because
  // the sockets are given its address and it must outlive them.
  std::atomic<bool> cancelled{true};
  const struct {
    const char* name;
    bool socks;
    std::vector<std::string> script;
    // Rows with the same script show the difference. A login reply cut after its first byte is
    // kSocketProxyAuthFailed at the end of the stream, but kSocketProxyError when given up;
    // headers after a 200 are enough in the first case and not in the second.
    bool givenUp;
    SocketResult expected;
    const char* logged;  // null: no line
  } cases[] = {
      {"status cut by the end of the stream", false, {"HTTP/1.1 20"}, false, kSocketProxyError,
       "Unknown proxy error code: 20"},
      {"nothing before the end of the stream", false, {}, false, kSocketProxyError, "Unknown proxy error code: -1"},
      {"status cut when the time is up", false, {"HTTP/1.1 200"}, true, kSocketProxyError, nullptr},
      {"headers ended by the end of the stream", false, {"HTTP/1.1 200 OK\r\nA: b\r\n"}, false, kSocketOk, nullptr},
      {"headers cut when the time is up", false, {"HTTP/1.1 200 OK\r\nA: b\r\n"}, true, kSocketProxyError, nullptr},
      {"login reply cut by the end of the stream", true, {Bytes({5, 2}), Bytes({1})}, false, kSocketProxyAuthFailed,
       nullptr},
      {"login reply cut when the time is up", true, {Bytes({5, 2}), Bytes({1})}, true, kSocketProxyError, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSocket socket;
    socket.Script(c.script);
    if (c.givenUp) socket.LimitSetup(SetupLimit().CancelledBy(&cancelled));
    const LoggedAnswer answer =
        c.socks ? ConnectLogged<SOCKSProxyConnector>(socket) : ConnectLogged<HTTPProxyConnector>(socket);
    EXPECT_EQ(answer.result, c.expected);
    if (c.logged == nullptr) {
      EXPECT_EQ(answer.log, "");
    } else {
      EXPECT_EQ(Lines(answer.log), 1) << answer.log;
      // Searching backwards from position 0 can match only at the start, so this checks the level
      // the line begins with.
      EXPECT_EQ(answer.log.rfind("Error ", 0), 0u) << answer.log;
      EXPECT_NE(answer.log.find(c.logged), std::string::npos) << answer.log;
    }
  }
}

// A proxy that sends a line far longer than the work buffer: reading stops at the buffer's
// end, and one warning says why.
TEST(ProxyAnswers, LongLinesAreRefusedAfterTheBufferWithOneWarning) {
  const std::string longText(200000, 'x');
  const struct {
    const char* name;
    std::string answer;
    // For the header row these are the 17 bytes of "HTTP/1.1 200 OK" and its CRLF.
    size_t readBeforeIt;  // bytes of the answer before the long line
  } cases[] = {
      {"status line", "HTTP/1.1 200 " + longText + "\r\n\r\n", 0},
      {"header line", "HTTP/1.1 200 OK\r\nX-Long: " + longText + "\r\n\r\n", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSocket socket;
    socket.Script({c.answer});
    const LoggedAnswer answer = ConnectLogged<HTTPProxyConnector>(socket);
    EXPECT_EQ(answer.result, kSocketProxyError);
    // Just 4096 bytes of the long line are read: the status row leaves 200017 - 4096 = 195921
    // bytes, the header row 200029 - 17 - 4096 = 195916.
    EXPECT_EQ(socket.Unread().size(), c.answer.size() - c.readBeforeIt - 4096);
    EXPECT_EQ(Lines(answer.log), 1) << answer.log;
    EXPECT_EQ(answer.log.rfind("Warning ", 0), 0u) << answer.log;
    EXPECT_NE(answer.log.find("Proxy answer line longer than 4096 bytes"), std::string::npos) << answer.log;
  }
}

TEST(HttpConnect, RequestsAreByteExact) {
  // With an empty password the credentials are the base64 of "user" alone, without a colon;
  // otherwise of "user:pass". Without a user there is no Proxy-Authorization line. An IPv6 address
  // is put in brackets, an IPv4 address is not.
  struct Case {
    std::string host, user, password, request;
  } cases[] = {
      {"example.org", "", "",
       "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\nConnection: keep-alive\r\n\r\n"},
      {"example.org", "user", "",
       "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\nProxy-Authorization: Basic dXNlcg==\r\n"
       "Connection: keep-alive\r\n\r\n"},
      {"example.org", "user", "pass",
       "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"
       "Connection: keep-alive\r\n\r\n"},
      {"::1", "", "", "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\nConnection: keep-alive\r\n\r\n"},
      {"127.0.0.1", "", "", "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\nConnection: keep-alive\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedSocket socket;
    socket.literals["127.0.0.1"] = {127, 0, 0, 1};
    // The request carries the host's text and not these bytes, so zeros will do for ::1.
    socket.literals["::1"] = std::vector<uint8_t>(16, 0);
    socket.Script({"HTTP/1.1 200 OK\r\n\r\n"});
    HTTPProxyConnector connector(socket, c.host, "443", c.user, c.password);
    EXPECT_EQ(connector.Connect(), kSocketOk);
    EXPECT_EQ(socket.sent, c.request);
  }
}

TEST(HttpConnect, RequestLargerThanTheBufferIsRefusedUnsent) {
  ScriptedSocket socket;
  // A good answer is waiting, so the error has to come from the request and not from the proxy.
  socket.Script({"HTTP/1.1 200 OK\r\n\r\n"});
  HTTPProxyConnector connector(socket, std::string(5000, 'h'), "443", "", "");
  EXPECT_EQ(connector.Connect(), kSocketProxyError);
  EXPECT_TRUE(socket.sent.empty());
}

TEST(HttpConnect, StatusCodeParsing) {
  // The second word is read whatever the first one says, so "ICY 200" passes. Without a number
  // there the result is -1.
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0  407 x\r\n", 407}, {"ICY 200\r\n", 200},
      {"garbage\r\n", -1},          {"HTTP/1.1 OK\r\n", -1},      {"\r\n", -1},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(ParseHttpStatusCode(line), code) << line;
}

TEST(ReadInt32, BigEndianOverSeveralReceives) {
  ScriptedSocket socket;
  // The value 00 0F 42 72 is spread over three receives and makes 1000050. The 0x99 that shares
  // the last piece has to stay for the next read.
  socket.Script({Bytes({0x00}), Bytes({0x0F, 0x42}), Bytes({0x72, 0x99})});
  EXPECT_EQ(socket.ReadInt32(), 1000050);
  EXPECT_EQ(socket.Unread(), Bytes({0x99}));

  ScriptedSocket cut;
  cut.Script({Bytes({0x00, 0x0F})});
  // Two of the four bytes came before the end, which gives -1 and no partial value.
  EXPECT_EQ(cut.ReadInt32(), -1);
}

TEST(ProxyUrl, HostAndProtocol) {
  struct Case {
    const char* url;
    const char* host;
    bool socks5;
  } cases[] = {
      {"socks5://proxy.local", "proxy.local", true},
      {"http://proxy.local", "proxy.local", false},
      {"proxy.local", "proxy.local", false},
      {"https://proxy.local", "proxy.local", false},
      {"socks4://proxy.local", "proxy.local", false},
      {"SOCKS5://proxy.local", "proxy.local", false},
      {"socks5://a/b", "b", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyHostFromUrl(c.url), c.host) << c.url;
    EXPECT_EQ(IsSocks5ProxyUrl(c.url), c.socks5) << c.url;
  }
}

}  // namespace
}  // namespace torvix
