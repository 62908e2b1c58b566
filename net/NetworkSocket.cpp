/*
 * Holds the socket code that needs no platform calls: a four-byte read built on the virtual
 * Receive, the storing of proxy settings, and the reading of proxy URLs.
 */
#include "net/NetworkSocket.h"

#include <utility>

namespace torvix {

int32_t INetworkSocket::ReadInt32() {
  uint8_t bytes[4];
  size_t have = 0;
  while (have < sizeof bytes) {
    const int32_t got = Receive(bytes + have, sizeof bytes - have);
    if (got < 1) return -1;
    have += static_cast<size_t>(got);
  }
  // Bytes 00 00 01 02 give 258; FF FF FF FF gives -1, the same as a failed read.
  const uint32_t value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  return static_cast<int32_t>(value);
}

void INetworkSocket::SetProxy(std::string url, std::string port, std::string user, std::string password) {
  proxyUrl_ = std::move(url);
  proxyPort_ = std::move(port);
  proxyUser_ = std::move(user);
  proxyPassword_ = std::move(password);
  useProxy_ = true;
}

std::string_view ProxyHostFromUrl(std::string_view url) {
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

bool IsSocks5ProxyUrl(std::string_view url) {
  if (url.starts_with("http://")) return false;
  return url.starts_with("socks5://");
}

}  // namespace torvix
