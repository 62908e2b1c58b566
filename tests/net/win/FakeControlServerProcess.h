// Starts tests/fakes/FakeControlServer.py (a host program, started from inside Wine) and
// talks to its control port: one JSON request per line, one JSON answer per line.
// Header-only, so that every Windows test suite that needs the fake can use it.
#pragma once

#include <windows.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/win/NetworkSocketWin.h"
#include "tests/net/win/NetFakes.h"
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
  // Connections accepted while "handshake" was "silent" (never answered).
  int Held();

 private:
  std::unique_ptr<ChildProcess> child_;
  FakeControlPort control_;
  int tlsPort_ = 0;
  int proxyPort_ = 0;
};

// A path under the build folder as the host sees it and as Wine programs see it.
struct HostPath {
  std::string host;     // "/work/.../x"
  std::string windows;  // "Z:\work\...\x"
};

inline HostPath BuildFolderPath(const std::string& name) {
  HostPath path;
  path.host = std::string(TORVIX_BINARY_DIR) + "/tests/" + name;
  path.windows = "Z:" + path.host;
  for (char& c : path.windows) {
    if (c == '/') c = '\\';
  }
  return path;
}

inline FakeControlServerProcess::FakeControlServerProcess(const std::vector<std::string>& extraArgs) {
  InitWinsock();
  const HostPath portFile = BuildFolderPath("fake-control-" + UniqueStem() + ".ports");
  std::vector<std::string> args = {std::string(TORVIX_SOURCE_DIR) + "/tests/fakes/FakeControlServer.py",
                                   "--port-file", portFile.host};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  child_ = ChildProcess::Start("Z:\\usr\\bin\\python3", args);
  if (!child_) return;
  int controlPort = 0;
  for (int i = 0; i < 200 && controlPort == 0; ++i) {
    const std::string text = ReadFileBytes(portFile.windows);
    int tls = 0;
    int control = 0;
    int proxy = 0;
    if (std::sscanf(text.c_str(), "%d %d %d", &tls, &control, &proxy) >= 2) {
      tlsPort_ = tls;
      proxyPort_ = proxy;
      controlPort = control;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::DeleteFileA(portFile.windows.c_str());
  if (controlPort == 0 || !control_.Connect(controlPort)) {
    tlsPort_ = 0;
  }
}

inline FakeControlServerProcess::~FakeControlServerProcess() {
  if (tlsPort_ != 0) {
    rapidjson::Document ignored;
    Request(R"({"cmd":"quit"})", ignored);
  }
  control_.Close();
  if (child_ && child_->Wait(3000) < 0) child_->Kill();
}

inline bool FakeControlServerProcess::Request(const std::string& json, rapidjson::Document& answer) {
  return control_.Request(json, answer);
}

inline std::vector<std::string> FakeControlServerProcess::WaitMessages(const std::string& type, int count,
                                                                double timeoutSeconds) {
  std::vector<std::string> raw;
  rapidjson::Document answer;
  const std::string request = R"({"cmd":"wait","type":")" + type + R"(","count":)" + std::to_string(count) +
                              R"(,"timeout":)" + std::to_string(timeoutSeconds) + "}";
  if (!Request(request, answer) || !answer.HasMember("messages")) return raw;
  for (const auto& m : answer["messages"].GetArray()) raw.emplace_back(m["raw"].GetString());
  return raw;
}

inline std::vector<std::string> FakeControlServerProcess::Record(int client) {
  std::vector<std::string> kinds;
  rapidjson::Document answer;
  if (!Request(R"({"cmd":"log"})", answer)) return kinds;
  for (const auto& r : answer["records"].GetArray()) {
    if (r["client"].GetInt() != client) continue;
    std::string kind = r["kind"].GetString();
    if (kind == "preamble") kind += std::string(":") + r["hex"].GetString();
    if (kind == "message" && r["type"].IsString()) kind += std::string(":") + r["type"].GetString();
    kinds.push_back(kind);
  }
  return kinds;
}

inline int FakeControlServerProcess::Connections() {
  rapidjson::Document answer;
  if (!Request(R"({"cmd":"clients"})", answer)) return -1;
  return answer["connections"].GetInt();
}

inline int FakeControlServerProcess::Held() {
  rapidjson::Document answer;
  if (!Request(R"({"cmd":"clients"})", answer)) return -1;
  return answer["held"].GetInt();
}

}  // namespace torvix::test
