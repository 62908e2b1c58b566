/*
 * Carries out the program's update: launches a copy of the executable as updater, downloads the
 * new file, checks its signer and moves it over the target, and later removes the leftovers.
 * Download and Install share no memory, only the file under kDownloadFileName in Folder(), so
 * Install needs a completed Download before it. Two small owner classes delete half-made files on
 * every early return. Failures go to LogUpdateFailure at the place where they occur, and the
 * caller sees only the result number.
 */
#include "maintenance/win/UpdateClient.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "maintenance/UpdateArguments.h"
#include "maintenance/win/SignerCheck.h"
#include "net/HttpDownload.h"

namespace torvix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPieceSize = 8192;

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Wide(const char* text) { return Utf8ToWideString(std::string_view(text)); }

// A file of the folder under a name of its own, removed again unless it was moved away.
class TemporaryFile {
 public:
  // GetTempFileNameW with the number 0 picks a free name and also creates an empty file under it,
  // which is why Install copies over it with overwriting allowed. An empty Path() means that no
  // file could be made.
  explicit TemporaryFile(const std::wstring& folder) {
    wchar_t name[MAX_PATH];
    if (::GetTempFileNameW(folder.c_str(), L"Tvu", 0, name) != 0) path_ = name;
  }
  ~TemporaryFile() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::wstring& Path() const { return path_; }
  // Called after a successful move, when the destructor has nothing left to delete.
  void Forget() { path_.clear(); }

 private:
  std::wstring path_;
};

// The download's file; a download that did not complete leaves nothing behind.
class DownloadFile {
 public:
  // CREATE_ALWAYS empties the remains of an earlier download, and the share mode 0 keeps others
  // from opening the file while it is written.
  explicit DownloadFile(const std::wstring& path)
      : path_(path),
        file_(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~DownloadFile() {
    // The handle goes first: it was opened without delete sharing, so the file could not be
    // deleted while it is open.
    file_.Reset();
    if (!complete_) ::DeleteFileW(path_.c_str());
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  bool Opened() const { return static_cast<bool>(file_); }
  bool Append(const uint8_t* data, size_t length) {
    DWORD written = 0;
    // A write that took fewer bytes than asked counts as a failure as well.
    return ::WriteFile(file_.Get(), data, static_cast<DWORD>(length), &written, nullptr) && written == length;
  }
  bool Complete() {
    // The file counts as complete only when its data was flushed to the disk. After a failed flush
    // complete_ stays false and the destructor deletes the file.
    complete_ = ::FlushFileBuffers(file_.Get()) != FALSE;
    file_.Reset();
    return complete_;
  }

 private:
  const std::wstring path_;
  UniqueHandle file_;
  bool complete_ = false;
};

}  // namespace

void LogUpdateFailure(const char* step, unsigned long code) {
  TLOG(kLogWarning, "Update step %s failed (%lu)", step, code);
}

UpdateClientWin::UpdateClientWin(std::string host, std::string port, GlobalConfig* config, UpdateSeams seams)
    : host_(std::move(host)), port_(std::move(port)), config_(config), seams_(std::move(seams)) {}

std::wstring UpdateClientWin::Executable() const { return seams_.executable.empty() ? GetSelfPath() : seams_.executable; }

std::wstring UpdateClientWin::Folder() const { return seams_.folder.empty() ? FolderOf(Executable()) : seams_.folder; }

void UpdateClientWin::Pause(DWORD ms) const {
  if (seams_.pause) {
    seams_.pause(ms);
  } else {
    ::Sleep(ms);
  }
}

// The updater has to run from a copy because Windows does not let the image of a running
// executable be overwritten. The name of the original goes along in the arguments so that the copy
// knows which file to replace.
int UpdateClientWin::StartUpdater(bool service, const std::string& path) {
  const std::wstring self = Executable();
  const std::optional<std::string> arguments = UpdaterArguments(service, path, WideToUtf8String(NameOf(self)));
  if (self.empty() || !arguments) {
    LogUpdateFailure("updater arguments", static_cast<unsigned long>(path.size()));
    return 0;
  }
  const std::wstring copy = Folder() + L"\\" + Wide(kUpdaterCopyName);
  // FALSE allows overwriting, so a copy left by an earlier update is no obstacle.
  if (!::CopyFileW(self.c_str(), copy.c_str(), FALSE)) {
    LogUpdateFailure("updater copy", ::GetLastError());
    return 0;
  }
  // The service's copy runs on the user's desktop with the service's rights, so that it can
  // replace the installed executable and start the service again.
  const bool started = service ? LaunchInConsoleSession(true, copy, *arguments) : LaunchProgram(copy, *arguments);
  if (!started) {
    LogUpdateFailure("updater start", ::GetLastError());
    return 0;
  }
  return kUpdateDone;
}

int UpdateClientWin::Download(const std::string& path) {
  if (!IsAcceptableDownloadPath(path)) {
    LogUpdateFailure("download path", 0);
    return kUpdateConnectionFailed;
  }
  const DownloadTimings& timings = seams_.timings;
  // Fixed once at the start: connecting, the request and each receive below all draw on this one
  // time budget.
  const Clock::time_point deadline = Clock::now() + timings.whole;

  std::optional<HttpProxy> proxy;
  if (config_ != nullptr) {
    // The lock covers reading the system proxy and copying the four fields, so that they belong
    // together. It is released before the slow network work, which uses only the copy.
    std::lock_guard lock(config_->mutex);
    config_->ReadSystemProxy();
    if (config_->proxyMode != 0 && !config_->proxyHost.empty() && !config_->proxyPort.empty()) {
      proxy = HttpProxy{config_->proxyHost, config_->proxyPort, config_->proxyUsername, config_->proxyPassword};
    }
  }
  IHttpConnector& connector = seams_.connector != nullptr ? *seams_.connector : WebTlsConnector();
  const SetupLimit setup(std::min(deadline, Clock::now() + timings.setup));
  std::unique_ptr<HttpConnection> connection = connector.Connect(host_, port_, proxy ? &*proxy : nullptr, setup);
  if (!connection) {
    LogUpdateFailure("connect", 0);
    return kUpdateConnectionFailed;
  }
  INetworkSocket& socket = connection->Socket();
  HttpTimings head;
  head.setup = timings.setup;
  head.receiveWait = timings.silence;
  // Rounded up, so 0.4 ms left still counts as 1 ms. Zero or less means that the time is used up,
  // and the request is not sent.
  head.whole = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  HttpDownload request(socket, host_, path, head);
  if (head.whole.count() <= 0 || !request.SendRequest()) {
    socket.Close();
    LogUpdateFailure("request", 0);
    return kUpdateConnectionFailed;
  }

  DownloadFile file(Folder() + L"\\" + Wide(kDownloadFileName));
  if (!file.Opened()) {
    LogUpdateFailure("create file", ::GetLastError());
    socket.Close();
    return kUpdateFileFailed;
  }
  std::vector<uint8_t> piece(kPieceSize);
  // Counts down from the announced length and asks for no more than is left. With 20000 bytes and
  // full reads the pieces are 8192, 8192 and 3616.
  for (int64_t remaining = request.ContentLength(); remaining > 0;) {
    // Renewed for each piece: the wait is the allowed silence or what remains until the deadline,
    // whichever is shorter. With 10 s left of the whole, a silence of 30 s is cut to 10 s.
    socket.LimitTransfer(SetupLimit(std::min(deadline, Clock::now() + timings.silence)));
    const int32_t got = socket.Receive(piece.data(), static_cast<size_t>(std::min<int64_t>(remaining, kPieceSize)));
    // Bytes are still due here, so an end of the connection is as much a failure as an error.
    // Returning destroys the DownloadFile, which removes the partial file.
    if (got < 1) {
      socket.Close();
      LogUpdateFailure("receive", static_cast<unsigned long>(remaining));
      return kUpdateConnectionFailed;
    }
    if (!file.Append(piece.data(), static_cast<size_t>(got))) {
      socket.Close();
      LogUpdateFailure("write file", ::GetLastError());
      return kUpdateFileFailed;
    }
    remaining -= got;
  }
  socket.Close();
  if (!file.Complete()) {
    LogUpdateFailure("write file", ::GetLastError());
    return kUpdateFileFailed;
  }
  return kUpdateDone;
}

int UpdateClientWin::Install(const std::string& targetName) {
  if (!IsAcceptableTargetName(targetName)) {
    LogUpdateFailure("target name", 0);
    return 0;
  }
  const std::wstring folder = Folder();
  const std::wstring source = folder + L"\\" + Wide(kDownloadFileName);
  const std::wstring target = folder + L"\\" + Utf8ToWideString(targetName);

  // Only what the running executable's own signer signed takes its place.
  const std::optional<std::vector<uint8_t>> signer = SignerCertificate(Executable());
  if (!signer) {
    LogUpdateFailure("own signature", 0);
    return 0;
  }
  // The copy beside the target is what is checked and then moved: the download itself could
  // still change after its check.
  TemporaryFile staged(folder);
  if (staged.Path().empty() || !::CopyFileW(source.c_str(), staged.Path().c_str(), FALSE)) {
    LogUpdateFailure("stage copy", ::GetLastError());
    return 0;
  }
  if (!SignedBy(staged.Path(), *signer)) {
    LogUpdateFailure("signature", 0);
    return 0;
  }
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(staged.Path().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      staged.Forget();
      return kUpdateDone;
    }
    const DWORD error = ::GetLastError();
    // Tested before the pause, so the last failure returns at once instead of waiting for a try
    // that will not come.
    if (attempt == kReplaceAttempts) {
      LogUpdateFailure("replace", error);
      return 0;
    }
    Pause(kReplacePauseMs);
  }
}

// The two deletions go unchecked because the files may well be absent. The entry is written even
// if a file stays behind, and it alone decides the result.
bool UpdateClientWin::CleanupFiles() {
  const std::wstring folder = Folder();
  ::DeleteFileW((folder + L"\\" + Wide(kUpdaterCopyName)).c_str());
  ::DeleteFileW((folder + L"\\" + Wide(kDownloadFileName)).c_str());
  const bool written = WriteUninstallEntry(Executable(), seams_.entry);
  if (!written) LogUpdateFailure("uninstall entry", 0);
  return written;
}

void UpdateClientWin::Cleanup() { CleanupFiles(); }

}  // namespace torvix
