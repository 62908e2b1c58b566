/*
 * Gives tests the Windows side of their surroundings: a scratch folder, child processes,
 * whole-file reads and writes, and paths beside the test executable. Paths and arguments come in
 * and go out as UTF-8 and are widened just before each system call. A scratch folder lives as long
 * as its object, whose destructor deletes the tree. Starting a child quotes its arguments into one
 * command line and hands the process handle to an object that remembers the exit code and does not
 * leave the child running unattended.
 */
#include "tests/support/TestSupport.h"

#include <windows.h>

#include <cstdio>
#include <random>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix::test {

namespace {
// Works depth first, because RemoveDirectoryW takes empty folders only. Failures are ignored, so
// an entry that is still open stays behind, and its parent folders with it.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // Following "." would recurse without end, and ".." would climb out and delete the parent's
      // contents.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(path.c_str());
}

std::wstring QuoteArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // The run before a quote is doubled, plus one backslash to escape the quote itself: \" becomes
    // \\\".
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Undoubled, a trailing backslash would escape the closing quote and swallow the next argument.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

class WinChild final : public ChildProcess {
 public:
  WinChild(UniqueHandle process, DWORD id) : process_(std::move(process)), id_(id) {}
  ~WinChild() override {
    if (!done_) Wait(10000);
  }
  // Any outcome but a finished process, a failed wait as well as a timeout, kills the child and
  // gives -1. Later calls return the stored code.
  int Wait(uint32_t timeoutMs) override {
    if (done_) return code_;
    if (::WaitForSingleObject(process_.Get(), timeoutMs) != WAIT_OBJECT_0) {
      Kill();
      return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.Get(), &code);
    done_ = true;
    code_ = static_cast<int>(code);
    return code_;
  }
  uint32_t Id() const override { return id_; }
  // Does nothing once a result is stored, so a real exit code is not overwritten. Termination is
  // asynchronous, hence the bounded wait.
  void Kill() override {
    if (done_) return;
    ::TerminateProcess(process_.Get(), 1);
    ::WaitForSingleObject(process_.Get(), 5000);
    done_ = true;
    code_ = -1;
  }

 private:
  UniqueHandle process_;
  DWORD id_;
  bool done_ = false;
  int code_ = -1;
};
}  // namespace

ScratchDir::ScratchDir() {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  std::random_device rd;
  // CreateDirectoryW fails on an existing name, so parallel test runs cannot share a folder; a
  // taken name draws another number.
  for (;;) {
    const std::wstring candidate = std::wstring(temp) + L"torvix-test-" + std::to_wstring(rd());
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = WideToUtf8String(candidate);
      return;
    }
  }
}
ScratchDir::~ScratchDir() { RemoveTree(Utf8ToWideString(path_)); }
std::string ScratchDir::File(const std::string& name) const { return path_ + "\\" + name; }

std::string TestBinDir() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return WideToUtf8String(p.substr(0, p.find_last_of(L"\\/")));
}
std::string TestProgram(const std::string& name) { return TestBinDir() + "\\" + name + ".exe"; }

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  // With no application name passed, CreateProcessW takes the program from the first token, so a
  // path with spaces must be quoted.
  std::wstring commandLine = QuoteArgument(Utf8ToWideString(program));
  for (const std::string& a : args) commandLine += L" " + QuoteArgument(Utf8ToWideString(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Under heavy load Wine now and then fails a start that succeeds a moment later; a failure
  // says why, so that one that persists can be told apart.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      break;
    }
    const DWORD error = ::GetLastError();
    std::fprintf(stderr, "ChildProcess: starting %s failed (error %lu, attempt %d)\n", program.c_str(), error, attempt);
    // A missing program will not appear by waiting, so it fails at once; other errors get three
    // attempts.
    if (attempt == 3 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return nullptr;
    ::Sleep(200);
  }
  // For a Unix program (python3, bash) Wine hands back no process handle and leaves the
  // thread handle undefined: closing it would close whatever handle of this process has
  // that value (a test's socket, say).
  if (info.hProcess != nullptr) ::CloseHandle(info.hThread);
  return std::make_unique<WinChild>(UniqueHandle(info.hProcess), info.dwProcessId);
}

std::string LinkTreeFolder(const ScratchDir&) {
  wchar_t runDir[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"TORVIX_RUN_DIR", runDir, MAX_PATH);
  // Zero means unset or empty; MAX_PATH or more means the buffer was too small.
  if (length == 0 || length >= MAX_PATH) return {};
  // Wine's drive Z: is the host's root.
  std::wstring folder = L"Z:" + std::wstring(runDir, length) + L"/link-tree";
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  const DWORD attributes = ::GetFileAttributesW((folder + L"\\tree\\real\\inner.txt").c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? std::string() : WideToUtf8String(folder);
}

// A file that cannot be opened reads as empty. The wide sharing lets a test read while another
// handle still writes.
std::string ReadFileBytes(const std::string& path) {
  UniqueHandle f(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
  std::string out;
  if (!f) return out;
  char buffer[65536];
  DWORD n = 0;
  while (::ReadFile(f.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  UniqueHandle f(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD n = 0;
  if (f) ::WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

}  // namespace torvix::test
