/*
 * Hosts the three pages over a tab control and spreads queued updates among them. Create builds
 * the frame, the pages and the tabs before it shows the window; from then on a wake-up message
 * leads through WindowProc to ApplyUpdates, which hands each update to the page it concerns. Other
 * messages go to pages_ first and to the system's default handling if it leaves them.
 */
#include "apps/win/SettingsWindow.h"

#include <commctrl.h>

#include "apps/win/EditText.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {

SettingsWindow::SettingsWindow(SettingsWindowListener& listener)
    : proxy_(listener), alias_(listener), unattended_(listener) {}

// IsWindow covers a window that has already been closed. The pages are members and outlive this
// body, so messages sent during the destruction still find them alive.
SettingsWindow::~SettingsWindow() {
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

bool SettingsWindow::Create(HWND parent) {
  const UINT dpi = SystemWindowDpi(nullptr);
  // Only the result is tested: hwnd is filled in during the call, by way of the `this` passed
  // last.
  if (::CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClassName, kSettingsTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                        300, 300, TabbedWindowWidth(dpi), TabbedWindowHeight(dpi), parent, nullptr, ToolkitInstance(),
                        this) == nullptr) {
    return false;
  }
  pages_.dpi = GetWindowDpi(hwnd);
  updates_.SetWindow(hwnd);
  // The pages before the tab control, so that they lie above it.
  proxy_.Create(hwnd);
  alias_.Create(hwnd);
  unattended_.Create(hwnd);
  // The order must match kProxyTab, kAliasTab and kUnattendedTab (0, 1, 2) and the titles below,
  // since OnOpenSettings selects by number.
  pages_.AddPage(proxy_);
  pages_.AddPage(alias_);
  pages_.AddPage(unattended_);
  HWND tabs = pages_.CreateTabs(hwnd, settings_id::kTabs,
                                {L"Proxy-Einstellungen", L"Alias", L"Unbeaufsichtigter Zugriff"});
  if (tabs != nullptr) {
    const auto edge = [this](int32_t offset) { return ContainerAnchor(hwnd, offset); };
    pages_.layout.AddRule(
        RuleFor(tabs).Top(edge(16)).Left(edge(16)).Right(edge(16)).Bottom(edge(16)).Size(100, 100).Stretch(true, true));
  }
  pages_.Relayout(pages_.dpi);
  pages_.ShowSelected();
  KeepOnWorkArea(hwnd);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  return true;
}

void SettingsWindow::ApplyUpdates() {
  // Taken by reference, so that WipeText overwrites the element itself and not a copy.
  for (SettingsUpdate& update : updates_.Take()) {
    switch (update.kind) {
      case SettingsUpdate::Kind::kBackendState:
        OnBackendState(update.number, update.alias);
        break;
      case SettingsUpdate::Kind::kSettings:
        OnSettings(update);
        break;
      case SettingsUpdate::Kind::kOpenSettings:
        OnOpenSettings(update.showAlias, update.showProxy);
        break;
      case SettingsUpdate::Kind::kAliasResult:
        alias_.OnAliasResult(update.number);
        break;
    }
    WipeText(update.password);
  }
}

void SettingsWindow::OnBackendState(uint32_t state, const std::string& alias) {
  alias_.OnBackendState(state, alias);
  pages_.FitPages();
  pages_.ShowSelected();
}

void SettingsWindow::OnSettings(const SettingsUpdate& settings) {
  // Runs for each settings record, so proxy input that was typed but not saved is replaced.
  proxy_.SetValues(settings.number, settings.address, settings.port, settings.user, settings.password);
  unattended_.SetPasswordState(settings.unattendedSet);
}

// The proxy page wins when both are asked for.
void SettingsWindow::OnOpenSettings(bool showAlias, bool showProxy) {
  if (showAlias) pages_.Select(kAliasTab);
  if (showProxy) pages_.Select(kProxyTab);
  if (showAlias || showProxy) pages_.ShowSelected();
}

LRESULT SettingsWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // WM_CREATE arrives inside CreateWindowExW, so the layout has its owner before Create adds a
      // rule.
      pages_.layout.owner = window;
      return 0;
    case kSettingsUpdateMessage:
      ApplyUpdates();
      return 0;
    default:
      break;
  }
  if (const std::optional<LRESULT> handled = pages_.WindowProc(window, message, wParam, lParam)) return *handled;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix
