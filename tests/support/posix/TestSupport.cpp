/*
 * Builds scratch folders, child processes and the link tree from POSIX calls and std::filesystem.
 * Start spawns a child and wraps its pid in a PosixChild, which reaps it in Wait or in Kill. Once
 * done_ is set the exit status has been collected and the pid must not be signalled or waited for
 * again, because the system may give it to another process.
 */
#include "tests/support/TestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace torvix::test {

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "torvix-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  path_ = made != nullptr ? made : pattern;
}
ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
std::string ScratchDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string TestBinDir() { return std::string(TORVIX_BINARY_DIR) + "/tests"; }
std::string TestProgram(const std::string& name) { return TestBinDir() + "/" + name; }

namespace {
class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    if (!done_) Wait(10000);
  }
  int Wait(uint32_t timeoutMs) override {
    if (done_) return code_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        done_ = true;
        // An end by signal becomes 128 plus the signal number, as in a shell: signal 9 gives 137,
        // which cannot be taken for a clean 0.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      // Checked after waitpid, so even Wait(0) collects a child that has already ended.
      if (std::chrono::steady_clock::now() >= end) {
        Kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  uint32_t Id() const override { return static_cast<uint32_t>(pid_); }
  void Kill() override {
    if (done_) return;
    ::kill(pid_, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    done_ = true;
    code_ = -1;
  }

 private:
  pid_t pid_;
  bool done_ = false;
  int code_ = -1;
};
}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so they are taken only once it is complete;
  // adding to it later could move the strings.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
  return std::make_unique<PosixChild>(pid);
}

std::string LinkTreeFolder(const ScratchDir& scratch) {
  const std::filesystem::path root = scratch.File("links");
  std::error_code ec;
  std::filesystem::create_directories(root / "tree" / "real", ec);
  WriteFileBytes((root / "tree" / "real" / "inner.txt").string(), "inner");
  // A relative link target is resolved from the folder that holds the link, so "real" means
  // tree/real.
  std::filesystem::create_directory_symlink("real", root / "tree" / "folder-link", ec);
  if (ec) return {};
  std::filesystem::create_directory_symlink(".", root / "tree" / "loop", ec);
  return ec ? std::string() : root.string();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace torvix::test
