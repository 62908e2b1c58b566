// The updater process: "TorvixUpdater.exe --updating_service|--updating_portable <path> <name>".
//
// RunUpdater, on the process's main thread:
//   1. checks the download path and the target name (maintenance/UpdateArguments.h); with
//      either not acceptable it logs and ends, having stopped and changed nothing;
//   2. takes the update mutex ("Global\TorvixKVTUpdate" for a service installation,
//      "TorvixKVTUpdate" otherwise), which makes every other start of the program end at
//      once. When another updater holds it, this one ends quietly (that one starts the
//      program again). When the mutex cannot be made at all, the update counts as failed:
//      the background process is stopped, "just_update_failed" is set and the program is
//      started again as after any update;
//   3. loads "settings.conf" (machine-wide for the service) under its lock, for the update
//      server ("update_server") and the proxy;
//   4. asks the running background process to stop over the local channel and waits for it
//      (bounded);
//   5. creates the updater window, then starts the worker thread ("UpdatingApplication"
//      guard), which downloads and installs, records the outcome ("just_updated" or
//      "just_update_failed", the other one cleared, after a reload under the lock so that
//      settings written meanwhile survive), and posts the window its status and then
//      WM_CLOSE. Without a window the worker runs all the same;
//   6. runs the message loop while the window exists, then joins the worker: closing the
//      window early does not cut the update short;
//   7. releases the mutex and starts the target again with "--service_start" (service) or
//      "--local_service" (portable).
// The window asks Windows not to end the session while it exists.
//
// The worker never touches the window except by PostMessageW; the window's status text is
// changed on the UI thread. UpdaterSeams exist for tests (the mutex name, the steps, the
// server port, the stop wait); the product passes none.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "core/ConfigFiles.h"
#include "maintenance/win/UpdateClient.h"
#include "net/ServerEndpoints.h"
#include "ui/win/Controls.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Layout.h"
#include "ui/win/Window.h"

namespace torvix {

inline constexpr wchar_t kUpdateMutexName[] = L"TorvixKVTUpdate";
inline constexpr wchar_t kServiceUpdateMutexName[] = L"Global\\TorvixKVTUpdate";
inline constexpr wchar_t kUpdateMutexSddl[] = L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;IU)";

inline constexpr char kDownloadingText[] = "Update wird heruntergeladen ...";
inline constexpr char kInstallingText[] = "Update wird installiert ...";

struct UpdaterOptions {
  bool service = false;
  std::string downloadPath;  // UTF-8, argv[2]
  std::string targetName;    // UTF-8, argv[3]: the file name of the executable to replace
};

struct UpdaterSeams {
  std::wstring mutexName;               // empty: the product's name for the kind
  IUpdateSteps* steps = nullptr;        // null: UpdateClientWin for the configured host
  std::string port = kUpdateServerPort;
  UpdateSeams client;                   // for the UpdateClientWin made when `steps` is null;
                                        // its folder is also where the target is started again
  ConfigSeams config;                   // where "settings.conf" is
  bool stopBackgroundProcess = true;
  DWORD stopWaitMs = 20000;             // how long the background process may take to end
};

// The updater's window: the logo and one line of status. UI thread only, except
// PostStatus and PostClose, which any thread may call while the object lives.
class UpdatingWindow : public IWindow {
 public:
  enum Status : WPARAM { kDownloading = 0, kInstalling = 1 };
  static constexpr UINT kStatusMessage = WM_APP + 40;

  ~UpdatingWindow() override;
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  void PostStatus(Status status);
  void PostClose();
  HWND StatusControl() const { return status_; }

 private:
  void SetStatus(Status status);

  RelativeLayout layout_;
  PictureBox picture_{false};
  UniqueBitmap logo_;
  HWND status_ = nullptr;
  std::atomic<HWND> target_{nullptr};  // the window while it exists, for the worker's posts
};

// The whole updater process (see above); its exit code.
int RunUpdater(HINSTANCE instance, const UpdaterOptions& options, const UpdaterSeams& seams = {});

}  // namespace torvix
