#include "apps/win/SettingsWindow.h"

#include <commctrl.h>

#include "apps/win/EditText.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {

SettingsWindow::SettingsWindow(SettingsWindowListener& listener)
    : proxy_(listener), alias_(listener), unattended_(listener) {}

SettingsWindow::~SettingsWindow() {
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

bool SettingsWindow::Create(HWND parent) {
  const UINT dpi = SystemWindowDpi(nullptr);
  if (::CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClassName, kSettingsTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                        300, 300, TabbedWindowWidth(dpi), TabbedWindowHeight(dpi), parent, nullptr, ToolkitInstance(),
                        this) == nullptr) {
    return false;
  }
  dpi_ = GetWindowDpi(hwnd);
  updates_.SetWindow(hwnd);
  // The pages before the tab control, so that they lie above it.
  proxy_.Create(hwnd);
  alias_.Create(hwnd);
  unattended_.Create(hwnd);
  pages_.AddPage(proxy_);
  pages_.AddPage(alias_);
  pages_.AddPage(unattended_);
  HWND tabs = pages_.CreateTabs(hwnd, settings_id::kTabs,
                                {L"Proxy-Einstellungen", L"Alias", L"Unbeaufsichtigter Zugriff"});
  if (tabs != nullptr) {
    const auto edge = [this](int32_t offset) { return ContainerAnchor(hwnd, offset); };
    layout_.AddRule(RuleFor(tabs).Top(edge(16)).Left(edge(16)).Right(edge(16)).Bottom(edge(16)).Size(100, 100).Stretch(true, true));
  }
  Relayout(dpi_);
  pages_.ShowSelected();
  KeepOnWorkArea(hwnd);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  return true;
}

void SettingsWindow::Relayout(UINT dpi) {
  layout_.SetDpi(dpi);
  ::InvalidateRect(hwnd, nullptr, TRUE);
  pages_.FitPages();
}

void SettingsWindow::ApplyUpdates() {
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
      layout_.owner = window;
      return 0;
    case WM_SIZE:
      Relayout(dpi_);
      return 0;
    case WM_DPICHANGED: {
      dpi_ = LOWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Relayout(dpi_);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.x = TabbedWindowWidth(dpi_);
      info->ptMinTrackSize.y = TabbedWindowHeight(dpi_);
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header != nullptr && header->hwndFrom == pages_.Tabs() && header->code == TCN_SELCHANGE) {
        pages_.ShowSelected();
        return 0;
      }
      break;
    }
    case kSettingsUpdateMessage:
      ApplyUpdates();
      return 0;
    case WM_CTLCOLORSTATIC:
      return BlackOnWhite(reinterpret_cast<HDC>(wParam));
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix
