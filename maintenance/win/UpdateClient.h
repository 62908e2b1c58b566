// The update client: starts the updater copy (in the background process), downloads the new
// executable and puts it in place of the installed one (in the updater), and tidies up after
// an update (in the background process that the updater started again).
//
// Every file it touches lies in one folder, the folder of the running executable:
// "TorvixUpdater.exe" (the updater copy), "update.exe" (the download) and the executable to
// replace. Results: 3 (kUpdateDone) is the only success; Download fails with 1 when the
// connection or the request failed and 0 when the file could not be written; Install and
// StartUpdater fail with 0. Each failure is logged through LogUpdateFailure with its step.
//
// Download talks to host:port over TLS with the web trust, the host name checked, through the
// proxy of `config` (its mode 0 means none; mode 1 is the user's Windows proxy, read under the
// record's lock). It gives up when the server sends nothing for `silence` or the whole
// download takes longer than `whole`, so that a silent or dripping server cannot hold the
// update (and with it every start of the program) for ever.
//
// Install takes only a file signed by exactly the certificate that signed the running
// executable (maintenance/win/SignerCheck.h); an unsigned running executable takes nothing.
// The download is first copied under a temporary name beside the target, that copy is
// checked, and only the checked copy is moved over the target in one step (replacing it,
// written through). A target that is in use is tried again: 15 attempts, 14 pauses of
// 1000 ms. On any failure the temporary copy goes and the target stays as it was.
//
// UpdateSeams exist for tests (the folder, the running executable, the waits, where the
// connection goes and the Uninstall entry); the product uses the defaults. The host comes
// from the "update_server" setting, the port is kUpdateServerPort except in test programs.
// `config` is not owned and must outlive the client. One thread at a time per client.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/ConfigFiles.h"
#include "maintenance/win/Installer.h"
#include "net/ControllerSeams.h"
#include "net/HttpClient.h"
#include "net/SetupLimit.h"

namespace torvix {

inline constexpr int kUpdateDone = 3;
inline constexpr int kUpdateConnectionFailed = 1;
inline constexpr int kUpdateFileFailed = 0;

inline constexpr int kReplaceAttempts = 15;
inline constexpr DWORD kReplacePauseMs = 1000;

struct DownloadTimings {
  std::chrono::milliseconds setup = kConnectionSetupLimit;  // TCP connect, proxy exchange, TLS handshake
  std::chrono::milliseconds silence{30000};                 // the longest wait for the next bytes
  std::chrono::milliseconds whole{20 * 60 * 1000};          // the whole download
};

struct UpdateSeams {
  std::wstring executable;              // empty: the running executable
  std::wstring folder;                  // empty: the folder of `executable`
  DownloadTimings timings;
  std::function<void(DWORD ms)> pause;  // empty: Sleep
  IHttpConnector* connector = nullptr;  // null: WebTlsConnector()
  InstallSeams entry;                   // where Cleanup writes the Uninstall entry
};

// The updater's two steps, apart from the rest so that the updater's window can be shown
// with steps of a test's own.
class IUpdateSteps {
 public:
  virtual ~IUpdateSteps() = default;
  virtual int Download(const std::string& path) = 0;
  virtual int Install(const std::string& targetName) = 0;
};

class UpdateClientWin final : public IUpdateClient, public IUpdateSteps {
 public:
  UpdateClientWin(std::string host, std::string port, GlobalConfig* config, UpdateSeams seams = {});

  // Copies the running executable as "TorvixUpdater.exe" beside it and starts the copy with
  // `<mode> "<path>" "<own file name>"`: from the service in the console session with the
  // service's own token, otherwise as this user. 3 when it was started; 0 when the path or
  // the name is not acceptable (maintenance/UpdateArguments.h), or the copy or start failed.
  int StartUpdater(bool service, const std::string& path) override;
  // Removes the updater copy and the download (failures do not matter) and writes the
  // Uninstall entry for the running executable.
  void Cleanup() override;
  int Download(const std::string& path) override;
  int Install(const std::string& targetName) override;

  // What Cleanup wrote: true when the Uninstall entry was written.
  bool CleanupFiles();

 private:
  std::wstring Executable() const;
  std::wstring Folder() const;
  void Pause(DWORD ms) const;

  const std::string host_;
  const std::string port_;
  GlobalConfig* const config_;
  const UpdateSeams seams_;
};

// The update's log line for a failed step: "Update step <step> failed (<code>)" at Warning.
void LogUpdateFailure(const char* step, unsigned long code);

}  // namespace torvix
