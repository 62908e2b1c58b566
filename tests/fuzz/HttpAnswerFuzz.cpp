// Any answer of a server, in pieces of any size, is read by both HTTP clients without a read
// or write past a buffer, without an unbounded allocation, and with a POST body no larger
// than the answer limit. First byte: bit 0 the client (0 POST, 1 GET), the rest the size of
// each Receive (1 to 128 bytes); then the answer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "net/HttpDownload.h"
#include "net/HttpWire.h"
#include "tests/net/ScriptedSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvix;
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;  // failed answers are drained to stdout
  (void)quiet;
  if (size < 1) return 0;
  const bool get = (data[0] & 1) != 0;
  const size_t piece = (data[0] >> 1) + 1u;
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < answer.size(); at += piece) pieces.push_back(answer.substr(at, piece));

  test::ScriptedSocket socket;
  socket.Script(pieces);
  if (get) {
    HttpDownload download(socket, "update.example", "/update.exe");
    if (download.SendRequest() && download.ContentLength() < 0) std::abort();
  } else {
    HttpClient client("upload.example", "443");
    client.SetBody("{}", "application/json");
    std::string response;
    const bool ok = client.PostOver(socket, "/node", response, std::chrono::steady_clock::time_point::max());
    if (response.size() > kPostAnswerLimit || (!ok && !response.empty())) std::abort();
  }
  // The line parsers on the raw text as well.
  int64_t length = 0;
  if (FindContentLength(answer, length) == LengthField::kFound && (length < 0 || length > INT32_MAX)) std::abort();
  size_t chunk = 0;
  if (ParseChunkSize(answer, 4096, chunk) && chunk > 4096) std::abort();
  ParseStatusCode(answer);
  return 0;
}
