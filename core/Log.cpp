/*
 * Builds log lines and appends them to a size-limited file under two locks. WriteLog formats the
 * message on the stack, takes the in-process guard, has FormatLogLine build the line, then takes
 * the named mutex around AppendWithTrim. Opening and closing take the same guard, so the file,
 * mutex and scratch buffer cannot change under a writer.
 */
#include "core/Log.h"

#include <cstdarg>
#include <memory>
#include <mutex>

#include "core/LogPlatform.h"

#include <cstdio>
#include <cstring>

namespace torvix {

const char* LogLevelText(int level) {
  switch (level) {
    case kLogError: return "Error";
    case kLogInfo: return "Info";
    case kLogWarning: return "Warning";
    case kLogCritical: return "Critical";
    default: return "Unknown";
  }
}

// The folder is removed before the dot is searched, so a dot in a folder name cuts nothing:
// "core.d/Log.cpp" gives "Log".
std::string_view LogSourceName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return path;
}

size_t FormatLogLine(char* out, int level, const char* timeText, const char* tag, std::string_view source,
                     uint32_t processId, const char* message) {
  const int n = std::snprintf(out, kLogLineBuffer, "%s %s %s %.*s %d %s\n", LogLevelText(level), timeText, tag,
                              static_cast<int>(source.size()), source.data(), static_cast<int>(processId), message);
  if (n < 0) return 0;
  // snprintf returns the length the full text would have had, so a value of 2048 or more means it
  // was cut. The line break then goes to index 2046, the terminator to 2047, and the length is
  // 2047.
  if (static_cast<size_t>(n) >= kLogLineBuffer) {
    // Cut, but keep the line break so the next line starts on its own.
    out[kLogLineBuffer - 2] = '\n';
    out[kLogLineBuffer - 1] = '\0';
    return kLogLineBuffer - 1;
  }
  return static_cast<size_t>(n);
}

void AppendWithTrim(ILogFile& file, const char* line, size_t length, size_t limit, char* scratch) {
  if (length == 0) return;
  uint64_t size = 0;
  if (!file.Size(size)) return;
  // Each round drops one line. With limit 8, a new line of 4 bytes and the file "aa\nbbb\n" (7
  // bytes), 11 exceeds 8, "bbb\n" moves to the front and the file is truncated to 4; now 4 + 4
  // fits and the line goes to offset 4.
  while (size + length > limit) {
    size_t read = 0;
    const size_t want = size < limit ? static_cast<size_t>(size) : limit;
    if (!file.ReadAt(0, scratch, want, read)) return;
    const void* nl = std::memchr(scratch, '\n', read);
    if (nl == nullptr) {
      // Not one whole line to drop: dropping "the oldest line" would never shrink the file.
      if (!file.Truncate(0)) return;
      size = 0;
      // Needed for a line longer than the limit: even an empty file would keep the condition true,
      // so the loop must end here.
      break;
    }
    const size_t keepFrom = static_cast<size_t>(static_cast<const char*>(nl) - scratch) + 1;
    const size_t rest = read - keepFrom;
    if (rest > 0 && !file.WriteAt(0, scratch + keepFrom, rest)) return;
    file.Flush();
    if (!file.Truncate(rest)) return;
    if (!file.Size(size)) return;
  }
  file.WriteAt(size, line, length);
  file.Flush();
}

namespace {

// The mutex and file are either both set or both null whenever the guard is free. The scratch
// buffer survives CloseLog and is reused by a later open.
struct LogState {
  std::mutex guard;  // protects the members against InitLog/CloseLog racing a writer
  std::string tag;
  std::unique_ptr<ILogMutex> mutex;
  std::unique_ptr<ILogFile> file;
  std::unique_ptr<char[]> scratch;
};

LogState& State() {
  static LogState* state = new LogState;  // never destroyed: threads may log during exit
  return *state;
}

void Open(std::string path, const std::string& mutexName, const char* tag) {
  LogState& s = State();
  std::lock_guard lock(s.guard);
  s.tag = tag != nullptr ? tag : "";
  s.file.reset();
  s.mutex = log_platform::CreateLogMutex(mutexName);
  if (!s.mutex) return;
  s.file = log_platform::OpenLogFile(path);
  if (!s.file) {
    s.mutex.reset();
    return;
  }
  if (!s.scratch) s.scratch = std::make_unique<char[]>(kLogFileLimit);
}

}  // namespace

void InitLog(bool perUser, const char* tag) {
  std::string path;
  if (!log_platform::DefaultLogPath(perUser, path)) {
    std::lock_guard lock(State().guard);
    State().tag = tag != nullptr ? tag : "";
    return;
  }
  Open(path, perUser ? "LogM" : "LogMS", tag);
}

void InitLogAt(const std::string& filePath, const std::string& mutexName, const char* tag) {
  Open(filePath, mutexName, tag);
}

void CloseLog() {
  LogState& s = State();
  std::lock_guard lock(s.guard);
  s.file.reset();
  s.mutex.reset();
}

void WriteLog(const char* source, int level, const char* format, ...) {
  char message[kLogMessageBuffer];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // After a formatting failure the buffer's content is not reliable; the line is still written,
  // with an empty message.
  if (n < 0) message[0] = '\0';

  LogState& s = State();
  std::lock_guard lock(s.guard);
  if (!s.mutex || !s.file) return;
  char timeText[32];
  log_platform::LocalTimeText(timeText, sizeof timeText);
  char line[kLogLineBuffer];
  const size_t length = FormatLogLine(line, level, timeText, s.tag.c_str(), LogSourceName(source != nullptr ? source : ""),
                                      log_platform::ProcessId(), message);
  // The guard is taken before the named mutex, so at most one thread per process waits for the
  // other processes. If the lock fails, the line is dropped.
  if (!s.mutex->Lock()) return;
  AppendWithTrim(*s.file, line, length, kLogFileLimit, s.scratch.get());
  s.mutex->Unlock();
}

}  // namespace torvix
