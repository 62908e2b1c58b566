/*
 * Reads an HTTP answer off a socket and turns its text into numbers. The free functions work on
 * text alone; the reader's methods get their bytes through Receive, which renews the time limit
 * for each call. Heads are taken one byte at a time so that nothing of the body is consumed early,
 * which means status line, header block and body must be read in that order. Status line, headers,
 * chunk lines and drained bytes share one work buffer, so a returned header view holds only until
 * the next of these reads.
 */
#include "net/HttpWire.h"

#include <algorithm>
#include <climits>

namespace torvix {
namespace {

// White space as the C library's scanf skips it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kContentLength = "Content-Length:";

}  // namespace

int ParseStatusCode(std::string_view line) {
  // The line is a C string to the scanner: a NUL byte ends it.
  line = line.substr(0, line.find('\0'));
  size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  const size_t wordStart = i;
  while (i < line.size() && !IsSpace(line[i])) ++i;
  if (i == wordStart) return -1;
  while (i < line.size() && IsSpace(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  // A sign with no digit after it is no number.
  if (i >= line.size() || !IsDigit(line[i])) return -1;
  int64_t value = 0;
  for (; i < line.size() && IsDigit(line[i]); ++i) {
    value = value * 10 + (line[i] - '0');
    // Checking after each digit keeps the 64-bit value far from overflow: at most 2147483647
    // enters the next step.
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(negative ? -value : value);
}

LengthField FindContentLength(std::string_view headerBlock, int64_t& length) {
  size_t lineStart = 0;
  while (lineStart < headerBlock.size()) {
    size_t lineEnd = headerBlock.find("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = headerBlock.size();
    const std::string_view line = headerBlock.substr(lineStart, lineEnd - lineStart);
    // The first matching line decides; a later duplicate is not looked at. `length` is written
    // only for kFound.
    if (line.starts_with(kContentLength)) {
      size_t i = kContentLength.size();
      while (i < line.size() && IsBlank(line[i])) ++i;
      const size_t digits = i;
      int64_t value = 0;
      for (; i < line.size() && IsDigit(line[i]); ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > INT32_MAX) return LengthField::kInvalid;
      }
      if (i == digits) return LengthField::kInvalid;
      while (i < line.size() && IsBlank(line[i])) ++i;
      // Anything left after the trailing blanks, as in "12 3" or "12abc", spoils the value.
      if (i != line.size()) return LengthField::kInvalid;
      length = value;
      return LengthField::kFound;
    }
    // For a last line without CR LF this lands beyond the block's size, which ends the loop.
    lineStart = lineEnd + 2;
  }
  return LengthField::kAbsent;
}

bool ParseChunkSize(std::string_view line, size_t most, size_t& size) {
  size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  size_t value = 0;
  const size_t digits = i;
  for (int d; i < line.size() && (d = HexValue(line[i])) >= 0; ++i) {
    // Tests value * 16 + d <= most without computing a product that could overflow. With most =
    // 100, "64" passes (6 <= 96 / 16) and gives 100, while "65" fails (6 > 95 / 16 = 5). If d
    // exceeds most, the subtraction wraps, and the second test catches it.
    if (value > (most - static_cast<size_t>(d)) / 16 || static_cast<size_t>(d) > most) return false;
    value = value * 16 + static_cast<size_t>(d);
  }
  // An empty line fails here, so a connection that ends before a chunk line is not taken for the
  // final chunk of size 0.
  if (i == digits) return false;
  if (i < line.size() && !IsSpace(line[i]) && line[i] != ';') return false;
  size = value;
  return true;
}

int32_t HttpAnswerReader::Receive(void* buffer, size_t capacity) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= waits_.deadline) return kSocketConnectionError;
  const auto next = now + waits_.receiveWait;
  // The wait starts anew with each call, so a slow but steady peer is stopped only by the
  // deadline.
  socket_.LimitTransfer(SetupLimit(std::min(next, waits_.deadline)));
  return socket_.Receive(buffer, capacity);
}

std::optional<int> HttpAnswerReader::ReadStatusLine() {
  size_t n = 0;
  for (;;) {
    // Tested before the receive, so the index stays inside the buffer; a line whose CR LF takes
    // the last two bytes still passes.
    if (n == work_.size()) return std::nullopt;
    if (Receive(&work_[n], 1) < 1) break;
    ++n;
    if (n >= 3 && work_[n - 2] == '\r' && work_[n - 1] == '\n') break;
  }
  return ParseStatusCode(std::string_view(work_.data(), n));
}

std::optional<std::string_view> HttpAnswerReader::ReadHeaderBlock() {
  size_t n = 0;
  for (;;) {
    if (n == work_.size()) return std::nullopt;
    if (Receive(&work_[n], 1) < 1) break;
    ++n;
    if (n == 2 && work_[0] == '\r' && work_[1] == '\n') break;
    if (n >= 5 && std::string_view(&work_[n - 4], 4) == "\r\n\r\n") break;
  }
  return std::string_view(work_.data(), n);
}

bool HttpAnswerReader::ReadExactly(size_t count, std::string& out) {
  size_t have = out.size();
  out.resize(have + count);
  while (count > 0) {
    const int32_t got = Receive(&out[have], count);
    if (got < 1) {
      // Bytes that arrived before the failure stay in `out`; only the unfilled tail is cut off.
      out.resize(have);
      return false;
    }
    have += static_cast<size_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<std::string_view> HttpAnswerReader::ReadChunkLine() {
  size_t n = 0;
  for (;;) {
    if (n == work_.size()) return std::nullopt;
    if (Receive(&work_[n], 1) < 1) break;
    ++n;
    // From the second chunk on, the line starts with the CR LF that closes the previous chunk's
    // data. Requiring three bytes keeps that pair from ending the line: "\r\n5\r\n" yields
    // "\r\n5", and ParseChunkSize skips the leading white space.
    if (n >= 3 && work_[n - 1] == '\n' && work_[n - 2] == '\r') {
      n -= 2;
      break;
    }
  }
  return std::string_view(work_.data(), n);
}

bool HttpAnswerReader::ReadChunked(size_t most, std::string& out) {
  size_t total = 0;
  for (;;) {
    const std::optional<std::string_view> line = ReadChunkLine();
    size_t size = 0;
    // No chunk may exceed most - total, so total never passes most and the subtraction cannot
    // wrap.
    if (!line || !ParseChunkSize(*line, most - total, size)) return false;
    if (size == 0) return true;
    // Pieces of at most the work buffer's size, each read exactly.
    for (size_t left = size; left > 0;) {
      // Growing `out` piece by piece keeps a large announced size from reserving memory before its
      // data arrives.
      const size_t piece = std::min(left, work_.size());
      if (!ReadExactly(piece, out)) return false;
      left -= piece;
    }
    total += size;
  }
}

size_t HttpAnswerReader::Drain(size_t most, std::FILE* sink) {
  size_t drained = 0;
  while (drained < most) {
    const int32_t got = Receive(work_.data(), std::min(work_.size(), most - drained));
    if (got < 1) break;
    if (sink != nullptr) std::fwrite(work_.data(), 1, static_cast<size_t>(got), sink);
    drained += static_cast<size_t>(got);
  }
  return drained;
}

}  // namespace torvix
