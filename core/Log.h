// The process log: one line per call, appended to a file that several processes share.
//
// InitLog is called once, first thing in a role; until then (and in roles that never call
// it) WriteLog does nothing. WriteLog may be called from any thread: the line is built on
// the caller's stack, then size check, trimming and append run under the log's named mutex,
// which every process writing the same file shares, so lines never interleave.
//
// Line format: "<level> <YYYY-mm-dd HH:MM:SS> <tag> <source> <pid> <message>\n". The file is
// kept within kLogFileLimit bytes by dropping its oldest lines before a line is appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvix {

enum LogLevel : int { kLogError = 0, kLogInfo = 1, kLogWarning = 2, kLogCritical = 3 };

inline constexpr size_t kLogFileLimit = 1000000;
inline constexpr size_t kLogMessageBuffer = 1024;  // at most 1023 bytes of message text
inline constexpr size_t kLogLineBuffer = 2048;

// Component tags of the processes.
namespace log_tag {
inline constexpr const char* kApp = "App";
inline constexpr const char* kController = "Controller";
inline constexpr const char* kDialog = "Dialog";
inline constexpr const char* kDisplay = "Display";
inline constexpr const char* kGlobalService = "GlobalService";
inline constexpr const char* kLocalService = "LocalService";
inline constexpr const char* kLocalSettings = "LocalSettings";
inline constexpr const char* kSession = "Session";
inline constexpr const char* kSettings = "Settings";
inline constexpr const char* kTray = "Tray";
inline constexpr const char* kUpdater = "Updater";
}  // namespace log_tag

// perUser: "debug\torvix.log" in the user's folder under the mutex "LogM"; otherwise
// "debug\torvix-service.log" in the machine-wide folder under "LogMS". Failures leave the
// log closed; the process runs on without logging.
void InitLog(bool perUser, const char* tag);

// Opens the log on an explicit file and mutex name (tests, and the native build where
// there are no application folders). Same rules as InitLog.
void InitLogAt(const std::string& filePath, const std::string& mutexName, const char* tag);

// Closes the log; later WriteLog calls do nothing.
void CloseLog();

// Formats (printf rules) and appends one line. `source` is the caller's source file name;
// folders and the extension are cut off. Use TLOG, which passes the current file.
void WriteLog(const char* source, int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The text of a level: "Error", "Info", "Warning", "Critical", else "Unknown".
const char* LogLevelText(int level);

// The source name as written: the part after the last "/" or "\", without its extension.
std::string_view LogSourceName(std::string_view path);

// Builds one line (with its line break) into `out` of kLogLineBuffer bytes and returns its
// length. `message` is data: a "%" in it is written as it is.
size_t FormatLogLine(char* out, int level, const char* timeText, const char* tag, std::string_view source,
                     uint32_t processId, const char* message);

// The log file as the trim algorithm sees it (one implementation per platform).
class ILogFile {
 public:
  virtual ~ILogFile() = default;
  virtual bool Size(uint64_t& size) = 0;
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t length, size_t& read) = 0;
  virtual bool WriteAt(uint64_t offset, const void* data, size_t length) = 0;
  virtual bool Truncate(uint64_t size) = 0;
  virtual void Flush() = 0;
};

// Steps 5 and 6 of a write, with the log mutex held by the caller: drops the oldest lines
// until the line fits within `limit`, then appends it. A file that holds no line break at
// all cannot be trimmed line by line and is emptied instead. `scratch` holds `limit` bytes.
void AppendWithTrim(ILogFile& file, const char* line, size_t length, size_t limit, char* scratch);

}  // namespace torvix

#define TLOG(level, ...) ::torvix::WriteLog(__FILE__, (level), __VA_ARGS__)
