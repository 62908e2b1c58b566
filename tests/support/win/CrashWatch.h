// Traces of crashed processes, for tests whose child processes may crash.
//
// The crash guard ends a crashed process with exit code 0 (it starts the problem report
// instead), so an exit code cannot tell a crash from a clean end. A crash leaves two traces:
// a "CRASH Report at <dump>" line in the log the process writes, and the dump itself in the
// "debug\dumps" folder of its user's data folder. A watch remembers where the logs end and
// which dumps exist when it is made; Traces() lists what appeared since.
//
// Parallel tests share a prefix's dump folder (one of them crashes helpers on purpose), so a
// new dump counts only when its process wrote to one of the watched logs since the watch was
// made, or was named with WatchProcess. One thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace torvix::test {

class CrashWatch {
 public:
  // `logs`: the log files the watched processes write. `dumpFolder`: where their dumps go;
  // by default that of this prefix's user.
  explicit CrashWatch(std::vector<std::string> logs, std::string dumpFolder = UserDumpFolder());

  // The dump folder of this prefix's user ("...\Torvix\debug\dumps\").
  static std::string UserDumpFolder();
  // The same folder of another prefix, given as a Unix path (a further simulated machine).
  static std::string DumpFolderOfPrefix(const std::string& prefixUnix);

  void WatchProcess(uint32_t processId) { processes_.insert(processId); }

  // One line per "CRASH Report" line and per new dump of a watched process; empty when none.
  std::string Traces() const;

 private:
  struct Log {
    std::string path;
    size_t mark;
  };
  std::vector<Log> logs_;
  std::string dumpFolder_;
  std::set<std::string> dumpsBefore_;
  std::set<uint32_t> processes_;
};

}  // namespace torvix::test
