/*
 * Hosts the two pages, the tab control and the two links, and turns their messages into listener
 * calls. The content is made while WM_CREATE is handled, so it exists by the time Create returns.
 * Reload requests from other threads pass through two atomics, the window to post to and a flag
 * for a message under way, and end in the callback on the UI thread.
 */
#include "apps/win/LocalSettingsWindow.h"

#include <commctrl.h>

#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {

LocalSettingsWindow::LocalSettingsWindow(LocalSettingsWindowListener& listener, std::function<void()> onProfileReload)
    : listener_(listener), onProfileReload_(std::move(onProfileReload)), profile_(listener) {}

LocalSettingsWindow::~LocalSettingsWindow() {
  // Done here, while the pages and the tab control are still alive, because destroying the window
  // sends messages that use them. IsWindow covers a window that is already gone.
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

bool LocalSettingsWindow::Create(HWND parent) {
  const UINT dpi = SystemWindowDpi(nullptr);
  if (::CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClassName, kLocalSettingsTitle,
                        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 300, 300, TabbedWindowWidth(dpi),
                        TabbedWindowHeight(dpi), parent, nullptr, ToolkitInstance(), this) == nullptr) {
    return false;
  }
  // Set once the content exists; a reload requested earlier finds null and is dropped.
  postTarget_ = hwnd;
  KeepOnWorkArea(hwnd);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  return true;
}

void LocalSettingsWindow::CreateContent(HWND window) {
  RelativeLayout& layout = pages_.layout;
  layout.owner = window;
  pages_.dpi = GetWindowDpi(window);
  profile_.Create(window);
  info_.Create(window);
  pages_.AddPage(profile_);
  pages_.AddPage(info_);
  const auto edge = [window](int32_t offset) { return ContainerAnchor(window, offset); };
  problemLink_ = CreatePageControl(window, WC_LINK, L"<A HREF=\"idProblem\" ID=\"idProblem\">Problem melden</A>",
                                   WS_TABSTOP);
  // Wide enough for their texts in every font the system may map them to.
  layout.AddRule(RuleFor(problemLink_).Bottom(edge(8)).Left(edge(8)).Size(160, 18));
  globalLink_ = CreatePageControl(window, WC_LINK,
                                  L"<A HREF=\"idGlobal\" ID=\"idGlobal\">Globale Einstellungen</A>", WS_TABSTOP | LWS_RIGHT);
  layout.AddRule(RuleFor(globalLink_).Bottom(edge(8)).Right(edge(8)).Size(160, 18));
  HWND tabs = pages_.CreateTabs(window, local_settings_id::kTabs, {L"Profil", L"Info"});
  if (tabs != nullptr) {
    layout.AddRule(RuleFor(tabs)
                        .Top(edge(16))
                        .Left(edge(16))
                        .Right(edge(16))
                        .Bottom(SiblingAnchor(problemLink_, 8))
                        .Size(100, 100)
                        .Stretch(true, true));
  }
  pages_.Relayout(pages_.dpi);
  pages_.ShowSelected();
}

void LocalSettingsWindow::RequestProfileReload() {
  HWND target = postTarget_;
  // exchange returns the old value, so of three requests made before the UI thread gets to the
  // message, the first posts and the other two join it.
  if (target == nullptr || reloadPosted_.exchange(true)) return;
  // Without this reset a failed post would leave the flag set and block later requests.
  if (!::PostMessageW(target, kProfileReloadMessage, 0, 0)) reloadPosted_ = false;
}

void LocalSettingsWindow::OnLink(const NMHDR& header) {
  // NMLINK begins with its NMHDR, so the cast holds for the click and return notices of a link
  // control, which WindowProc has checked.
  const auto& link = reinterpret_cast<const NMLINK&>(header);
  const std::wstring id = link.item.szID;
  if (id == L"idGlobal") listener_.OnOpenGlobalSettings();
  if (id == L"idProblem") listener_.OnProblemReport();
}

LRESULT LocalSettingsWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateContent(window);
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header != nullptr && (header->hwndFrom == problemLink_ || header->hwndFrom == globalLink_) &&
          (header->code == NM_CLICK || header->code == NM_RETURN)) {
        OnLink(*header);
        return 0;
      }
      break;
    }
    case kProfileReloadMessage:
      // Cleared before the callback reads the profile: a change announced during the reading then
      // posts a new message instead of being lost.
      reloadPosted_ = false;
      if (onProfileReload_) onProfileReload_();
      return 0;
    case WM_DESTROY:
      postTarget_ = nullptr;
      break;
    default:
      break;
  }
  // Gets what the switch did not finish, WM_DESTROY and the tab control's notices included; an
  // empty result passes the message on to the default handling.
  if (const std::optional<LRESULT> handled = pages_.WindowProc(window, message, wParam, lParam)) return *handled;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix
