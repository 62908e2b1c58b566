// A program whose guarded worker thread fails, for the crash-guard tests.
// Usage: CrashingThreads <fault|throw|terminate> <log file> <launch record file> [report]
// The worker runs under the tag "CrashingThreads"; a second, healthy guarded thread keeps
// running meanwhile. With "report" the process behaves like a report role (no relaunch).
#include <windows.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "tests/support/RecordingLauncher.h"

namespace {

std::atomic<bool> stop{false};

volatile int* volatile nowhere = nullptr;

void ThrowLogicError() { throw std::logic_error("escaped a noexcept function"); }
void (*volatile thrower)() = &ThrowLogicError;

void Fail(const std::string& how) {
  if (how == "fault") {
    *nowhere = 42;
  } else if (how == "throw") {
    throw std::runtime_error("worker failed");
  } else {
    // An exception leaving a noexcept function: std::terminate on this thread.
    []() noexcept { thrower(); }();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  static torvix::test::RecordingLauncher launcher(argv[3]);
  torvix::SetProcessLauncher(&launcher);
  torvix::InitLogAt(argv[2], "CrashingThreadsLog", "Test");
  if (argc >= 5 && std::strcmp(argv[4], "report") == 0) torvix::DisableCrashRelaunch();

  const std::string how = argv[1];
  int exitCode = 3;  // reached only when the guard did not end the process
  torvix::RunGuarded("Main", [&] {
    std::thread healthy = torvix::StartGuardedThread("Healthy", [] {
      while (!stop) ::Sleep(5);
    });
    std::thread worker = torvix::StartGuardedThread("CrashingThreads", [&] { Fail(how); });
    worker.join();
    stop = true;
    healthy.join();
  });
  return exitCode;
}
