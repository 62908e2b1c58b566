// The HTTPS client of the problem-report upload: one POST per call, over a fresh connection.
//
// Life: construct for a server (host, port), optionally SetProxy; then per request SetHeader
// and SetBody, and Post. After every Post, successful or not, the header map, the body and
// the content text are empty again, so each request sets its headers and body anew. One
// thread uses a client at a time; Post blocks.
//
// The request: "POST <path> HTTP/1.1", every header of the map in its order (names compare
// without regard to letter case; the spelling set first stays), the missing ones of
// "User-Agent" ("Torvix WebClient"), "Connection" ("close"), "Host" (the host without the
// port) and "Content-Length" (the body's length) added, an empty line and the body, sent
// with one Send. Success is status 200 or 201 with a body that arrived whole: of its
// "Content-Length", or, without one, in chunks; at most kPostAnswerLimit bytes in all.
// Anything else is false (see net/HttpWire.h for what is checked); a failed answer is read
// on for at most kPostWorkBuffer bytes, which go to the standard output.
//
// Waits (HttpTimings): the connection's set-up ends within `setup`, every receive waits at
// most `receiveWait` for the next bytes, and the whole request (set-up, sending, answer)
// ends within `whole`. The product keeps the defaults; tests shorten them.
//
// Where a request goes: IHttpConnector opens the connection for each Post. The product's is
// WebTlsConnector() (TLS with the web trust, host name checked; see net/win/HttpConnectorWin.cpp);
// tests hand in their own. Building the request and reading the answer are portable and work
// over any INetworkSocket (PostOver).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/NetworkSocket.h"
#include "net/SetupLimit.h"

namespace torvix {

inline constexpr size_t kPostWorkBuffer = 16000;
// The largest answer body a POST takes.
inline constexpr size_t kPostAnswerLimit = 1024 * 1024;

struct HttpTimings {
  std::chrono::milliseconds setup = kConnectionSetupLimit;  // TCP connect, proxy exchange, TLS handshake
  std::chrono::milliseconds receiveWait{30000};             // the longest wait for the next bytes
  std::chrono::milliseconds whole{120000};                  // one whole request with its answer
};

// Header names in order without regard to letter case: compared character by character in
// lower case, the first difference decides, a prefix is less than the longer name.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using HttpHeaderMap = std::map<std::string, std::string, HeaderNameLess>;

struct HttpProxy {
  std::string url;  // "http://host", "socks5://host" or a bare host (HTTP CONNECT)
  std::string port;
  std::string user;
  std::string password;
};

// One open connection of a request: the socket to talk over and whatever it runs on.
class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  virtual INetworkSocket& Socket() = 0;
};

class IHttpConnector {
 public:
  virtual ~IHttpConnector() = default;
  // A connection to host:port, through `proxy` when it is given, set up within `limit`;
  // null when it could not be made. Called by the thread that runs the request.
  virtual std::unique_ptr<HttpConnection> Connect(std::string_view host, std::string_view port,
                                                  const HttpProxy* proxy, const SetupLimit& limit) = 0;
};

// The product's connector: NetworkSocketWin and SSLSocket with WebTlsContext, host name
// checked. On the build host, where there is no such socket, it connects nothing.
IHttpConnector& WebTlsConnector();

class HttpClient {
 public:
  HttpClient(std::string host, std::string port, HttpTimings timings = {}, IHttpConnector* connector = nullptr);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // For the following requests; used when URL and port are both non-empty.
  void SetProxy(std::string url, std::string port, std::string user, std::string password);
  void SetHeader(std::string_view name, std::string value);
  // The body and its "Content-Type". The body's spare capacity, when it has room for the
  // request's head, is where the request text is built (no second copy of a large body).
  void SetBody(std::string body, std::string_view contentType);

  // Connects, sends the request and reads the answer; on success the answer's body is
  // appended to `response` (which the caller passes empty).
  bool Post(std::string_view path, std::string& response);
  // The same over a socket that is already connected; it is left open. `deadline` bounds the
  // whole exchange.
  bool PostOver(INetworkSocket& socket, std::string_view path, std::string& response,
                std::chrono::steady_clock::time_point deadline);

  // The request text (the missing headers are added to the map first; the body moves into
  // the text). Post uses it; exposed for tests and measurements.
  std::string BuildRequest(std::string_view path);

  const HttpHeaderMap& Headers() const { return headers_; }

 private:
  void Reset();
  bool Exchange(INetworkSocket& socket, std::string_view path, std::string& response,
                std::chrono::steady_clock::time_point deadline);

  std::vector<char> work_;  // kPostWorkBuffer bytes: status line, header block, chunk lines and pieces
  std::string proxyUrl_;
  std::string proxyPort_;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::string host_;
  std::string port_;
  HttpHeaderMap headers_;
  std::string body_;
  std::string content_;  // cleared together with the body
  HttpTimings timings_;
  IHttpConnector& connector_;
};

}  // namespace torvix
