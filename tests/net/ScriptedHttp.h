// An IHttpConnector for tests without a network: every Connect hands out the next scripted
// connection (a ScriptedSocket with that answer), or fails when none is left; what each
// connection was sent stays readable afterwards.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "tests/net/ScriptedSocket.h"

namespace torvix::test {

class ScriptedConnector final : public IHttpConnector {
 public:
  struct Record {
    std::string host;
    std::string port;
    bool viaProxy = false;
    HttpProxy proxy;
    std::shared_ptr<ScriptedSocket> socket;
  };

  // The next connection answers with these chunks, one Receive each (then the end).
  void Answer(std::vector<std::string> chunks) { answers_.push_back(std::move(chunks)); }

  std::unique_ptr<HttpConnection> Connect(std::string_view host, std::string_view port, const HttpProxy* proxy,
                                          const SetupLimit&) override {
    Record record{std::string(host), std::string(port), proxy != nullptr, proxy != nullptr ? *proxy : HttpProxy{},
                  std::make_shared<ScriptedSocket>()};
    if (answers_.empty()) {
      records.push_back(record);
      failedConnects++;
      return nullptr;
    }
    record.socket->Script(std::move(answers_.front()));
    answers_.pop_front();
    records.push_back(record);
    return std::make_unique<Connection>(record.socket);
  }

  // What connection `index` was sent.
  std::string Sent(size_t index) const { return index < records.size() ? records[index].socket->sent : std::string(); }

  std::vector<Record> records;
  int failedConnects = 0;

 private:
  class Connection final : public HttpConnection {
   public:
    explicit Connection(std::shared_ptr<ScriptedSocket> socket) : socket_(std::move(socket)) {}
    INetworkSocket& Socket() override { return *socket_; }

   private:
    std::shared_ptr<ScriptedSocket> socket_;
  };
  std::deque<std::vector<std::string>> answers_;
};

}  // namespace torvix::test
