// Writes numbered lines into a log, for the tests of concurrent writers.
// Usage: LogWriter <file> <mutex name> <tag> <lines> <writer id>
#include <cstdlib>
#include <string>

#include "core/Log.h"

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  torvix::InitLogAt(argv[1], argv[2], argv[3]);
  const int lines = std::atoi(argv[4]);
  const std::string padding(200, 'x');
  for (int i = 0; i < lines; ++i) {
    torvix::WriteLog("LogWriter.cpp", torvix::kLogInfo, "writer %s line %d %s end", argv[5], i, padding.c_str());
  }
  return 0;
}
