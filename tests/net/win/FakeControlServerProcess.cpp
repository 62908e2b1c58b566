/*
 * Runs a Python control server as a child process and steers it over a TCP connection that carries
 * one JSON text per line. The constructor learns the ports from a file the script writes, then
 * connects; a non-zero tlsPort_ means that all of this worked, and the destructor relies on it.
 * The query methods all go through Request, which pairs answers with requests purely by order, so
 * calls must not overlap.
 */
#include "tests/net/win/FakeControlServerProcess.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace torvix::test {
namespace {

// Together with the process id this gives each object its own port file, ending in "-0.ports",
// then "-1.ports".
std::atomic<int> portFileCounter{0};

}  // namespace

// Wine shows the host's root as drive Z:, so "/b/tests/a" becomes "Z:\b\tests\a".
HostPath BuildFolderPath(const std::string& name) {
  HostPath path;
  path.host = std::string(TORVIX_BINARY_DIR) + "/tests/" + name;
  path.windows = "Z:" + path.host;
  for (char& c : path.windows) {
    if (c == '/') c = '\\';
  }
  return path;
}

FakeControlServerProcess::FakeControlServerProcess(const std::vector<std::string>& extraArgs) {
  InitWinsock();
  const HostPath portFile = BuildFolderPath("fake-control-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                            std::to_string(portFileCounter++) + ".ports");
  ::DeleteFileA(portFile.windows.c_str());
  std::vector<std::string> args = {std::string(TORVIX_SOURCE_DIR) + "/tests/fakes/FakeControlServer.py",
                                   "--port-file", portFile.host};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  child_ = ChildProcess::Start("Z:\\usr\\bin\\python3", args);
  if (!child_) return;
  int controlPort = 0;
  // Up to 200 polls 50 ms apart, so the script has about 10 s to write its ports.
  for (int i = 0; i < 200 && controlPort == 0; ++i) {
    const std::string text = ReadFileBytes(portFile.windows);
    int tls = 0;
    int control = 0;
    int proxy = 0;
    // Two numbers are enough, as the proxy port is optional and stays 0 without it. An empty file
    // just means another poll.
    if (std::sscanf(text.c_str(), "%d %d %d", &tls, &control, &proxy) >= 2) {
      tlsPort_ = tls;
      proxyPort_ = proxy;
      controlPort = control;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::DeleteFileA(portFile.windows.c_str());
  if (controlPort == 0 || control_.Connect("127.0.0.1", std::to_string(controlPort), kProtocolTcp) != kSocketOk) {
    tlsPort_ = 0;
  }
}

FakeControlServerProcess::~FakeControlServerProcess() {
  if (tlsPort_ != 0) {
    rapidjson::Document ignored;
    Request(R"({"cmd":"quit"})", ignored);
  }
  control_.Close();
  // A child that has not ended after 3 s is killed.
  if (child_ && child_->Wait(3000) < 0) child_->Kill();
}

bool FakeControlServerProcess::Request(const std::string& json, rapidjson::Document& answer) {
  const std::string line = json + "\n";
  if (control_.Send(line.data(), line.size()) != kSocketOk) return false;
  size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    char buffer[65536];
    const int32_t got = control_.Receive(buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  const std::string answerText = pending_.substr(0, end);
  // Bytes after the line end stay buffered for the next answer.
  pending_.erase(0, end + 1);
  answer.Parse(answerText.c_str());
  return !answer.HasParseError() && answer.IsObject();
}

std::vector<std::string> FakeControlServerProcess::WaitMessages(const std::string& type, int count,
                                                                double timeoutSeconds) {
  std::vector<std::string> raw;
  rapidjson::Document answer;
  const std::string request = R"({"cmd":"wait","type":")" + type + R"(","count":)" + std::to_string(count) +
                              R"(,"timeout":)" + std::to_string(timeoutSeconds) + "}";
  // A failed request and a missing list both give an empty result, so callers check the size.
  if (!Request(request, answer) || !answer.HasMember("messages")) return raw;
  for (const auto& m : answer["messages"].GetArray()) raw.emplace_back(m["raw"].GetString());
  return raw;
}

std::vector<std::string> FakeControlServerProcess::Record(int client) {
  std::vector<std::string> kinds;
  rapidjson::Document answer;
  if (!Request(R"({"cmd":"log"})", answer)) return kinds;
  for (const auto& r : answer["records"].GetArray()) {
    if (r["client"].GetInt() != client) continue;
    std::string kind = r["kind"].GetString();
    if (kind == "preamble") kind += std::string(":") + r["hex"].GetString();
    // A message whose type is not a string is kept as plain "message".
    if (kind == "message" && r["type"].IsString()) kind += std::string(":") + r["type"].GetString();
    kinds.push_back(kind);
  }
  return kinds;
}

int FakeControlServerProcess::Connections() {
  rapidjson::Document answer;
  // No real count is -1, so a failed request cannot pass for one.
  if (!Request(R"({"cmd":"clients"})", answer)) return -1;
  return answer["connections"].GetInt();
}

}  // namespace torvix::test
