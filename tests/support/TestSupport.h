// Helpers for the tests: scratch folders and child processes, the same on the host and under Wine.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace torvix::test {

// How long a test waits for something it expects to happen. Only a failing test waits this
// long, so the bound is generous: a loaded 2-core machine must pass as an idle 8-core one does.
inline constexpr int kWaitMs = 30000;

// A name part that no other test process of the run draws, for files in the run's folder.
// Wine gives every prefix a process-id space of its own and reuses ids soon, so a process id
// (with a counter) names the files of other tests too: of another lane, or of an earlier test.
inline std::string UniqueStem() {
  std::random_device random;
  const uint64_t value = (static_cast<uint64_t>(random()) << 32) | random();
  char text[17];
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) text[i] = kHex[(value >> (60 - 4 * i)) & 15];
  text[16] = '\0';
  return text;
}

// A fresh empty folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const;  // path + separator + name

 private:
  std::string path_;
};

// The folder the test executables and the fakes were built into.
std::string TestBinDir();
// A test program's path by its base name ("LogWriter" → ".../LogWriter.exe" on Windows).
std::string TestProgram(const std::string& name);

// A started child process; the destructor waits for it (bounded) and kills it if needed.
class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args);
  virtual ~ChildProcess() = default;
  // The exit code, or -1 when it did not end within `timeoutMs` (it is then killed).
  virtual int Wait(uint32_t timeoutMs) = 0;
  virtual uint32_t Id() const = 0;
  virtual void Kill() = 0;
};

// A folder holding "tree" with "real\inner.txt" ("inner") and two symbolic links beside
// "real": "folder-link" → "real" and "loop" → "." (a folder that contains itself). Natively it
// is made in `scratch`; under Wine, where Windows code cannot make a symbolic link, it is the
// one the host's `ln -s` made for the test run (tests/session/make-link-tree.sh). "" when it
// is missing. Tests only read it.
std::string LinkTreeFolder(const ScratchDir& scratch);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace torvix::test
