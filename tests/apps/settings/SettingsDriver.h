// The real "Torvix.exe --settings" as the tests drive it: its window, tabs, pages and
// controls, found by their ids and texts.
#pragma once

#include <windows.h>

#include <string>

#include "apps/win/SettingsPages.h"
#include "apps/win/SettingsWindow.h"
#include "tests/apps/win/ProcessWindows.h"

namespace torvix::test {

class SettingsDriver {
 public:
  SettingsDriver() : process_({"--settings"}) { window_ = process_.Window(kSettingsTitle); }

  bool Shown() const { return window_ != nullptr; }
  HWND Window() const { return window_; }
  RunningTorvix& Process() { return process_; }

  HWND Control(int id) const { return ControlById(window_, id); }
  HWND WithText(const std::wstring& text) const { return ControlByText(window_, text); }
  HWND Tabs() const { return Control(settings_id::kTabs); }
  int SelectedTab() const { return static_cast<int>(SendBounded(Tabs(), TCM_GETCURSEL)); }
  void ShowTab(int index) {
    ClickTab(Tabs(), index);
    // The tab turns before its page is shown: wait for both.
    WaitUntil([&] { return SelectedTab() == index && ::IsWindowVisible(PageOf(index)); }, std::chrono::seconds(10));
    Settle(window_);
  }
  // The mode buttons: none, system, manual.
  HWND Mode(int mode) const {
    static const wchar_t* texts[] = {L"Keinen Proxy verwenden", L"Systemeinstellungen verwenden (Empfohlen)",
                                     L"Proxy manuell konfigurieren"};
    return WithText(texts[mode]);
  }
  HWND Save() const { return Control(settings_id::kSave); }
  // Clicks a mode button and waits until the page has taken the click (the button checked).
  bool Choose(int mode) const {
    ClickControl(Mode(mode));
    return WaitUntil([&] { return IsChecked(Mode(mode)); }, std::chrono::seconds(10));
  }
  // Presses "Speichern" once the page offers it, and waits until the page has taken the press
  // (the button goes off before the record leaves).
  bool PressSave() const {
    if (!WaitUntil([&] { return ::IsWindowEnabled(Save()) != FALSE; }, std::chrono::seconds(10))) return false;
    ClickControl(Save());
    return WaitUntil([&] { return ::IsWindowEnabled(Save()) == FALSE; }, std::chrono::seconds(10));
  }
  // The action button of the alias page or of the unattended page (both command 146).
  HWND ActionOn(int tab) const {
    for (HWND child : Descendants(window_)) {
      if (::GetDlgCtrlID(child) != settings_id::kAction) continue;
      HWND page = ::GetParent(child);
      const HWND pageOfTab = PageOf(tab);
      if (page == pageOfTab) return child;
    }
    return nullptr;
  }
  // The page window of a tab: the parent of a control that only that page has.
  HWND PageOf(int tab) const {
    const int marker = tab == kProxyTab ? settings_id::kAddress
                       : tab == kAliasTab ? settings_id::kAliasField
                                          : settings_id::kUnattendedPassword;
    HWND control = Control(marker);
    return control != nullptr ? ::GetParent(control) : nullptr;
  }

  void Shoot(const std::string& name) const { KeepWindowShot(window_, name); }

 private:
  RunningTorvix process_;
  HWND window_ = nullptr;
};

}  // namespace torvix::test
