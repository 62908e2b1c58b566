// An in-memory INetworkSocket for the handshake tests: it hands out a scripted byte stream
// in scripted chunks and records everything sent. Address literals are whatever the test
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
  // Each chunk is delivered by separate Receive calls; after the last one Receive fails.
  void Script(std::vector<std::string> chunks) {
    for (auto& p : chunks) chunks_.push_back(std::move(p));
  }
  void FailSendsAfter(int sends) { sendsLeft_ = sends; }

  std::string sent;
  std::map<std::string, std::vector<uint8_t>> literals;
  size_t receiveCalls = 0;

  // What the script still holds: the bytes a connector left unread.
  std::string Unread() const {
    std::string rest;
    for (const auto& p : chunks_) rest += p;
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
    while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
    if (chunks_.empty()) return kSocketConnectionError;
    std::string& chunk = chunks_.front();
    const size_t n = std::min(capacity, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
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
  std::deque<std::string> chunks_;
  int sendsLeft_ = -1;
};

// Bytes from a list of values: Bytes({0x05, 0x00}).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace torvix::test
