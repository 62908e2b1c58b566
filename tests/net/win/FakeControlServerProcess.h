// Starts tests/fakes/FakeControlServer.py (a host program, started from inside Wine) and
// talks to its control port: one JSON request per line, one JSON answer per line.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "net/win/NetworkSocketWin.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

class FakeControlServerProcess {
 public:
  // Extra arguments go to the script as they are (e.g. "--cert", path, "--key", path).
  explicit FakeControlServerProcess(const std::vector<std::string>& extraArgs = {});
  ~FakeControlServerProcess();
  FakeControlServerProcess(const FakeControlServerProcess&) = delete;
  FakeControlServerProcess& operator=(const FakeControlServerProcess&) = delete;

  bool Started() const { return tlsPort_ != 0; }
  std::string Port() const { return std::to_string(tlsPort_); }
  // With "--proxy-407": the port of an HTTP proxy that always answers 407.
  std::string Proxy407Port() const { return std::to_string(proxyPort_); }

  // Sends one request and parses its answer into `answer`; false when the fake is gone.
  bool Request(const std::string& json, rapidjson::Document& answer);
  // Waits until `count` messages of `type` arrived; their raw JSON texts.
  std::vector<std::string> WaitMessages(const std::string& type, int count, double timeoutSeconds = 10);
  // The kinds of everything recorded for connection `client`, in order ("preamble:01",
  // "message:register", "closed", ...).
  std::vector<std::string> Record(int client);
  int Connections();

 private:
  std::unique_ptr<ChildProcess> child_;
  NetworkSocketWin control_;
  std::string pending_;
  int tlsPort_ = 0;
  int proxyPort_ = 0;
};

// A path under the build folder as the host sees it and as Wine programs see it.
struct HostPath {
  std::string host;     // "/work/.../x"
  std::string windows;  // "Z:\work\...\x"
};
HostPath BuildFolderPath(const std::string& name);

}  // namespace torvix::test
