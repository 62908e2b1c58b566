/*
 * Runs the POST client and the file download against scripted sockets and compares the bytes sent
 * and the answers accepted. One table of answers feeds both, because they read the same wire
 * format under different rules: the POST client takes the whole body, by length or in chunks, into
 * a bounded string, while the download reads only the head and leaves the body on the socket.
 * Further tests cover header order and reset, proxy choice, buffer reuse and the two parsers
 * underneath.
 */
#include "net/HttpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpDownload.h"
#include "net/HttpWire.h"
#include "tests/net/ScriptedHttp.h"
#include "tests/net/ScriptedSocket.h"

namespace torvix {
namespace {

using test::ScriptedConnector;
using test::ScriptedSocket;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Bytes whose every position shows, so a lost, doubled or reordered piece is seen.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  // Since 7 and 26 share no factor, 26 bytes in a row hold 26 different letters before the pattern
  // repeats. Seed 1 starts b, i, p.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return s;
}

// One answer, and what each client makes of it.
struct AnswerCase {
  // Also becomes part of the GoogleTest name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::vector<std::string> answer;  // one Receive per piece, then the connection ends
  bool postOk;
  std::string postBody;  // when postOk
  // Differs from postOk where the rules differ: the download wants status 200 and a
  // Content-Length, but no body.
  bool getOk;
  int32_t getLength = -1;  // when getOk
};

// Malformed lengths such as "-5", "5x" or 2147483648 fail both clients. Without a header line that
// starts exactly with "Content-Length:", the POST client takes the body as chunked, so "hello
// world" fails as a chunk size, and a lower-case header does not help. CutMidBody promises 10
// bytes and brings 5: the POST fails, while the download still reports 10.
std::vector<AnswerCase> AnswerCases() {
  // Holds the status line alone, so a case that adds one bare CRLF has no headers and its chunks
  // follow at once.
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // 20000 is 4e20 in hex, the chunk size written in Chunks5And20000, so the two must change
  // together.
  const std::string big = Pattern(20000, 3);
  // The limit is 100000 in hex and inclusive. A chunk of 100001 goes one byte over, and so do
  // chunks of 80000 and 80001 together: the limit holds for their sum.
  const std::string oneMiB = Pattern(kPostAnswerLimit, 5);
  // Some sizes are exact to the byte: "5", 15997 blanks and CRLF make a chunk line of 16000 bytes,
  // which passes; one blank more is refused. StatusBeforeNul gives its length of 44 because a
  // string built from the literal alone would stop at the NUL.
  return {
      {"Length5", {ok + "Content-Length: 5\r\n\r\nhello"}, true, "hello", true, 5},
      {"Length5ByteByByte", {"H", "TTP/1.1 2", "00 OK\r", "\nContent-Le", "ngth: 5\r\n", "\r", "\nhel", "lo"}, true,
       "hello", true, 5},
      {"Status201Length0", {"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"}, true, "", false},
      {"Length0For200", {ok + "Content-Length: 0\r\n\r\n"}, true, "", true, 0},
      {"BlanksAroundTheLength", {ok + "Content-Length:\t 5 \r\n\r\nhello"}, true, "hello", true, 5},
      {"LengthAfterOtherHeaders", {ok + "Server: x\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhello"}, true, "hello", true, 5},
      {"LargestLengthForADownload", {ok + "Content-Length: 2147483647\r\n\r\n"}, false, "", true, 2147483647},
      {"PostAnswerAtItsLimit", {ok + "Content-Length: 1048576\r\n\r\n", oneMiB}, true, oneMiB, true, 1048576},
      {"PostAnswerOverItsLimit", {ok + "Content-Length: 1048577\r\n\r\n", oneMiB + "x"}, false, "", true, 1048577},
      {"NoLengthCloseDelimited", {ok + "Server: x\r\n\r\nhello world"}, false, "", false},
      {"LengthNegative", {ok + "Content-Length: -5\r\n\r\nhello"}, false, "", false},
      {"LengthJustPastInt", {ok + "Content-Length: 2147483648\r\n\r\nhello"}, false, "", false},
      {"LengthHuge", {ok + "Content-Length: 99999999999\r\n\r\nhello"}, false, "", false},
      {"LengthWithLetters", {ok + "Content-Length: 5x\r\n\r\nhello"}, false, "", false},
      {"LengthEmpty", {ok + "Content-Length: \r\n\r\nhello"}, false, "", false},
      // Not a length line: the body is taken as chunked.
      {"OnlyXContentLength", {ok + "X-Content-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}, true, "hello", false},
      {"LengthInsideAValue", {ok + "X-Note: Content-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}, true, "hello", false},
      {"LowerCaseLength", {ok + "content-length: 5\r\n\r\nhello"}, false, "", false},
      {"Chunks5And20000", {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\n" + big.substr(0, 5) + "\r\n4e20\r\n", big,
                           "\r\n0\r\n\r\n"},
       true, big.substr(0, 5) + big, false},
      {"ChunkExtensionAndUpperHex", {ok + "\r\n5;name=v\r\nhello\r\nA \r\n0123456789\r\n0\r\n"}, true,
       "hello0123456789", false},
      {"StatusLineThenEmptyLine", {ok + "\r\n5\r\nhello\r\n0\r\n\r\n"}, true, "hello", false},
      {"ChunkOverTheLimit", {ok + "\r\n100001\r\n" + oneMiB}, false, "", false},
      {"ChunksOverTheLimitInAll", {ok + "\r\n80000\r\n", oneMiB.substr(0, 0x80000), "\r\n80001\r\n", oneMiB}, false, "",
       false},
      {"ChunkSizeOverflowing", {ok + "\r\nffffffffffffffffffff1\r\nhello"}, false, "", false},
      {"ChunkSizeNegative", {ok + "\r\n-5\r\nhello\r\n0\r\n\r\n"}, false, "", false},
      {"ChunkSizeWithPrefix", {ok + "\r\n0x5\r\nhello\r\n0\r\n\r\n"}, false, "", false},
      {"ChunkLineOf16001Bytes", {ok + "\r\n5" + Repeat(' ', 15998) + "\r\nhello\r\n0\r\n\r\n"}, false, "", false},
      {"ChunkLineOf16000Bytes", {ok + "\r\n5" + Repeat(' ', 15997) + "\r\nhello\r\n0\r\n\r\n"}, true, "hello", false},
      {"ChunkCutShort", {ok + "\r\n10\r\nhello"}, false, "", false},
      {"StatusLineLongerThanPostBuffer", {"HTTP/1.1 200 " + Repeat('x', 16000) + "\r\nContent-Length: 5\r\n\r\nhello"},
       false, "", false},
      {"StatusLineLongerThanGetBuffer", {"HTTP/1.1 200 " + Repeat('x', 5000) + "\r\nContent-Length: 5\r\n\r\nhello"}, true,
       "hello", false},
      {"HeaderBlockLongerThanPostBuffer", {ok + "X-Long: " + Repeat('x', 16000) + "\r\nContent-Length: 5\r\n\r\nhello"},
       false, "", false},
      {"HeaderBlockLongerThanGetBuffer", {ok + "X-Long: " + Repeat('x', 5000) + "\r\nContent-Length: 5\r\n\r\nhello"},
       true, "hello", false},
      {"NotFoundWithALongBody", {"HTTP/1.1 404 Not Found\r\nContent-Length: 100000\r\n\r\n", Repeat(' ', 100000)}, false,
       "", false},
      {"NoStatusNumber", {"HTTP/1.1 OK\r\nContent-Length: 5\r\n\r\nhello"}, false, "", false},
      {"StatusBeforeNul", {std::string("HTTP/1.1\0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 44)}, false, "", false},
      {"CutMidBody", {ok + "Content-Length: 10\r\n\r\nhello"}, false, "", true, 10},
      {"CutInTheStatusLine", {"HTTP/1.1 20"}, false, "", false},
      {"NothingAtAll", {}, false, "", false},
  };
}

// GoogleTest finds this through the argument's type; without it a failing case would be shown as a
// dump of raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class HttpAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HttpAnswers, Post) {
  const AnswerCase& c = GetParam();
  ScriptedConnector connector;
  connector.Answer(c.answer);
  HttpClient client("upload.example", "443", {}, &connector);
  std::string response;
  EXPECT_EQ(client.Post("/p", response), c.postOk);
  // A failed Post must leave nothing in response, even when part of the body had arrived, as in
  // CutMidBody.
  EXPECT_EQ(response, c.postOk ? c.postBody : "");
  EXPECT_TRUE(client.Headers().empty());
}

TEST_P(HttpAnswers, Get) {
  const AnswerCase& c = GetParam();
  ScriptedSocket socket;
  socket.Script(c.answer);
  HttpDownload download(socket, "update.example", "/update.exe");
  EXPECT_EQ(download.SendRequest(), c.getOk);
  if (c.getOk) {
    EXPECT_EQ(download.ContentLength(), c.getLength);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HttpAnswers, ::testing::ValuesIn(AnswerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.name); });

TEST(HttpAnswerReading, FailedAnswerIsDrainedNoFurtherThanTheWorkBuffer) {
  ScriptedConnector connector;
  connector.Answer({"HTTP/1.1 500 Oops\r\n", Repeat(' ', 100000), "never read"});
  HttpClient client("h", "443", {}, &connector);
  std::string response;
  EXPECT_FALSE(client.Post("/", response));
  // After the status line exactly kPostWorkBuffer of the blanks are drained. What stays is the
  // rest of them and the 10 bytes of "never read".
  EXPECT_EQ(connector.records[0].socket->Unread().size(), 100000 - kPostWorkBuffer + 10);
}

TEST(HttpAnswerReading, HeadStopsAtItsEnd) {
  // The download leaves the body to its caller: nothing of it is read.
  ScriptedSocket socket;
  // Head and body come in one piece, so a read that asked for more than the head would swallow
  // part of "hello".
  socket.Script({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"});
  HttpDownload download(socket, "h", "/f");
  ASSERT_TRUE(download.SendRequest());
  EXPECT_EQ(socket.Unread(), "hello");
}

TEST(HttpAnswerReading, DownloadLeavesTheSocketsTransferLimitAsItWas) {
  ScriptedSocket socket;
  socket.Script({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"});
  HttpDownload download(socket, "h", "/f");
  ASSERT_TRUE(download.SendRequest());
  // The body is read from the same socket afterwards, so a limit left behind would bind that
  // reading too.
  EXPECT_FALSE(socket.GetTransferLimit().Bounded());
}

TEST(HttpRequests, DefaultHeadersInNameOrder) {
  ScriptedConnector connector;
  connector.Answer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  connector.Answer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  HttpClient client("upload.example", "8443", {}, &connector);
  std::string response;
  ASSERT_TRUE(client.Post("/first", response));
  EXPECT_EQ(connector.Sent(0),
            "POST /first HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\nHost: upload.example\r\n"
            "User-Agent: Torvix WebClient\r\n\r\n");
  EXPECT_EQ(connector.records[0].host, "upload.example");
  EXPECT_EQ(connector.records[0].port, "8443");
  EXPECT_FALSE(connector.records[0].viaProxy);

  client.SetHeader("user-agent", "Mine/1");
  client.SetHeader("X-Extra", "1");
  client.SetHeader("USER-AGENT", "Mine/2");  // same header: the value changes, the spelling stays
  client.SetBody("{\"a\":1}", "application/hal+json");
  ASSERT_TRUE(client.Post("/second?x=1", response));
  // Names sort without regard to case: in plain byte order "user-agent" would come after
  // "X-Extra". Setting it replaces the default User-Agent instead of adding a second one.
  EXPECT_EQ(connector.Sent(1),
            "POST /second?x=1 HTTP/1.1\r\nConnection: close\r\nContent-Length: 7\r\n"
            "Content-Type: application/hal+json\r\nHost: upload.example\r\nuser-agent: Mine/2\r\nX-Extra: 1\r\n\r\n"
            "{\"a\":1}");
}

TEST(HttpRequests, EveryPostStartsWithoutTheLastOnesHeadersAndBody) {
  ScriptedConnector connector;
  HttpClient client("h", "443", {}, &connector);
  client.SetHeader("X-CSRF-Token", "t");
  client.SetBody("body", "text/plain");
  std::string response;
  // No answer is queued yet, so connecting fails. The attempt still counts as number 0, which
  // makes the last Post number 2.
  EXPECT_FALSE(client.Post("/", response));  // no connection
  EXPECT_TRUE(client.Headers().empty());
  connector.Answer({"HTTP/1.1 404 Not Found\r\n\r\n"});
  client.SetHeader("X-CSRF-Token", "t");
  client.SetBody("body", "text/plain");
  EXPECT_FALSE(client.Post("/", response));
  connector.Answer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  EXPECT_TRUE(client.Post("/", response));
  EXPECT_EQ(connector.Sent(2),
            "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\nHost: h\r\nUser-Agent: Torvix WebClient\r\n\r\n");
}

TEST(HttpRequests, ProxyOnlyWithUrlAndPort) {
  // With either part missing the connection is direct, even though a user and password are set.
  struct Case {
    const char* url;
    const char* port;
    bool used;
  } cases[] = {{"http://proxy.local", "3128", true}, {"", "3128", false}, {"proxy.local", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + ":" + c.port);
    ScriptedConnector connector;
    connector.Answer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    HttpClient client("h", "443", {}, &connector);
    client.SetProxy(c.url, c.port, "anna", "geheim");
    std::string response;
    ASSERT_TRUE(client.Post("/", response));
    ASSERT_EQ(connector.records[0].viaProxy, c.used);
    if (c.used) {
      EXPECT_EQ(connector.records[0].proxy.url, c.url);
      EXPECT_EQ(connector.records[0].proxy.user, "anna");
      EXPECT_EQ(connector.records[0].proxy.password, "geheim");
    }
  }
}

TEST(HttpRequests, LargeBodyTakesTheHeadInItsOwnBuffer) {
  std::string body = Pattern(1 << 20, 1);
  // The spare 4096 bytes let the head go in front of the body without a new allocation. They are
  // reserved before the pointer is taken, because reserve may move the text.
  body.reserve(body.size() + 4096);
  const char* const storage = body.data();
  HttpClient client("h", "443");
  client.SetBody(std::move(body), "application/hal+json");
  const std::string request = client.BuildRequest("/node");
  EXPECT_EQ(request.data(), storage) << "the request was copied instead of built in place";
  EXPECT_EQ(request.substr(request.size() - (1 << 20)), Pattern(1 << 20, 1));
}

TEST(HttpRequests, DownloadRequestIsExactAndRefusedWhenItDoesNotFit) {
  ScriptedSocket socket;
  socket.Script({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"});
  HttpDownload download(socket, "update.example", "/files/update.exe");
  ASSERT_TRUE(download.SendRequest());
  EXPECT_EQ(socket.sent,
            "GET /files/update.exe HTTP/1.1\r\nHost: update.example\r\nUpgrade-Insecure-Requests: 1\r\n"
            "User-Agent: Torvix File Download Client\r\nConnection: close\r\n\r\n");

  // Counts everything but the path; the host below is the same, so the sum holds there too. A
  // request one byte smaller than kGetWorkBuffer is sent, one of exactly that size is refused.
  const size_t fixed = socket.sent.size() - std::string("/files/update.exe").size();
  for (const size_t pathLength : {kGetWorkBuffer - fixed - 1, kGetWorkBuffer - fixed}) {
    SCOPED_TRACE(pathLength);
    ScriptedSocket s;
    s.Script({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"});
    HttpDownload d(s, "update.example", "/" + std::string(pathLength - 1, 'p'));
    const bool fits = fixed + pathLength < kGetWorkBuffer;
    EXPECT_EQ(d.SendRequest(), fits);
    EXPECT_EQ(s.sent.empty(), !fits) << "a request that does not fit is not sent at all";
  }
}

TEST(HttpWire, StatusCodeReadsLikeTheScanner) {
  // The number is the second word. Leading blanks and the first word's text do not matter, a sign
  // is accepted, and a value beyond int gives -1, the same as no number.
  const std::pair<std::string, int> cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 201\r\n", 201}, {"  X   404", 404}, {"HTTP/1.1 +7 x", 7},
      {"HTTP/1.1 -1 x", -1},        {"HTTP/1.1\r\n", -1},     {"HTTP/1.1 x200", -1}, {"", -1},
      {"HTTP/1.1 99999999999", -1}, {"HTTP/1.1 2147483647", 2147483647},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(ParseStatusCode(line), code) << line;
}

TEST(HttpWire, ChunkSizeStaysWithinWhatIsLeft) {
  // Sizes are hexadecimal and most is inclusive: "10" is 16 and fits in 16, "11" is 17 and does
  // not. A CRLF in front is skipped, since it ends the previous chunk's data.
  struct Case {
    std::string line;
    size_t most;
    bool ok;
    size_t size;
  } cases[] = {
      {"\r\n1f", 100, true, 31}, {"0", 0, true, 0},        {"10", 16, true, 16},  {"11", 16, false, 0},
      {"", 100, false, 0},       {"\r\n", 100, false, 0},  {"g", 100, false, 0}, {"5 ", 100, true, 5},
      {"5;x=1", 100, true, 5},   {"5x", 100, false, 0},     {"ffffffffffffffffffffff", SIZE_MAX, false, 0},
  };
  for (const Case& c : cases) {
    // No row expects this value, so a success that leaves size unset is caught, even where 0 is
    // expected.
    size_t size = 12345;
    EXPECT_EQ(ParseChunkSize(c.line, c.most, size), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
}

}  // namespace
}  // namespace torvix
