// A stand-in child process. Usage: MarkerProcess <marker file> [sleep ms | forever]
// Writes "<pid> <the whole command line>" into the marker file, then sleeps as asked.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 2;
#ifdef _WIN32
  const unsigned long pid = ::GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  std::string line = std::to_string(pid);
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  if (FILE* f = std::fopen(argv[1], "wb")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  if (argc >= 3) {
    if (std::strcmp(argv[2], "forever") == 0) {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  }
  return 0;
}
