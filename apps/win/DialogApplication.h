// The dialog process: one window in the current process that tells the user one thing (the
// installation's, removal's or update's result, an outdated background process, a device
// session's end), with the log tag "Dialog".
//
// A dialog tied to the background process connects as process type 9 before its window
// exists and closes by itself when the background process goes; a standalone one never
// connects. Use, on the thread that should own the window (and the connection):
//   InfoDialogWindow window("Torvix wurde aktualisiert.");    // or any IWindow of one purpose
//   DialogApplication dialog(window, DialogTie::kBackgroundProcess);
//   dialog.Run(instance);                                     // returns when the window is gone
// or, for the info dialog, RunInfoDialog(instance, message, tie).
//
// The window's WM_DESTROY must post the quit message; Run creates it with no parent and
// runs the "dialog" message loop with it. Order, so that no end of the channel is ever
// missed or posted to no window: connect, create the window, then start the watch thread;
// at the end the watch thread only marks the connection closed and posts WM_CLOSE, and Run
// joins it before it closes the connection. The window object belongs to the caller, who
// destroys it after Run returns.
#pragma once

#include <windows.h>

#include <string_view>

#include "apps/win/ApplicationShell.h"
#include "ui/win/Window.h"

namespace torvix {

inline constexpr ShellRole kDialogShellRole{"Dialog", kProcessDialog, true};

enum class DialogTie {
  kStandalone,         // shown on its own, until the user closes it
  kBackgroundProcess,  // also closes when the background process goes; nothing is shown without one
};

// The window could not be made (a standalone dialog's run result, as GetMessageW's failure).
inline constexpr int kDialogWindowFailed = -1;

class DialogApplication {
 public:
  DialogApplication(IWindow& window, DialogTie tie) : window_(window), tie_(tie), shell_(kDialogShellRole) {}

  // Tied: the connection's non-zero result when connecting failed (no window is shown),
  // otherwise 0 after the loop. Standalone: the last GetMessageW result (0 after the quit
  // message). kDialogWindowFailed when the window could not be made.
  int Run(HINSTANCE instance);

 private:
  IWindow& window_;
  const DialogTie tie_;
  ApplicationShell shell_;
};

// The info dialog with `message` (UTF-8), run as above; Run's result.
int RunInfoDialog(HINSTANCE instance, std::string_view message, DialogTie tie);

// "--install_dialog": "Torvix wurde installiert.", tied to the background process.
int RunInstallDialogRole(HINSTANCE instance);

// A standalone info dialog with `text` (UTF-8), for the start-up and maintenance paths that
// have no background process to talk to.
void ShowStandaloneInfo(const char* text);

}  // namespace torvix
