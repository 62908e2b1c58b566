// The build host has no Winsock and no TLS socket: the product's connector connects nothing
// there (tests hand the HTTP client a connector of their own).
#include "net/HttpClient.h"

namespace torvix {
namespace {

class NoConnector final : public IHttpConnector {
 public:
  std::unique_ptr<HttpConnection> Connect(std::string_view, std::string_view, const HttpProxy*,
                                          const SetupLimit&) override {
    return nullptr;
  }
};

}  // namespace

IHttpConnector& WebTlsConnector() {
  static NoConnector connector;
  return connector;
}

}  // namespace torvix
