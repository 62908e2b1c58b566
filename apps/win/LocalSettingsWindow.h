// The personal settings window "Torvix - Lokale Einstellungen": the pages "Profil" and
// "Info" over a tab control (apps/win/LocalSettingsPages.h), and the links "Problem melden"
// and "Globale Einstellungen" below them. UI thread only; the reply thread reaches it only
// through RequestProfileReload, which posts.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "apps/win/LocalSettingsPages.h"
#include "apps/win/TabbedPages.h"
#include "ui/win/Window.h"

namespace torvix {

inline constexpr UINT kProfileReloadMessage = WM_APP + 21;
inline constexpr wchar_t kLocalSettingsTitle[] = L"Torvix - Lokale Einstellungen";

class LocalSettingsWindow : public IWindow {
 public:
  // `onProfileReload` runs on the UI thread for every RequestProfileReload.
  LocalSettingsWindow(LocalSettingsWindowListener& listener, std::function<void()> onProfileReload);
  ~LocalSettingsWindow() override;

  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Any thread: the profile is read again on the UI thread (several requests may be one).
  void RequestProfileReload();

  ProfilePanel& Profile() { return profile_; }

 private:
  void CreateContent(HWND window);
  void OnLink(const NMHDR& header);

  LocalSettingsWindowListener& listener_;
  std::function<void()> onProfileReload_;
  ProfilePanel profile_;
  InfoPanel info_;
  TabbedPages pages_;
  HWND problemLink_ = nullptr;
  HWND globalLink_ = nullptr;
  std::atomic<HWND> postTarget_{nullptr};
  std::atomic<bool> reloadPosted_{false};
};

}  // namespace torvix
