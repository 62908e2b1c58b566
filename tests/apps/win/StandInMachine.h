// One simulated machine for tests of the real background process: a Wine prefix (the test's
// own, or a further one from the harness's prefix tool) in which tests/fakes/win/MachineStandIn
// runs as the background process ("--local_service") and as the main window ("--app"),
// pointed at a fake control server on 127.0.0.1 that the prefix trusts through the test CA.
//
// Everything is started through one shell script per machine (a host program, started from
// inside Wine), because a program of another prefix must be started by that prefix's Wine.
// The processes talk to the test only through files in the machine's folder (see
// MachineStandIn.cpp); Stop asks the background process to end through its "stop" file.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/win/NetFakes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/win/CrashWatch.h"

namespace torvix::test {

// A main-window stand-in in the test's own prefix that writes what it hears about the
// connection to "app.txt" in `dir`.
class PublishingMainWindow {
 public:
  explicit PublishingMainWindow(const std::string& dir) : dir_(dir) {
    ::SetEnvironmentVariableA("TORVIX_STANDIN_DIR", dir.c_str());
    ::SetEnvironmentVariableA("TORVIX_STANDIN_APP", "publish");
    process_ = ChildProcess::Start(TestProgram("MachineStandIn"), {"--app"});
    ::SetEnvironmentVariableA("TORVIX_STANDIN_DIR", nullptr);
    ::SetEnvironmentVariableA("TORVIX_STANDIN_APP", nullptr);
  }
  bool Started() const { return process_ != nullptr; }
  int Wait(int timeoutMs) const { return process_->Wait(timeoutMs); }
  std::string Lines() const { return ReadFileBytes(dir_ + "\\app.txt"); }
  // Whether it wrote `text` within 20 s.
  bool WaitFor(const std::string& text) const {
    for (int i = 0; i < 400; ++i) {
      if (Lines().find(text) != std::string::npos) return true;
      ::Sleep(50);
    }
    return false;
  }

 private:
  std::string dir_;
  std::unique_ptr<ChildProcess> process_;
};

class StandInMachine {
 public:
  // `prefix`: empty for the test's own prefix, else the name of a further prefix.
  StandInMachine(const std::string& name, const std::string& prefix) : prefix_(prefix) {
    dirUnix_ = RunDirUnix() + "/machine-" + name + "-" + UniqueStem();
    dirWindows_ = UnixToWindowsPath(dirUnix_);
    ::CreateDirectoryA(dirWindows_.c_str(), nullptr);
  }
  ~StandInMachine() { Stop(); }
  StandInMachine(const StandInMachine&) = delete;
  StandInMachine& operator=(const StandInMachine&) = delete;

  // Environment of every process of the machine (TORVIX_STANDIN_APP, _DISPLAY, _DATA, ...).
  void Set(const std::string& name, const std::string& value) { environment_[name] = value; }

  // Starts the background process against the fake control server on `port`, and the main
  // window stand-in when TORVIX_STANDIN_APP is set.
  bool Start(const std::string& port) {
    const TestPkiFiles& pki = TestPki();
    if (!pki.ready) return false;
    Set("TORVIX_STANDIN_DIR", dirWindows_);
    Set("TORVIX_STANDIN_PORT", port);
    Set("TORVIX_STANDIN_SERVER", "127.0.0.1");
    ::DeleteFileA((dirWindows_ + "\\stop").c_str());
    crashes_.emplace(std::vector<std::string>{dirWindows_ + "\\torvix.log"},
                     prefix_.empty() ? CrashWatch::UserDumpFolder()
                                     : CrashWatch::DumpFolderOfPrefix(RunDirUnix() + "/prefix-" + prefix_));
    const std::string program = TestProgram("MachineStandIn");
    std::ostringstream script;
    script << ScriptHead();
    if (!prefix_.empty()) script << "wine '" << TestProgram("AddRootCertificate") << "' '" << pki.Windows("ca.pem") << "'\n";
    for (const auto& [key, value] : environment_) script << "export " << key << "='" << value << "'\n";
    script << "wine '" << program << "' --local_service &\n";
    if (environment_.count("TORVIX_STANDIN_APP") != 0) script << "wine '" << program << "' --app &\n";
    script << "wait\n";
    shell_ = RunScript("start", script.str());
    return shell_ != nullptr && WaitLine("background", "started", std::chrono::seconds(60), ++starts_);
  }

  // One more main window stand-in with its own script, writing to "<out>.txt".
  void RunApp(const std::string& appScript, const std::string& out) {
    std::ostringstream script;
    script << ScriptHead() << "export TORVIX_STANDIN_DIR='" << dirWindows_ << "'\n"
           << "export TORVIX_STANDIN_APP='" << appScript << "'\n"
           << "export TORVIX_STANDIN_OUT='" << out << "'\n"
           << "exec wine '" << TestProgram("MachineStandIn") << "' --app\n";
    apps_.push_back(RunScript(out, script.str()));
  }

  // What the display does with the next requests ("accept", "decline", "watch").
  void SetDisplayScript(const std::string& script) { WriteFileBytes(dirWindows_ + "\\display.script", script); }

  // Ends the background process; its stand-ins see their channels end and exit.
  void Stop() {
    if (!shell_) return;
    WriteFileBytes(dirWindows_ + "\\stop", "stop");
    EXPECT_TRUE(WaitLine("background", "ended", std::chrono::seconds(20), starts_)) << Log();
    shell_.reset();
    apps_.clear();
    if (crashes_) {
      EXPECT_EQ(crashes_->Traces(), "") << Log();
    }
  }

  std::vector<std::string> Lines(const std::string& role) const {
    std::vector<std::string> lines;
    std::istringstream text(ReadFileBytes(dirWindows_ + "\\" + role + ".txt"));
    std::string line;
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // Whether `role` wrote `count` lines that start with `prefix`, within `limit`.
  bool WaitLine(const std::string& role, const std::string& prefix,
                std::chrono::milliseconds limit = std::chrono::seconds(30), size_t count = 1) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t seen = 0;
      for (const std::string& line : Lines(role)) {
        if (line.compare(0, prefix.size(), prefix) == 0 && ++seen == count) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  size_t CountLines(const std::string& role, const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& line : Lines(role)) count += line.compare(0, prefix.size(), prefix) == 0;
    return count;
  }

  // The first line of `role` that starts with `prefix` (empty when there is none).
  std::string FindLine(const std::string& role, const std::string& prefix) const {
    for (const std::string& line : Lines(role)) {
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    return {};
  }

  // Everything the machine's processes wrote, for failure messages.
  std::string Log() const {
    std::string all;
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((dirWindows_ + "\\*.txt").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        all += std::string("--- ") + found.cFileName + "\n" + ReadFileBytes(dirWindows_ + "\\" + found.cFileName);
      } while (::FindNextFileA(search, &found));
      ::FindClose(search);
    }
    return all + "--- log\n" + ReadFileBytes(dirWindows_ + "\\torvix.log");
  }

  const std::string& DirWindows() const { return dirWindows_; }

 private:
  std::string ScriptHead() const {
    std::string head = "set -e\nexport PATH=/usr/local/bin:/usr/bin:/bin:$PATH\n";
    if (!prefix_.empty()) head += "export WINEPREFIX=\"$(\"$TORVIX_WINE_PREFIX_TOOL\" " + prefix_ + ")\"\n";
    return head;
  }
  // The script's output, and that of every process it starts, goes to "<name>.out.txt":
  // a process of the machine that outlives its test must not hold the test's own output
  // open, which the test runner waits on.
  std::unique_ptr<ChildProcess> RunScript(const std::string& name, const std::string& text) const {
    WriteFileBytes(dirWindows_ + "\\" + name + ".sh", "exec >>'" + dirUnix_ + "/" + name + ".out.txt' 2>&1\n" + text);
    return ChildProcess::Start("Z:\\usr\\bin\\bash", {dirUnix_ + "/" + name + ".sh"});
  }

  std::string prefix_;
  std::string dirUnix_;
  std::string dirWindows_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<ChildProcess> shell_;
  std::vector<std::unique_ptr<ChildProcess>> apps_;
  size_t starts_ = 0;
  std::optional<CrashWatch> crashes_;  // since the last Start
};

}  // namespace torvix::test
