// The process-wide TLS contexts and the server certificate of the end-to-end TLS.
//
// InitTlsContexts runs once per process before any thread uses TLS (later calls do
// nothing). The contexts live until the process ends and are never released. Any thread may
// read them afterwards. GetServerTlsContext may be called from any thread: the first call
// loads or generates "cert.pem"/"key.pem" in the program's data folder (machine-wide for the
// service) while concurrent first callers wait for it.
#pragma once

#include <string>

struct ssl_ctx_st;

namespace torvix {

// The client contexts: the control and relay servers (trust: the system "ROOT" store plus
// the built-in root), HTTPS requests and downloads (same trust), the host side of the
// end-to-end TLS (no trust; the peer's key is checked instead).
bool InitTlsContexts();
ssl_ctx_st* ControlTlsContext();
ssl_ctx_st* WebTlsContext();
ssl_ctx_st* PeerClientTlsContext();
// The viewer side of the end-to-end TLS; null when no certificate could be made (the next
// call tries again).
ssl_ctx_st* GetServerTlsContext();

// A new server context with the certificate and key of these files; a missing or
// mismatched pair is generated and written anew (the key readable by this account only).
// Null when generating fails. GetServerTlsContext uses it with the data-folder paths.
ssl_ctx_st* CreateServerTlsContext(const std::string& certPath, const std::string& keyPath);

// The built-in root certificate (PEM).
extern const char kBuiltInRootPem[];

}  // namespace torvix
