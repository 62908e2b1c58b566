// The GET request of the update download, over a socket that the caller has connected.
//
// SendRequest sends "GET <path> HTTP/1.1" with the headers Host, Upgrade-Insecure-Requests,
// User-Agent ("Torvix File Download Client") and Connection ("close"), reads the status line
// and the header block, and is true when the server answered 200 with a usable
// "Content-Length" (see net/HttpWire.h). It never reads the body: the caller then reads
// exactly ContentLength() bytes from the socket. A request that does not fit the work
// buffer (kGetWorkBuffer bytes with host and path) is refused before anything is sent.
//
// Waits (HttpTimings): every receive waits at most `receiveWait` for the next bytes and the
// request with its head ends within `whole`. The socket's own transfer limit is back as it
// was when SendRequest returns. One thread; the socket is not owned and must outlive this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "net/NetworkSocket.h"

namespace torvix {

inline constexpr size_t kGetWorkBuffer = 4096;

class HttpDownload {
 public:
  HttpDownload(INetworkSocket& socket, std::string host, std::string path, HttpTimings timings = {});

  bool SendRequest();
  // The answer's "Content-Length"; -1 before a successful SendRequest.
  int32_t ContentLength() const { return contentLength_; }

 private:
  bool Exchange();

  INetworkSocket& socket_;
  std::vector<char> work_;
  std::string host_;
  std::string path_;
  int32_t contentLength_ = -1;
  HttpTimings timings_;
};

}  // namespace torvix
