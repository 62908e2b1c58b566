// The main window ("--app"): the own address and alias, the partner's address and password,
// the connect button, the status bar, and the recent-sessions window docked at its right.
//
// Threads: every window call runs on the UI thread. The reply thread calls OnBackendState,
// OnSessionState, RequestShow and RequestExpand; they change only the prepared values below
// (under `shared_`) and post a message, which the UI thread answers by applying them
// (UpdateControls, Show, SetExpanded). A ShowWindow from the reply thread would wait for the
// UI thread, which may itself be waiting for the channel, and the reply thread would stop
// acknowledging records.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "apps/win/LastConnectionsPanelWindow.h"
#include "ui/win/Controls.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Layout.h"
#include "ui/win/Window.h"

namespace torvix {

class ApplicationWindowListener {
 public:
  virtual ~ApplicationWindowListener() = default;
  // Texts are UTF-8.
  virtual void OnConnect(std::string_view address) = 0;
  virtual void OnConnectWithPassword(std::string_view address, std::string_view passwordHash) = 0;
  virtual void OnCancelConnect() = 0;
  virtual void OnOpenSettings() = 0;
  virtual void OnInstallService() = 0;
};

// Control ids of the main window (the buttons' ids are those the program has always used).
namespace main_window_id {
inline constexpr int kConnect = 102;
inline constexpr int kSettings = 103;
inline constexpr int kInstall = 166;
inline constexpr int kStatusBar = 110;
inline constexpr int kOwnAddress = 111;
inline constexpr int kAlias = 112;
inline constexpr int kPartnerAddress = 113;
inline constexpr int kPartnerPassword = 114;
inline constexpr int kTabs = 115;
inline constexpr int kLink = 116;
}  // namespace main_window_id

// Window messages of the main process.
namespace main_window_message {
inline constexpr UINT kUpdateControls = WM_USER + 100;
// wParam 1: show normally and bring to the front; 0: hide (both with the recent window).
inline constexpr UINT kShow = WM_USER + 101;
// The user configuration was read again: SetExpanded.
inline constexpr UINT kExpand = WM_USER + 102;
}  // namespace main_window_message

// What the maker's link in the main window shows and opens.
inline constexpr wchar_t kWebSiteLinkText[] = L"www.torvix.de";
inline constexpr wchar_t kWebSiteAddress[] = L"https://www.torvix.de/";
// How the link is opened; tests record it instead of starting a browser.
using LinkOpener = void (*)(const wchar_t* address);
LinkOpener SetLinkOpener(LinkOpener opener);  // nullptr: the shell; returns the previous one

// Connect states.
inline constexpr int kConnectReady = 0;       // "Verbinden"
inline constexpr int kConnectUnderWay = 1;    // "Abbrechen"
inline constexpr int kConnectUnavailable = 2; // the button is disabled

inline constexpr int32_t kAddressLimit = 255;   // characters of the partner address
inline constexpr int32_t kPasswordLimit = 256;  // characters of the password

class ApplicationWindow : public IWindow {
 public:
  explicit ApplicationWindow(ApplicationWindowListener& listener);
  ~ApplicationWindow() override;

  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  void Show(bool show) override;

  // UI thread.
  void SetExpanded();
  void UpdateControls();
  void DockLastConnections();
  void OnEditEnter(HWND edit);

  // Reply thread (any thread): prepare, then post.
  void OnBackendState(uint32_t state, int32_t result, const std::string& address, const std::string& alias);
  void OnSessionState(uint32_t state, uint32_t endReason);
  void RequestShow(bool show);
  void RequestExpand();

  LastConnectionsPanelWindow& LastConnections() { return lastConnections_; }

 private:
  struct Shared {
    std::wstring status;
    std::string ownAddress = "-";
    std::string alias;
    int connectState = kConnectUnavailable;
    bool focusAddress = false;
    // Set by "Abbrechen": progress of the withdrawn request that was already on its way is not
    // shown, only its end.
    bool withdrawn = false;
  };
  void CreateControls();
  void OnConnectClicked();
  void SetConnectState(int state);
  void Repaint();
  void KeepOnMonitor(bool withRecent);
  HWND MakeStatic(const wchar_t* text, DWORD style, int id = 0);
  HWND MakeReadOnlyField(int id, const wchar_t* text);
  void GiveLargeFont(HWND control);
  void ResizeClientHeight(int32_t units);
  bool AliasShown();

  ApplicationWindowListener& listener_;
  uint8_t moved_ = 0;
  uint8_t expanded_ = 0;
  bool focusOnShow_ = false;
  HWND lastFocus_ = nullptr;  // the control with the focus when the window was deactivated  // a session ended: the address field has the focus once shown

  std::atomic<HWND> postTarget_{nullptr};  // the window, for the reply thread's posts
  std::mutex shared_;
  Shared prepared_;  // under shared_
  Shared applied_;   // UI thread: what the controls show

  HWND connectButton_ = nullptr;
  HWND statusBar_ = nullptr;
  HWND tabs_ = nullptr;
  HWND ownAddress_ = nullptr;
  HWND alias_ = nullptr;
  size_t aliasRule_ = 0;
  ActionEditControl partnerAddress_{main_window_id::kPartnerAddress, WS_TABSTOP | ES_AUTOHSCROLL | ES_RIGHT};
  ActionEditControl partnerPassword_{main_window_id::kPartnerPassword,
                                     WS_TABSTOP | ES_AUTOHSCROLL | ES_RIGHT | ES_PASSWORD};
  HWND partnerIdLabel_ = nullptr;
  HWND link_ = nullptr;
  UniqueBitmap logoImage_;
  UniqueBitmap settingsImage_;
  UniqueBitmap installImage_;
  PictureBox logo_{false};
  RelativeLayout layout_;
  LastConnectionsPanelWindow lastConnections_;
};

}  // namespace torvix
