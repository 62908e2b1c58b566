// The tray process ("--tray"): the program's icon in the notification area, with a menu that
// opens the main window, the personal settings or the machine-wide settings, or ends the
// program. It ends when the background process goes.
//
// One tray per user session: a second one logs that and ends at once (a session-local
// mutex). The icon is known by a GUID kept in usersettings.conf ("tray_uuid"); at start the
// tray first removes a leftover icon of that GUID (one that a crashed tray left behind) and
// then adds its own, and it adds it again whenever the shell announces a new taskbar
// ("TaskbarCreated"). Every icon call names the GUID and also the tray's window with id 0, as
// some shells know icons only by window and id.
//
// Threads: Run owns the hidden tray window, the menu and the icon on the UI thread. The
// reply thread (apps/win/ApplicationShell.h) only acknowledges records; when the channel
// ends it marks the connection closed and posts WM_CLOSE, and Run joins it before it closes
// the connection. Menu commands run on the UI thread; the one that writes to the channel
// waits for the slot at most 2000 ms and for the record to be taken at most as long.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>

#include "apps/win/ApplicationShell.h"
#include "core/ConfigFiles.h"
#include "core/win/WinHandle.h"

namespace torvix {

inline constexpr ShellRole kTrayShellRole{"Tray", kProcessTray, false};

inline constexpr wchar_t kTrayWindowClass[] = L"TorvixTray";
inline constexpr UINT kTrayIconMessage = WM_APP + 1;
inline constexpr UINT kTrayIconVersion = NOTIFYICON_VERSION_4;
inline constexpr int kTrayMenuId = 147;
inline constexpr wchar_t kTrayTip[] = L"Torvix v3.1";
// The mutex that keeps a second tray of the same session from starting.
inline constexpr wchar_t kTrayMutexName[] = L"Local\\TorvixTray";

namespace tray_command {
inline constexpr int kOpen = 148;            // "Öffnen": "--app"
inline constexpr int kLocalSettings = 164;   // "Einstellungen": "--local_settings"
inline constexpr int kGlobalSettings = 149;  // "Globale Einstellungen": "--settings"
inline constexpr int kExit = 150;            // "Beenden": "--exit"
}  // namespace tray_command

// The full structure in every call: 956 bytes in the 32-bit program, 976 in 64-bit builds.
static_assert(sizeof(NOTIFYICONDATAW) == (sizeof(void*) == 4 ? 956 : 976));

// Shell_NotifyIconW; tests put a recorder in its place.
class ITrayIconShell {
 public:
  virtual ~ITrayIconShell() = default;
  virtual bool Notify(DWORD message, NOTIFYICONDATAW& data) = 0;
};
ITrayIconShell& SystemTrayIconShell();

class TrayListener {
 public:
  virtual ~TrayListener() = default;
  // The menu at the screen point (x, y), as the icon's notification gives it.
  virtual void ShowTrayMenu(HWND window, int x, int y) = 0;
  // True when the command was one of the menu's.
  virtual bool OnTrayCommand(int commandId) = 0;
};

class TrayApplication : public TrayListener {
 public:
  explicit TrayApplication(ITrayIconShell& shell = SystemTrayIconShell());
  ~TrayApplication() override;
  TrayApplication(const TrayApplication&) = delete;
  TrayApplication& operator=(const TrayApplication&) = delete;

  // The process body; returns when the tray window is gone.
  int Run(HINSTANCE instance);

  void ShowTrayMenu(HWND window, int x, int y) override;
  bool OnTrayCommand(int commandId) override;

  // The hidden window, while it exists (set on the UI thread before the icon is added).
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool CreateTrayWindow(HINSTANCE instance);
  void LoadTrayGuid();
  void ReplaceTrayGuid();
  NOTIFYICONDATAW IconData(UINT flags) const;
  bool AddTrayIcon();
  void ShowIcon(bool atStart);
  bool DeleteIcon();
  void RemoveIcon();
  void OpenGlobalSettings();

  ITrayIconShell& shell_;
  ApplicationShell application_;
  LocalConfig config_;
  UniqueHandle sessionMutex_;
  std::atomic<HWND> window_{nullptr};
  // UI thread only:
  GUID guid_{};
  bool iconAdded_ = false;
  uint32_t clicks_ = 0;
  UINT taskbarCreated_ = 0;
};

// The "--tray" role.
int RunTrayRole(HINSTANCE instance);

}  // namespace torvix
