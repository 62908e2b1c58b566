// An in-memory INetworkSocket for the handshake tests: it hands out a scripted byte stream
// in scripted pieces and records everything sent. Address literals are whatever the test
// declares in `literals`.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "net/NetworkSocket.h"

namespace torvix::test {

class ScriptedSocket final : public INetworkSocket {
 public:
  // Each piece is delivered by separate Receive calls; after the last one Receive fails.
  void Script(std::vector<std::string> pieces) {
    for (auto& p : pieces) pieces_.push_back(std::move(p));
  }
  void FailSendsAfter(int sends) { sendsLeft_ = sends; }

  std::string sent;
  std::map<std::string, std::vector<uint8_t>> literals;
  size_t receiveCalls = 0;

  // What the script still holds: the bytes a connector left unread.
  std::string Unread() const {
    std::string rest;
    for (const auto& p : pieces_) rest += p;
    return rest;
  }

  SocketResult Listen(int, std::string_view, int) override { return kSocketOk; }
  std::unique_ptr<INetworkSocket> Accept() override { return nullptr; }
  SocketResult Connect(std::string_view, std::string_view, int) override { return kSocketOk; }
  SocketResult Send(const void* data, size_t length) override {
    if (sendsLeft_ == 0) return kSocketConnectionError;
    if (sendsLeft_ > 0) --sendsLeft_;
    sent.append(static_cast<const char*>(data), length);
    return kSocketOk;
  }
  int32_t Receive(void* buffer, size_t capacity) override {
    ++receiveCalls;
    while (!pieces_.empty() && pieces_.front().empty()) pieces_.pop_front();
    if (pieces_.empty()) return kSocketConnectionError;
    std::string& piece = pieces_.front();
    const size_t n = std::min(capacity, piece.size());
    std::memcpy(buffer, piece.data(), n);
    piece.erase(0, n);
    return static_cast<int32_t>(n);
  }
  void Close() override {}
  int SetNoDelay(bool) override { return 0; }
  std::vector<std::string> QueryList() override { return {}; }
  bool ParseIPv4(std::string_view text, uint8_t out[4]) override { return Literal(text, 4, out); }
  bool ParseIPv6(std::string_view text, uint8_t out[16]) override { return Literal(text, 16, out); }

 private:
  bool Literal(std::string_view text, size_t size, uint8_t* out) {
    const auto it = literals.find(std::string(text));
    if (it == literals.end() || it->second.size() != size) return false;
    std::memcpy(out, it->second.data(), size);
    return true;
  }
  std::deque<std::string> pieces_;
  int sendsLeft_ = -1;
};

// Bytes from a list of values: Bytes({0x05, 0x00}).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace torvix::test
