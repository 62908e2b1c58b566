#include "net/ProxyConnector.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "core/Text.h"

namespace torvix {

namespace {

// The SOCKS5 request port: decimal text of 1 to 65535, else 0 (refused).
uint16_t ParseTargetPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return 0;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

bool IsHttpSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

ProxyConnector::ProxyConnector(INetworkSocket& socket, std::string_view host, std::string_view port,
                               std::string_view user, std::string_view password)
    : socket_(socket), host_(host), port_(port), user_(user), password_(password) {}

bool ProxyConnector::ReadExactly(uint8_t* out, size_t length) {
  size_t have = 0;
  while (have < length) {
    const int32_t got = socket_.Receive(out + have, length - have);
    if (got < 1) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

SocketResult SOCKSProxyConnector::Connect() {
  static constexpr uint8_t kGreeting[] = {0x05, 0x02, 0x00, 0x02};  // no auth, user/password
  if (socket_.Send(kGreeting, sizeof kGreeting) != kSocketOk) return kSocketProxyError;
  if (!ReadExactly(buffer_, 2) || buffer_[0] != 0x05) return kSocketProxyError;
  const uint8_t method = buffer_[1];
  if (method == 0xFF) return kSocketProxyError;
  if (method == 0x02) {
    const SocketResult auth = Authenticate();
    if (auth != kSocketOk) return auth;
  }

  // Everything is checked before the request goes out, so a refused target sends nothing.
  const uint16_t port = ParseTargetPort(port_);
  if (port == 0) return kSocketProxyError;
  size_t n = 0;
  buffer_[n++] = 0x05;
  buffer_[n++] = 0x01;
  buffer_[n++] = 0x00;
  uint8_t address[16];
  if (socket_.ParseIPv4(host_, address)) {
    buffer_[n++] = 0x01;
    std::memcpy(buffer_ + n, address, 4);
    n += 4;
  } else if (socket_.ParseIPv6(host_, address)) {
    buffer_[n++] = 0x04;
    std::memcpy(buffer_ + n, address, 16);
    n += 16;
  } else {
    // The length travels in one byte: a longer name would wrap it and send garbage.
    if (host_.empty() || host_.size() > 255) return kSocketProxyError;
    buffer_[n++] = 0x03;
    buffer_[n++] = static_cast<uint8_t>(host_.size());
    std::memcpy(buffer_ + n, host_.data(), host_.size());
    n += host_.size();
  }
  buffer_[n++] = static_cast<uint8_t>(port >> 8);
  buffer_[n++] = static_cast<uint8_t>(port & 0xFF);
  if (socket_.Send(buffer_, n) != kSocketOk) return kSocketProxyError;

  if (!ReadExactly(buffer_, 4) || buffer_[0] != 0x05 || buffer_[1] != 0x00) return kSocketProxyError;
  // The bound address is drained exactly, so the next byte is the target's first.
  size_t rest = 0;
  switch (buffer_[3]) {
    case 0x01: rest = 4 + 2; break;
    case 0x04: rest = 16 + 2; break;
    case 0x03:
      if (!ReadExactly(buffer_, 1)) return kSocketProxyError;
      rest = size_t{buffer_[0]} + 2;
      break;
    default: rest = 2; break;
  }
  return ReadExactly(buffer_, rest) ? kSocketOk : kSocketProxyError;
}

SocketResult SOCKSProxyConnector::Authenticate() {
  if (user_.size() > 255 || password_.size() > 255) return kSocketProxyError;
  size_t n = 0;
  buffer_[n++] = 0x01;
  buffer_[n++] = static_cast<uint8_t>(user_.size());
  std::memcpy(buffer_ + n, user_.data(), user_.size());
  n += user_.size();
  buffer_[n++] = static_cast<uint8_t>(password_.size());
  std::memcpy(buffer_ + n, password_.data(), password_.size());
  n += password_.size();
  const bool sent = socket_.Send(buffer_, n) == kSocketOk;
  // The password does not stay in the work buffer longer than the send.
  std::memset(buffer_, 0, n);
  if (!sent) return kSocketProxyError;
  if (!ReadExactly(buffer_, 2)) return GivenUp() ? kSocketProxyError : kSocketProxyAuthFailed;
  if (buffer_[0] != 0x01 || buffer_[1] != 0x00) return kSocketProxyAuthFailed;
  return kSocketOk;
}

HTTPProxyConnector::HTTPProxyConnector(INetworkSocket& socket, std::string_view host, std::string_view port,
                                       std::string_view user, std::string_view password)
    : ProxyConnector(socket, host, port, user, password) {
  if (user_.empty()) return;
  credential_ = password_.empty() ? Base64Encode(user_) : Base64Encode(user_ + ":" + password_);
}

int ParseHttpStatusCode(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsHttpSpace(line[i])) ++i;
  if (i == line.size()) return -1;
  while (i < line.size() && !IsHttpSpace(line[i])) ++i;
  while (i < line.size() && IsHttpSpace(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  int value = 0;
  size_t digits = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 9; ++i, ++digits) {
    value = value * 10 + (line[i] - '0');
  }
  if (digits == 0) return -1;
  return negative ? -value : value;
}

HTTPProxyConnector::LineEnd HTTPProxyConnector::ReadLine(size_t& length) {
  length = 0;
  for (;;) {
    if (length == sizeof buffer_) {
      WriteLog("ProxyConnector", kLogWarning, "Proxy answer line longer than %d bytes",
               static_cast<int>(sizeof buffer_));
      return LineEnd::kTooLong;
    }
    if (socket_.Receive(buffer_ + length, 1) < 1) return LineEnd::kCut;
    ++length;
    if (length >= 2 && buffer_[length - 2] == '\r' && buffer_[length - 1] == '\n') return LineEnd::kComplete;
  }
}

SocketResult HTTPProxyConnector::Connect() {
  // An IPv6 literal needs brackets, or its colons would run into the port.
  uint8_t address[16];
  const bool bracket = socket_.ParseIPv6(host_, address);
  std::string authority;
  authority.reserve(host_.size() + port_.size() + 3);
  if (bracket) authority += '[';
  authority += host_;
  if (bracket) authority += ']';
  authority += ':';
  authority += port_;

  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!credential_.empty()) request += "Proxy-Authorization: Basic " + credential_ + "\r\n";
  request += "Connection: keep-alive\r\n\r\n";
  const bool fits = request.size() <= sizeof buffer_;
  const bool sent = fits && socket_.Send(request.data(), request.size()) == kSocketOk;
  std::fill(request.begin(), request.end(), '\0');  // it may carry the credential
  if (!sent) return kSocketProxyError;

  size_t statusLength = 0;
  const LineEnd status = ReadLine(statusLength);
  if (status == LineEnd::kTooLong) return kSocketProxyError;
  if (status == LineEnd::kCut && GivenUp()) return kSocketProxyError;  // no answer in time
  const int code = ParseHttpStatusCode(std::string_view(buffer_, statusLength));
  // A status line must arrive whole: one that the end of the connection cuts short is no
  // answer, whatever code it began with, and is reported like any code we cannot use.
  if (status == LineEnd::kComplete && statusLength >= 3) {
    if (code == 200) {
      for (;;) {
        size_t length = 0;
        const LineEnd header = ReadLine(length);
        if (header == LineEnd::kTooLong) return kSocketProxyError;
        // The end of the stream before the empty line still leaves a tunnel; running out of
        // time does not.
        if (header == LineEnd::kCut) return GivenUp() ? kSocketProxyError : kSocketOk;
        if (length == 2) return kSocketOk;  // the empty line
      }
    }
    if (code == 403) return kSocketProxyAuthFailed;
    if (code == 407) return kSocketProxyAuthRequired;
  }
  WriteLog("ProxyConnector", kLogError, "Unknown proxy error code: %d", code);
  return kSocketProxyError;
}

}  // namespace torvix
