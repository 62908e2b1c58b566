// The product's HTTPS connections: TLS over a Winsock socket with the web trust (the
// system's root store and the built-in root) and the host name checked.
#include "net/HttpClient.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "net/win/TlsContexts.h"

namespace torvix {
namespace {

class TlsConnection final : public HttpConnection {
 public:
  TlsConnection() : tls_(WebTlsContext(), &plain_) {}
  INetworkSocket& Socket() override { return tls_; }
  SocketResult Connect(std::string_view host, std::string_view port, const HttpProxy* proxy, const SetupLimit& limit) {
    if (proxy != nullptr) tls_.SetProxy(proxy->url, proxy->port, proxy->user, proxy->password);
    tls_.LimitSetup(limit);
    return tls_.Connect(host, port, kProtocolTcp);
  }

 private:
  NetworkSocketWin plain_;  // released after the TLS socket over it
  SSLSocket tls_;
};

class WebTlsConnectorWin final : public IHttpConnector {
 public:
  std::unique_ptr<HttpConnection> Connect(std::string_view host, std::string_view port, const HttpProxy* proxy,
                                          const SetupLimit& limit) override {
    if (WebTlsContext() == nullptr) return nullptr;
    auto connection = std::make_unique<TlsConnection>();
    if (connection->Connect(host, port, proxy, limit) != kSocketOk) return nullptr;
    return connection;
  }
};

}  // namespace

IHttpConnector& WebTlsConnector() {
  static WebTlsConnectorWin connector;
  return connector;
}

}  // namespace torvix
