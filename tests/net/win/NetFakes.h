// Starting the Python fakes of tests/fakes from a Windows test under Wine, and the test PKI.
//
// PythonFake starts a script with a port file and a stop file in the test run's folder and
// waits until the port is announced; its destructor asks the fake to stop and waits for it.
// TestPki() makes the run's certificates once (shared by every test process of the run),
// puts the test CA into the prefix's ROOT store and then initialises the TLS contexts, so it
// must come before anything else in a test process touches TLS.
#pragma once

#include <windows.h>

#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/win/WinText.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/TlsContexts.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

inline std::string RunDirUnix() {
  const char* dir = std::getenv("TORVIX_RUN_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Wine shows the Unix root as drive Z:.
inline std::string UnixToWindowsPath(const std::string& unix) {
  std::string path = "Z:" + unix;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

inline std::string FakeScript(const std::string& name) { return std::string(TORVIX_SOURCE_DIR) + "/tests/fakes/" + name; }

inline constexpr const char* kPython = "Z:\\usr\\bin\\python3";

class PythonFake {
 public:
  PythonFake(const std::string& script, std::vector<std::string> args) {
    const std::string stem = RunDirUnix() + "/fake-" + UniqueStem();
    portFile_ = stem + ".port";
    stopFile_ = stem + ".stop";
    args.insert(args.begin(), FakeScript(script));
    args.insert(args.end(), {"--port-file", portFile_, "--stop-file", stopFile_});
    process_ = ChildProcess::Start(kPython, args);
    for (int waited = 0; process_ && waited < kWaitMs && port_.empty(); waited += 50) {
      port_ = ReadFileBytes(UnixToWindowsPath(portFile_));
      if (port_.empty()) ::Sleep(50);
    }
  }
  // The fake removes its port file when it ends (a Wine handle of a Unix process does not
  // signal its end).
  ~PythonFake() {
    if (!process_) return;
    const std::wstring portFile = Utf8ToWideString(UnixToWindowsPath(portFile_));
    WriteFileBytes(UnixToWindowsPath(stopFile_), "stop");
    for (int i = 0; i < 100 && ::GetFileAttributesW(portFile.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(50);
    // A fake that had already ended (told to quit on its control port) leaves the stop file.
    ::DeleteFileW(Utf8ToWideString(UnixToWindowsPath(stopFile_)).c_str());
  }
  PythonFake(const PythonFake&) = delete;
  PythonFake& operator=(const PythonFake&) = delete;

  bool Running() const { return !port_.empty(); }
  const std::string& Port() const { return port_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string portFile_;
  std::string stopFile_;
  std::string port_;
};

struct TestPkiFiles {
  std::string unixDir;  // for the Python fakes
  std::string windowsDir;
  bool ready = false;
  std::string Unix(const std::string& name) const { return unixDir + "/" + name; }
  std::string Windows(const std::string& name) const { return windowsDir + "\\" + name; }
};

inline const TestPkiFiles& TestPki() {
  static const TestPkiFiles files = [] {
    TestPkiFiles f;
    f.unixDir = RunDirUnix() + "/test-pki";
    f.windowsDir = UnixToWindowsPath(f.unixDir);
    InitWinsock();
    // Done when ".done" is there: the Wine handle of a Unix process does not tell.
    // The first caller of a run makes the files; the others wait on its lock. On a loaded
    // machine that takes a while, so the waits are generous and a failure says which step.
    auto pki = ChildProcess::Start(kPython, {FakeScript("test_pki.py"), f.unixDir});
    const std::wstring done = Utf8ToWideString(f.Windows(".done"));
    const auto made = [&] { return ::GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; };
    for (int waited = 0; pki && waited < 4 * kWaitMs && !made(); waited += 50) ::Sleep(50);
    if (!made()) {
      std::fprintf(stderr, "TestPki: test_pki.py made no certificates in %s\n", f.unixDir.c_str());
      return f;
    }
    // When every lane starts at once, Wine has left one of these hanging for minutes: a
    // fresh one is tried in its place.
    int trusted = -2;
    for (int attempt = 0; attempt < 3 && trusted != 0; ++attempt) {
      auto trust = ChildProcess::Start(TestProgram("AddRootCertificate"), {f.Windows("ca.pem")});
      trusted = trust ? trust->Wait(kWaitMs) : -2;
    }
    if (trusted != 0) {
      std::fprintf(stderr, "TestPki: AddRootCertificate ended with %d\n", trusted);
      return f;
    }
    f.ready = InitTlsContexts();
    if (!f.ready) std::fprintf(stderr, "TestPki: the TLS contexts could not be made\n");
    return f;
  }();
  return files;
}

// The product's control port is fixed (8020). Tests that rely on it run serially; another
// program holding it (say, another developer's test run on this machine) fails them with
// this message instead of a puzzling one.
inline ::testing::AssertionResult ControlPortFree() {
  InitWinsock();
  NetworkSocketWin probe;
  if (probe.Connect("127.0.0.1", "8020", kProtocolTcp) == kSocketOk) {
    return ::testing::AssertionFailure() << "port 8020 in use: another program listens on the control port";
  }
  return ::testing::AssertionSuccess();
}

// The plain control port of a Python fake: one JSON request per line, one JSON answer per line.
class FakeControlPort {
 public:
  bool Connect(int port) { return socket_.Connect("127.0.0.1", std::to_string(port), kProtocolTcp) == kSocketOk; }
  void Close() { socket_.Close(); }
  // False when the line could not be sent or the answer is no JSON object.
  bool Request(const std::string& json, rapidjson::Document& answer) {
    const std::string line = json + "\n";
    if (socket_.Send(line.data(), line.size()) != kSocketOk) return false;
    size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      char buffer[65536];
      const int32_t got = socket_.Receive(buffer, sizeof buffer);
      if (got <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(got));
    }
    const std::string text = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    answer.Parse(text.c_str());
    return !answer.HasParseError() && answer.IsObject();
  }

 private:
  NetworkSocketWin socket_;
  std::string pending_;
};

}  // namespace torvix::test
