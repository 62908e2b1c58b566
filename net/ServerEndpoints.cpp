/*
 * Builds the host names by starting from the struct's defaults and asking `lookup` once for each
 * key.
 */
#include "net/ServerEndpoints.h"

namespace torvix {

ServerEndpoints ResolveServerEndpoints(const std::function<std::optional<std::string>(const char* key)>& lookup) {
  ServerEndpoints endpoints;
  auto take = [&](const char* key, std::string& host) {
    std::optional<std::string> value = lookup(key);
    // An empty setting counts as unset, so it cannot blank out a host.
    if (value && !value->empty()) host = std::move(*value);
  };
  take(kControlServerKey, endpoints.controlHost);
  take(kUpdateServerKey, endpoints.updateHost);
  take(kWebServerKey, endpoints.webHost);
  take(kReportServerKey, endpoints.reportHost);
  return endpoints;
}

}  // namespace torvix
