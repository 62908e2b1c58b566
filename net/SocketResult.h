// The result of every network operation: 0 is success, failures are negative. The texts the
// user sees for them are indexed by the negated code (the shared constant tables).
#pragma once

#include <cstdint>

namespace torvix {

enum SocketResult : int32_t {
  kSocketOk = 0,
  kSocketConnectionError = -1,      // resolve/connect/send/receive failed, or the peer closed
  kSocketTlsError = -2,             // the TLS library reported a protocol or system error
  kSocketBadCertificate = -3,       // the peer's public key is not the expected one
  kSocketAuthenticationError = -4,  // text only
  kSocketProxyError = -5,           // proxy unreachable or answered unexpectedly
  kSocketProxyAuthFailed = -6,      // SOCKS5 user/password refused, HTTP 403
  kSocketProxyAuthRequired = -7,    // HTTP 407
  kSocketClosed = -8,               // the TLS connection was closed or has no TLS state
  kSocketPortInUse = -9,            // bind or listen failed in Listen
};

}  // namespace torvix
