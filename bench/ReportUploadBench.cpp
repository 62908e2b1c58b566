// Memory of a problem report's upload: how much the process holds at most while a large
// archive becomes the upload request (the archive's bytes, their Base64 text, the node body
// and the request text built in place), measured by counting every allocation.
//
//   ReportUploadBench [--mib N]      (default 64)
//
// The archive is N MiB of random bytes, as read from the file; then, as the report job does:
// Base64 of it (the bytes released), CrashReportUploader::Upload with a login answer, the
// node request sent into a socket that only counts what it gets, and a logout. Output:
//   archive_bytes=<A> peak_bytes=<P> peak_per_archive=<P/A> request_bytes=<node request> upload=ok ms=<time>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "core/Text.h"
#include "maintenance/CrashReportUploader.h"

namespace {

size_t live = 0;
size_t peak = 0;

void* Counted(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  live += malloc_usable_size(p);
  if (live > peak) peak = live;
  return p;
}

void Uncounted(void* p) {
  if (p == nullptr) return;
  live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return Counted(size); }
void* operator new[](size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace torvix {
namespace {

// A socket that takes a request, counts it and answers with a fixed text.
class CountingSocket final : public INetworkSocket {
 public:
  CountingSocket(std::string answer, size_t& sent) : sent_(sent), answer_(std::move(answer)) {}
  SocketResult Listen(int, std::string_view, int) override { return kSocketOk; }
  std::unique_ptr<INetworkSocket> Accept() override { return nullptr; }
  SocketResult Connect(std::string_view, std::string_view, int) override { return kSocketOk; }
  SocketResult Send(const void*, size_t length) override {
    sent_ += length;
    return kSocketOk;
  }
  int32_t Receive(void* buffer, size_t capacity) override {
    if (at_ >= answer_.size()) return kSocketConnectionError;
    const size_t n = std::min(capacity, answer_.size() - at_);
    std::memcpy(buffer, answer_.data() + at_, n);
    at_ += n;
    return static_cast<int32_t>(n);
  }
  void Close() override {}
  int SetNoDelay(bool) override { return 0; }
  std::vector<std::string> QueryList() override { return {}; }
  bool ParseIPv4(std::string_view, uint8_t[4]) override { return false; }
  bool ParseIPv6(std::string_view, uint8_t[16]) override { return false; }


 private:
  size_t& sent_;
  std::string answer_;
  size_t at_ = 0;
};

class BenchConnector final : public IHttpConnector {
 public:
  std::unique_ptr<HttpConnection> Connect(std::string_view, std::string_view, const HttpProxy*,
                                          const SetupLimit&) override {
    static const char* const kAnswers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 37\r\n\r\n{\"csrf_token\":\"c\",\"logout_token\":\"l\"}",
        "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}",
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    };
    sent.push_back(0);
    return std::make_unique<Connection>(kAnswers[std::min<size_t>(sent.size() - 1, 2)], sent.back());
  }
  std::deque<size_t> sent;  // bytes sent over each connection, in order

 private:
  struct Connection final : HttpConnection {
    Connection(std::string answer, size_t& sent) : socket(std::move(answer), sent) {}
    INetworkSocket& Socket() override { return socket; }
    CountingSocket socket;
  };
};

}  // namespace
}  // namespace torvix

int main(int argc, char** argv) {
  using namespace torvix;
  size_t mib = 64;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const size_t archiveBytes = mib << 20;
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  size_t requestBytes = 0;
  {
    std::string archive(archiveBytes, '\0');
    std::mt19937 random(1);
    for (char& c : archive) c = static_cast<char>(random());
    peak = live;

    std::string data = Base64Encode(archive);
    std::string().swap(archive);
    BenchConnector connector;
    CrashReportUploader uploader("reports.example", "443", "anna", "geheim", {}, &connector);
    ok = uploader.Upload(std::move(data), "Torvix-Report-1a2b.zip");
    requestBytes = connector.sent.size() > 1 ? connector.sent[1] : 0;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("archive_bytes=%zu peak_bytes=%zu peak_per_archive=%.3f request_bytes=%zu upload=%s ms=%.0f\n",
              archiveBytes, peak, static_cast<double>(peak) / static_cast<double>(archiveBytes), requestBytes,
              ok ? "ok" : "failed", ms);
  return ok ? 0 : 1;
}
