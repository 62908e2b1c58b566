// The HTTP/1.1 answer as the two small clients (net/HttpClient.h, net/HttpDownload.h) read
// it: the status line and the header block one byte at a time into a fixed work buffer,
// then a body of a stated length or in chunks.
//
// Everything here checks its input: a head that does not fit the work buffer, a
// "Content-Length" that is not a plain decimal number in range, and a chunk size that is not
// plain hexadecimal or exceeds what the caller may still take all fail; nothing is ever
// written past the work buffer or sized by an unchecked number.
//
// Waits: every Receive waits at most `receiveWait` for the next bytes and never past the
// request's deadline (HttpWaits); the reader sets the socket's transfer limit before each
// call. One thread, the one that owns the socket for the request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/NetworkSocket.h"

namespace torvix {

// The status code of a status line read like "%*s %d": a first word, blanks, a decimal
// number with an optional sign. -1 when the line does not read so or the number does not fit.
int ParseStatusCode(std::string_view line);

// "Content-Length" in a header block: only a line that starts with exactly "Content-Length:"
// (letter case as written) counts; its value is digits only, blanks around, 0 to 2147483647.
enum class LengthField {
  kAbsent,   // no such line
  kInvalid,  // such a line whose value is not a number in range
  kFound,
};
LengthField FindContentLength(std::string_view headerBlock, int64_t& length);

// The size of a chunk line: white space, then hexadecimal digits (at least one), then the
// end, white space or a chunk extension (";..."). False when it does not read so or the size
// is larger than `most`.
bool ParseChunkSize(std::string_view line, size_t most, size_t& size);

struct HttpWaits {
  std::chrono::milliseconds receiveWait{30000};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

class HttpAnswerReader {
 public:
  // `work` is the caller's work buffer (the head must fit it).
  HttpAnswerReader(INetworkSocket& socket, std::span<char> work, const HttpWaits& waits)
      : socket_(socket), work_(work), waits_(waits) {}

  // Reads the status line up to its CR LF (at least three bytes). A receive failure ends the
  // line where it is; the status code of what arrived is returned (-1 when it reads as none).
  // nullopt when the line does not fit the work buffer.
  std::optional<int> ReadStatusLine();
  // Reads the header block up to the empty line (CR LF CR LF, or CR LF at once when there
  // are no header lines); a receive failure ends it where it is. nullopt when it does not
  // fit the work buffer. The view points into the work buffer.
  std::optional<std::string_view> ReadHeaderBlock();
  // Exactly `count` bytes appended to `out`; false on a receive failure.
  bool ReadExactly(size_t count, std::string& out);
  // A chunked body appended to `out`: chunks until the one of size 0 (trailers are not read),
  // at most `most` bytes in all. False on a malformed or over-long chunk line, a chunk larger
  // than what is left of `most`, or a receive failure within a chunk.
  bool ReadChunked(size_t most, std::string& out);
  // Reads and drops what follows, at most `most` bytes, until a receive fails; the bytes go
  // to `sink` when it is given. Returns how many were read.
  size_t Drain(size_t most, std::FILE* sink);

 private:
  int32_t Receive(void* buffer, size_t capacity);
  // One line of a chunked body into the work buffer: it ends at a LF at index 2 or later
  // after a CR (both cut off) or at a receive failure; nullopt when it fills the buffer.
  std::optional<std::string_view> ReadChunkLine();

  INetworkSocket& socket_;
  std::span<char> work_;
  HttpWaits waits_;
};

}  // namespace torvix
