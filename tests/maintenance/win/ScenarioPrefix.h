// A machine of its own for one installer or update scenario: a fresh Wine prefix from the
// harness's prefix tool with an Xvfb display of its own, so that what the scenario installs
// (a service, shortcuts, registry entries, the update mutex) and the windows it opens are
// seen by no other test. Tests in such prefixes run in parallel with everything else.
//
// Everything in the prefix runs through shell scripts (a host program started from inside
// Wine), because a program of another prefix must be started by that prefix's Wine. Each Run
// gets these shell variables:
//   C        the prefix's drive C: (Unix path)
//   S        the scenario's folder for markers and outputs (Unix path); SW the same for Windows
//   BIN      the folder of Torvix.exe, TESTS the folder of the test programs (Unix paths)
//   PROBE    tests/fakes/win/InstallProbe
// and the function wait_file FILE [SECONDS], true once FILE exists. WINEDLLOVERRIDES keeps
// Wine's menu builder from putting the scenario's shortcuts into the host's menus.
//
// All runs of one scenario share a time budget below the test's own time limit: a run that
// does not end in time (or finds no time left) returns what its commands printed, the commands
// it was at (each traced with the seconds since its start) and the prefix's processes, so that
// a scenario that hangs fails with a report rather than being ended by the test runner.
//
// The destructor ends the prefix's wineserver (and with it every process of the scenario)
// and its display. One thread.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/win/NetFakes.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

// "Z:\a\b" (how Wine shows a host path) as the host path "/a/b".
inline std::string WindowsToUnixPath(const std::string& windows) {
  std::string path = windows.size() >= 2 && (windows[0] == 'Z' || windows[0] == 'z') && windows[1] == ':'
                         ? windows.substr(2)
                         : windows;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Lines of a probe's or script's output as "key" -> "value": the first word is the key, with
// the second one too for "folder", "link", "entry" and "flag" lines; an entry's value line
// ("entry wow DisplayName=Torvix") adds the value's name to the key.
inline std::map<std::string, std::string> ParseFacts(const std::string& output) {
  std::map<std::string, std::string> facts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find(' ');
    if (first == std::string::npos) continue;
    std::string key = line.substr(0, first);
    std::string rest = line.substr(first + 1);
    if (key == "folder" || key == "link" || key == "entry" || key == "flag") {
      const size_t second = rest.find(' ');
      key += " " + rest.substr(0, second);
      rest = second == std::string::npos ? std::string() : rest.substr(second + 1);
      const size_t equals = rest.find('=');
      if (key.compare(0, 5, "entry") == 0 && equals != std::string::npos && rest.find(' ') > equals) {
        key += " " + rest.substr(0, equals);
        rest = rest.substr(equals + 1);
      }
    }
    facts[key] = rest;
  }
  return facts;
}

// A value of the Uninstall entry in such facts, under whichever key holds it; "(none)" when
// there is none.
inline std::string EntryValue(const std::map<std::string, std::string>& facts, const std::string& name) {
  const auto wow = facts.find("entry wow");
  const std::string key = (wow == facts.end() || wow->second != "missing" ? "entry wow " : "entry plain ") + name;
  const auto found = facts.find(key);
  return found == facts.end() ? "(none)" : found->second;
}

class ScenarioPrefix {
 public:
  struct Result {
    int code = -1;  // the commands' exit status; -1 when they did not end in time
    std::string output;
  };

  // The test runner ends a test after 300 s; what is left of the budget after a hang still
  // has to cover the report and the teardown.
  static constexpr int kBudgetMs = 240000;

  explicit ScenarioPrefix(const std::string& name) : start_(::GetTickCount64()) {
    const std::string unique = name + "-" + UniqueStem();
    dirUnix_ = RunDirUnix() + "/scenario-" + unique;
    ::CreateDirectoryA(UnixToWindowsPath(dirUnix_).c_str(), nullptr);
    // The destructor ends the display; a test that never gets there leaves it for an hour.
    const Result started = RunScript("setup",
                                     "timeout 3600 Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "
                                     "3>\"$S/display\" >\"$S/xvfb.log\" 2>&1 &\n"
                                     "echo $! >\"$S/xvfb.pid\"\n"
                                     "for i in $(seq 200); do [ -s \"$S/display\" ] && break; sleep 0.1; done\n"
                                     "[ -s \"$S/display\" ] || { echo 'no display'; exit 1; }\n"
                                     "export DISPLAY=\":$(head -n1 \"$S/display\")\"\n"
                                     "prefix=$(\"$TORVIX_WINE_PREFIX_TOOL\" '" +
                                         unique + "') || exit 1\n"
                                                  "printf '%s' \"$prefix\" >\"$S/prefix\"\n"
                                                  "printf '%s' \"$DISPLAY\" >\"$S/display.name\"\n",
                                     180000, false);
    prefixUnix_ = ReadFileBytes(UnixToWindowsPath(dirUnix_ + "/prefix"));
    display_ = ReadFileBytes(UnixToWindowsPath(dirUnix_ + "/display.name"));
    ready_ = started.code == 0 && !prefixUnix_.empty() && !display_.empty();
    if (!ready_) {
      setupOutput_ = started.output + "\n(the set-up's commands:)\n" +
                     ReadFileBytes(UnixToWindowsPath(TracePath("setup")));
    }
  }

  ~ScenarioPrefix() {
    RunScript("teardown",
              "[ -n \"$WINEPREFIX\" ] && wineserver -k >/dev/null 2>&1\n"
              "pid=$(cat \"$S/xvfb.pid\" 2>/dev/null) && kill \"$pid\" 2>/dev/null\n"
              "exit 0\n",
              30000, ready_);
  }
  ScenarioPrefix(const ScenarioPrefix&) = delete;
  ScenarioPrefix& operator=(const ScenarioPrefix&) = delete;

  bool Ready() const { return ready_; }
  const std::string& SetupOutput() const { return setupOutput_; }

  // Runs `commands` in the prefix and waits for them, at most `timeoutMs` and no longer than
  // the scenario's budget allows.
  Result Run(const std::string& commands, int timeoutMs = 180000) {
    const std::string name = "run-" + std::to_string(runs_++);
    const long long left = kBudgetMs - static_cast<long long>(::GetTickCount64() - start_);
    if (left <= 0) return {-1, "(" + name + " not started: the scenario's time is up)\n"};
    const int wait = static_cast<int>(std::min<long long>(timeoutMs, left));
    Result result = RunScript(name, commands, wait, true);
    if (result.code == -1) {
      result.output += "\n(" + name + " did not end within " + std::to_string(wait / 1000) +
                       " s; the commands it ran, the last one still running:)\n" +
                       ReadFileBytes(UnixToWindowsPath(TracePath(name))) +
                       "(the prefix's processes:)\n" + ProcessList();
    }
    return result;
  }

  // A path inside the scenario's folder, for the test (Windows path through Z:).
  std::string File(const std::string& name) const { return UnixToWindowsPath(dirUnix_ + "/" + name); }
  // A path inside the prefix's drive C: ("Program Files/Torvix/Torvix.exe"), for the test.
  std::string DriveC(const std::string& path) const { return UnixToWindowsPath(prefixUnix_ + "/drive_c/" + path); }
  const std::string& DirUnix() const { return dirUnix_; }

 private:
  Result RunScript(const std::string& name, const std::string& commands, int timeoutMs, bool inPrefix) const {
    const std::string done = dirUnix_ + "/" + name + ".rc";
    const std::string out = dirUnix_ + "/" + name + ".out.txt";
    std::ostringstream script;
    script << "exec >'" << out << "' 2>&1 </dev/null\n"
           << "export PATH=/usr/local/bin:/usr/bin:/bin:$PATH WINEDEBUG=-all WINEDLLOVERRIDES='winemenubuilder.exe=d'\n"
           << "S='" << dirUnix_ << "'\nSW='" << UnixToWindowsPath(dirUnix_) << "'\n"
           << "BIN='" << WindowsToUnixPath(TestBinDir()) << "/../bin'\n"
           << "TESTS='" << WindowsToUnixPath(TestBinDir()) << "'\n"
           << "PROBE=\"$TESTS/InstallProbe.exe\"\n"
           << "wait_file() { local - i; set +x; for i in $(seq $((${2:-60} * 10))); do [ -e \"$1\" ] && return 0; sleep 0.1; done; "
              "return 1; }\n";
    if (inPrefix) {
      script << "export WINEPREFIX='" << prefixUnix_ << "' DISPLAY='" << display_ << "'\n"
             << "C=\"$WINEPREFIX/drive_c\"\n";
    }
    script << "exec {trace}>'" << TracePath(name) << "'\n"
           << "(\nBASH_XTRACEFD=$trace PS4='+ [${SECONDS}s] '\nset -x\n" << commands << "\n)\nrc=$?\n"
           << "printf '%s' \"$rc\" >'" << done << ".tmp' && mv '" << done << ".tmp' '" << done << "'\n";
    const std::string scriptPath = dirUnix_ + "/" + name + ".sh";
    WriteFileBytes(UnixToWindowsPath(scriptPath), script.str());
    ::DeleteFileA(UnixToWindowsPath(done).c_str());
    auto shell = ChildProcess::Start("Z:\\usr\\bin\\bash", {scriptPath});
    Result result;
    // A Wine handle of a host program does not tell when it ends: the script says so itself.
    const std::string doneWindows = UnixToWindowsPath(done);
    const ULONGLONG started = ::GetTickCount64();
    while (shell && ::GetTickCount64() - started < static_cast<ULONGLONG>(timeoutMs)) {
      if (::GetFileAttributesA(doneWindows.c_str()) != INVALID_FILE_ATTRIBUTES) {
        result.code = std::atoi(ReadFileBytes(doneWindows).c_str());
        break;
      }
      ::Sleep(100);
    }
    result.output = ReadFileBytes(UnixToWindowsPath(out));
    return result;
  }

  // Where a script's commands are traced as they run (Unix path).
  std::string TracePath(const std::string& name) const { return dirUnix_ + "/" + name + ".trace.txt"; }

  // Every host process of the prefix (its Wine processes and wineserver), with its command line.
  std::string ProcessList() const {
    return RunScript("processes",
                     "for p in /proc/[0-9]*; do\n"
                     "  tr '\\0' '\\n' 2>/dev/null <\"$p/environ\" | grep -qxF \"WINEPREFIX=" +
                         prefixUnix_ +
                         "\" || continue\n"
                         "  printf '%s ' \"${p#/proc/}\"; tr '\\0' ' ' 2>/dev/null <\"$p/cmdline\" | sed 's/ *$//'; echo\n"
                         "done\n",
                     15000, false)
        .output;
  }

  ULONGLONG start_;
  std::string dirUnix_;
  std::string prefixUnix_;
  std::string display_;
  std::string setupOutput_;
  bool ready_ = false;
  int runs_ = 0;
};

}  // namespace torvix::test
