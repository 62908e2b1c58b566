/*
 * Finds crash traces by comparing two moments: the constructor notes each log's length and the
 * dumps present, and Traces reads both again. The process ids in the new log lines, together with
 * those named by WatchProcess, decide which new dumps count.
 */
#include "tests/support/win/CrashWatch.h"

#include <windows.h>

#include <cstdlib>
#include <sstream>

#include "core/win/AppFolders.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {
namespace {

// The pattern is appended directly, so `folder` must end in a separator. A folder that cannot be
// searched gives an empty set, just like one without dumps.
std::set<std::string> DumpsIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW(Utf8ToWideString(folder + "*.dmp").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.insert(WideToUtf8String(data.cFileName));
  while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

// "3.1-YYYYMMDD-HHMMSS-<pid>-<tid>.dmp" -> pid; 0 when the name has another form.
uint32_t ProcessOfDump(const std::string& name) {
  const size_t last = name.rfind('-');
  if (last == std::string::npos || last == 0) return 0;
  // Searching from the end keeps the earlier dashes out of it: in "...-1234-5678.dmp" this finds
  // the dash before 1234, and strtoul stops at the next one.
  const size_t before = name.rfind('-', last - 1);
  if (before == std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(name.c_str() + before + 1, nullptr, 10));
}

// The process id of a log line: its sixth field ("level date time tag source pid message").
uint32_t ProcessOfLine(const std::string& line) {
  std::istringstream fields(line);
  std::string field;
  for (int i = 0; i < 6; ++i) {
    if (!(fields >> field)) return 0;
  }
  return static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 10));
}

}  // namespace

std::string CrashWatch::UserDumpFolder() {
  std::string folder;
  if (!GetAppDataFilePath(folder, false, "debug\\dumps\\")) return {};
  return folder;
}

std::string CrashWatch::DumpFolderOfPrefix(const std::string& prefixUnix) {
  char user[256] = {};
  DWORD size = sizeof user;
  if (!::GetUserNameA(user, &size)) return {};
  std::string path = "Z:" + prefixUnix + "/drive_c/users/" + user + "/AppData/Roaming/Torvix/debug/dumps/";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

CrashWatch::CrashWatch(std::vector<std::string> logs, std::string dumpFolder)
    : dumpFolder_(std::move(dumpFolder)), dumpsBefore_(DumpsIn(dumpFolder_)) {
  for (std::string& path : logs) {
    const size_t mark = ReadFileBytes(path).size();
    logs_.push_back({std::move(path), mark});
  }
}

std::string CrashWatch::Traces() const {
  std::string traces;
  // A copy, so that Traces stays const and can be called repeatedly.
  std::set<uint32_t> processes = processes_;
  for (const Log& log : logs_) {
    const std::string text = ReadFileBytes(log.path);
    std::istringstream lines(text.size() >= log.mark ? text.substr(log.mark) : text);  // a cut log starts over
    std::string line;
    while (std::getline(lines, line)) {
      // A line without a process id gives 0 and adds nothing. All logs are read before the dumps
      // are matched, so it does not matter which log names the process.
      if (const uint32_t pid = ProcessOfLine(line)) processes.insert(pid);
      if (line.find("CRASH Report") != std::string::npos) traces += log.path + ": " + line + "\n";
    }
  }
  for (const std::string& dump : DumpsIn(dumpFolder_)) {
    if (dumpsBefore_.count(dump) == 0 && processes.count(ProcessOfDump(dump)) != 0) {
      traces += "crash dump " + dumpFolder_ + dump + "\n";
    }
  }
  return traces;
}

}  // namespace torvix::test
