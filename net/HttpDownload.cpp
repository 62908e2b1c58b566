/*
 * Sends a GET request over a connected socket and takes the body's length from the answer's head.
 * SendRequest wraps Exchange so that the socket's transfer limit is put back on success and
 * failure alike. work_ first holds the request text and then serves the answer reader, so the text
 * is gone once reading starts.
 */
#include "net/HttpDownload.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "net/HttpWire.h"

namespace torvix {

HttpDownload::HttpDownload(INetworkSocket& socket, std::string host, std::string path, HttpTimings timings)
    : socket_(socket), work_(kGetWorkBuffer), host_(std::move(host)), path_(std::move(path)), timings_(timings) {}

bool HttpDownload::SendRequest() {
  // A repeated call that fails must not leave the length of an earlier answer behind.
  contentLength_ = -1;
  const SetupLimit previous = socket_.GetTransferLimit();
  const bool ok = Exchange();
  socket_.LimitTransfer(previous);
  return ok;
}

bool HttpDownload::Exchange() {
  const int length = std::snprintf(work_.data(), work_.size(),
                                   "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade-Insecure-Requests: 1\r\n"
                                   "User-Agent: Torvix File Download Client\r\nConnection: close\r\n\r\n",
                                   path_.c_str(), host_.c_str());
  // Cut by the buffer (or by a NUL inside host or path) it would not be the request asked for.
  if (length < 0 || static_cast<size_t>(length) >= work_.size() ||
      path_.find('\0') != std::string::npos || host_.find('\0') != std::string::npos) {
    return false;
  }
  // One deadline bounds both the sending and the reading of the head.
  const auto deadline = std::chrono::steady_clock::now() + timings_.whole;
  socket_.LimitTransfer(SetupLimit(deadline));
  if (socket_.Send(work_.data(), static_cast<size_t>(length)) != kSocketOk) return false;

  HttpWaits waits;
  waits.receiveWait = timings_.receiveWait;
  waits.deadline = deadline;
  HttpAnswerReader reader(socket_, work_, waits);
  const std::optional<int> status = reader.ReadStatusLine();
  if (!status || *status != 200) return false;
  const std::optional<std::string_view> block = reader.ReadHeaderBlock();
  if (!block) return false;
  int64_t value = 0;
  // The caller has to know how many bytes to read, so an answer without a length is refused here,
  // whereas HttpClient would go on to read chunks.
  if (FindContentLength(*block, value) != LengthField::kFound) return false;
  contentLength_ = static_cast<int32_t>(value);
  return true;
}

}  // namespace torvix
