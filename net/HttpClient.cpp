/*
 * Sends one POST and collects its answer. Post opens the connection and hands its socket to
 * PostOver, which undoes partial output when Exchange fails. Exchange turns the stored headers and
 * body into the request text, sends it, and lets HttpAnswerReader take the answer apart using
 * work_. One deadline, fixed before connecting, covers all of these steps.
 */
#include "net/HttpClient.h"

#include <cstdio>
#include <utility>

#include "net/HttpWire.h"

namespace torvix {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A header the caller has set, in whatever letter case, wins over the default.
void AddIfMissing(HttpHeaderMap& headers, std::string_view name, std::string value) {
  if (headers.find(name) == headers.end()) headers.emplace(std::string(name), std::move(value));
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char x = Lower(a[i]);
    const char y = Lower(b[i]);
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

HttpClient::HttpClient(std::string host, std::string port, HttpTimings timings, IHttpConnector* connector)
    : work_(kPostWorkBuffer),
      host_(std::move(host)),
      port_(std::move(port)),
      timings_(timings),
      connector_(connector != nullptr ? *connector : WebTlsConnector()) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetProxy(std::string url, std::string port, std::string user, std::string password) {
  proxyUrl_ = std::move(url);
  proxyPort_ = std::move(port);
  proxyUser_ = std::move(user);
  proxyPassword_ = std::move(password);
}

void HttpClient::SetHeader(std::string_view name, std::string value) {
  const auto it = headers_.find(name);
  if (it != headers_.end()) {
    it->second = std::move(value);
  } else {
    headers_.emplace(std::string(name), std::move(value));
  }
}

void HttpClient::SetBody(std::string body, std::string_view contentType) {
  body_ = std::move(body);
  content_.clear();
  SetHeader("Content-Type", std::string(contentType));
}

void HttpClient::Reset() {
  headers_.clear();
  body_.clear();
  // clear alone may keep the capacity; this asks for a large body's memory to be given back
  // between requests.
  body_.shrink_to_fit();
  content_.clear();
}

std::string HttpClient::BuildRequest(std::string_view path) {
  AddIfMissing(headers_, "User-Agent", "Torvix WebClient");
  AddIfMissing(headers_, "Connection", "close");
  AddIfMissing(headers_, "Host", host_);
  // The length has to be taken here, while body_ still holds the body; further down it is moved
  // out.
  AddIfMissing(headers_, "Content-Length", std::to_string(body_.size()));
  std::string head;
  head.append("POST ").append(path).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : headers_) head.append(name).append(": ").append(value).append("\r\n");
  head.append("\r\n");
  // In place: a body with room for the head takes it in front without a second buffer.
  std::string request = std::move(body_);
  body_.clear();
  request.insert(0, head);
  return request;
}

bool HttpClient::PostOver(INetworkSocket& socket, std::string_view path, std::string& response,
                          std::chrono::steady_clock::time_point deadline) {
  // Chunks may already have been appended when a later one fails. Cutting back to the old size
  // removes them and keeps what the caller had in the string before.
  const size_t before = response.size();
  const bool ok = Exchange(socket, path, response, deadline);
  if (!ok) response.resize(before);
  return ok;
}

bool HttpClient::Exchange(INetworkSocket& socket, std::string_view path, std::string& response,
                          std::chrono::steady_clock::time_point deadline) {
  {
    const std::string request = BuildRequest(path);
    // Once the text is built, headers and body are dropped before sending, so a failure in any
    // later step also leaves the client empty for the next request.
    Reset();
    socket.LimitTransfer(SetupLimit(deadline));
    if (socket.Send(request.data(), request.size()) != kSocketOk) return false;
  }  // the request text goes before the answer arrives

  HttpWaits waits;
  waits.receiveWait = timings_.receiveWait;
  waits.deadline = deadline;
  HttpAnswerReader reader(socket, work_, waits);
  const std::optional<int> status = reader.ReadStatusLine();
  if (!status) return false;
  if (*status != 200 && *status != 201) {
    reader.Drain(kPostWorkBuffer, stdout);
    return false;
  }
  const std::optional<std::string_view> block = reader.ReadHeaderBlock();
  if (!block) return false;
  int64_t length = 0;
  switch (FindContentLength(*block, length)) {
    case LengthField::kInvalid:
      return false;
    case LengthField::kFound:
      // Checked before any of the body is read: 1048576 bytes are accepted, 1048577 are refused.
      if (static_cast<uint64_t>(length) > kPostAnswerLimit) return false;
      return reader.ReadExactly(static_cast<size_t>(length), response);
    case LengthField::kAbsent:
      break;
  }
  return reader.ReadChunked(kPostAnswerLimit, response);
}

bool HttpClient::Post(std::string_view path, std::string& response) {
  // The clock starts before connecting, so set-up time is taken from the whole: with the default
  // 120 s, a connect of 5 s leaves 115 s for sending and the answer.
  const auto deadline = std::chrono::steady_clock::now() + timings_.whole;
  HttpProxy proxy{proxyUrl_, proxyPort_, proxyUser_, proxyPassword_};
  const bool viaProxy = !proxyUrl_.empty() && !proxyPort_.empty();
  // The earlier of the two ends applies, so a set-up time longer than the whole request cannot
  // extend it.
  const SetupLimit setup(std::min(std::chrono::steady_clock::now() + timings_.setup, deadline));
  std::unique_ptr<HttpConnection> connection = connector_.Connect(host_, port_, viaProxy ? &proxy : nullptr, setup);
  if (!connection) {
    // Exchange, which otherwise does this, is not reached without a connection.
    Reset();
    return false;
  }
  const bool ok = PostOver(connection->Socket(), path, response, deadline);
  connection->Socket().Close();
  return ok;
}

}  // namespace torvix
