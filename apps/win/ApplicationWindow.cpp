/*
 * Builds and runs the main window, where the user sees the own ID and starts or cancels a session.
 * OnBackendState and OnSessionState write their news into prepared_ under shared_ and post a
 * message; UpdateControls, on the window's thread, copies it to applied_ and sets the controls
 * from that copy. Clicks go the other way, through WindowProc to the listener. Positions come from
 * the rules in layout_, and the separate window of recent connections is docked to the right edge
 * after changes of size or place.
 */
#include "apps/win/ApplicationWindow.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "apps/win/Main.h"
#include "core/ConstantTables.h"
#include "core/ProcessFlags.h"
#include "core/win/Brushes.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"
#include "net/Sha256Hex.h"
#include "ui/Units.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

// Clipping its children: a repaint of the window never paints over a control drawn before it.
constexpr DWORD kMainStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kMainExStyle = WS_EX_CONTROLPARENT;
// Sizes in this group are units, turned into pixels with the window's dpi where they are used. The
// outer height serves for creation only; CreateControls then sets the height by client area.
constexpr int32_t kOuterWidth = 380;
constexpr int32_t kOuterHeight = 290;
constexpr int32_t kCollapsedClientHeight = 290;
constexpr int32_t kExpandedClientHeight = 449;
// The alias row adds exactly its field height: 449 + 38 = 487. The gap of 4 above the alias field
// is there in both cases, because a hidden alias keeps its rule with height 0.
constexpr int32_t kExpandedWithAliasClientHeight = 487;
constexpr int32_t kFieldHeight = 38;
constexpr int32_t kDockedWidth = 300;

// Images of the main window (RCDATA, PNG).
constexpr int kSettingsImageId = 104;
constexpr int kLogoImageId = 105;
constexpr int kInstallImageId = 165;

void ShellOpen(const wchar_t* address) { ::ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOWNORMAL); }
// Never null: SetLinkOpener puts the default in place of a null pointer, so the link handler calls
// it without a test.
LinkOpener g_linkOpener = &ShellOpen;

// A status form with its one "%s" filled in, as UTF-16 of at most 1023 characters.
std::wstring FormatStatus(std::string_view form, std::string_view text) {
  std::string line;
  // Plain text replacement, not printf, so a percent sign inside the text stays as it is. "A %s B"
  // with "x" gives "A x B"; a form without "%s" is taken whole and the text is left out.
  const size_t at = form.find("%s");
  line.append(form.substr(0, at));
  if (at != std::string_view::npos) line.append(text).append(form.substr(at + 2));
  std::wstring wide = Utf8ToWideString(line);
  if (wide.size() > 1023) wide.resize(1023);
  return wide;
}

std::wstring WindowText(HWND window, int limit) {
  // One more than the limit, for the terminator that GetWindowTextW writes. The buffer is wiped
  // before the return since it may hold a password; the returned string is the caller's to wipe.
  std::vector<wchar_t> buffer(static_cast<size_t>(limit) + 1, L'\0');
  const int length = ::GetWindowTextW(window, buffer.data(), limit + 1);
  std::wstring text(buffer.data(), std::max(0, length));
  ::SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
  return text;
}

// Upper-case hex SHA-256 of the password's UTF-8 bytes; every clear copy is wiped.
std::string HashPassword(std::wstring& password) {
  std::string hash;
  // This call only measures. The length is passed explicitly, so the count has no terminator and
  // the hash covers the password's own bytes.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, password.data(), static_cast<int>(password.size()), nullptr, 0,
                                          nullptr, nullptr);
  if (bytes > 0) {
    std::vector<char> utf8(static_cast<size_t>(bytes));
    ::WideCharToMultiByte(CP_UTF8, 0, password.data(), static_cast<int>(password.size()), utf8.data(), bytes, nullptr,
                          nullptr);
    char digits[kSha256HexSize] = {};
    // On failure the hash stays empty, as it does when the conversion yields no bytes.
    if (Sha256Hex(utf8.data(), utf8.size(), digits)) hash = digits;
    ::SecureZeroMemory(utf8.data(), utf8.size());
  }
  ::SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  // The caller's string keeps its length but now holds zeros, so it cannot be hashed a second
  // time.
  return hash;
}

}  // namespace

// Returns the opener in use until now, so that a caller can put it back afterwards; null selects
// ShellExecuteW again.
LinkOpener SetLinkOpener(LinkOpener opener) {
  const LinkOpener previous = g_linkOpener;
  g_linkOpener = opener != nullptr ? opener : &ShellOpen;
  return previous;
}

ApplicationWindow::ApplicationWindow(ApplicationWindowListener& listener) : listener_(listener) {
  lastConnections_.listener = &listener;
  lastConnections_.onRebuilt = [this] {
    // The recent window appears beside a visible, expanded main window only, and not while its
    // list is empty. Show and SetExpanded apply the same conditions, so a change to one belongs in
    // all three.
    const bool visible = lastConnections_.HasEntries() && expanded_ != 0 && hwnd != nullptr && ::IsWindowVisible(hwnd);
    ::ShowWindow(lastConnections_.hwnd, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
    if (visible) {
      // Before docking, because this may move the main window and docking reads its position.
      KeepOnMonitor(true);
      DockLastConnections();
    }
  };
}

// WM_CLOSE may have destroyed the window already, hence IsWindow. Destroying it here also matters
// for order: WM_DESTROY reads lastConnections_, which still exists while this body runs.
ApplicationWindow::~ApplicationWindow() {
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

bool ApplicationWindow::Create(HWND parent) {
  // No window exists yet to ask for its dpi, so the system's value sizes the first frame.
  const UINT dpi = SystemWindowDpi(nullptr);
  // WM_CREATE arrives inside this call: it sets hwnd and builds all controls, so the calls further
  // down can use hwnd although nothing is assigned from the result here.
  if (::CreateWindowExW(kMainExStyle, kWindowClassName, L"Torvix v3.1", kMainStyle, 300, 300,
                        UnitsToPixels(kOuterWidth, dpi), UnitsToPixels(kOuterHeight, dpi), parent, nullptr,
                        ToolkitInstance(), this) == nullptr) {
    return false;
  }
  ::SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  return true;
}

// Created with no size or place; a control stays invisible in practice until a layout rule gives
// it both.
HWND ApplicationWindow::MakeStatic(const wchar_t* text, DWORD style, int id) {
  return ::CreateWindowExW(0, L"Static", text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ToolkitInstance(), nullptr);
}

HWND ApplicationWindow::MakeReadOnlyField(int id, const wchar_t* text) {
  return ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", text,
                           WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL | ES_RIGHT, 0, 0, 0, 0, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ToolkitInstance(), nullptr);
}

void ApplicationWindow::GiveLargeFont(HWND control) {
  if (control == nullptr) return;
  HDC dc = ::GetDC(hwnd);
  // Without a device context 96 is assumed, the standard Windows dpi.
  const int pixelsPerInch = dc != nullptr ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc != nullptr) ::ReleaseDC(hwnd, dc);
  LOGFONTW font{};
  // 20 points in pixels: at 96 dpi 20 * 96 / 72 rounds to 27, at 144 it is 40. The minus sign asks
  // for that character height rather than the cell height, which includes the internal leading.
  font.lfHeight = -::MulDiv(20, pixelsPerInch, 72);
  font.lfWeight = FW_BOLD;
  font.lfCharSet = DEFAULT_CHARSET;
  wcscpy_s(font.lfFaceName, L"Segoe");
  SetControlFont(control, font);
}

void ApplicationWindow::CreateControls() {
  using namespace main_window_id;
  HINSTANCE instance = ToolkitInstance();
  layout_.owner = hwnd;
  const UINT dpi = GetWindowDpi(hwnd);
  LOGFONTW messageFont{};
  // When the system font cannot be read, the controls below simply keep their default font.
  const bool haveMessageFont = MessageFont(dpi, messageFont);
  auto button = [&](const wchar_t* text, int id, DWORD style) {
    return ::CreateWindowExW(0, kButtonClassName, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  auto client = [&](int32_t offset) { return ContainerAnchor(hwnd, offset); };

  // The two CCS styles stop the status bar from sizing and placing itself, which would work
  // against its layout rule.
  statusBar_ = ::CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN, 0,
                                 0, 0, 0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusBar)), instance,
                                 nullptr);
  if (haveMessageFont) SetControlFont(statusBar_, messageFont);
  // One part whose right edge is -1, meaning that it reaches to the end of the bar.
  int parts[1] = {-1};
  ::SendMessageW(statusBar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
  layout_.AddRule(RuleFor(statusBar_).Bottom(client(0)).Left(client(0)).Right(client(0)).Size(0, 14).Stretch(true, false));

  connectButton_ = button(L"Verbinden", kConnect, WS_TABSTOP);
  // Anchored to the status bar, so the button moves down with the bottom edge when SetExpanded
  // makes the window taller.
  layout_.AddRule(RuleFor(connectButton_).Right(client(8)).Bottom(SiblingAnchor(statusBar_, 8)).Size(80, 30));

  // The link control parses this markup. It holds a single anchor, which is why the WM_NOTIFY
  // handler accepts link index 0 alone.
  std::wstring linkText = L"<a href=\"";
  linkText.append(kWebSiteAddress).append(L"\">").append(kWebSiteLinkText).append(L"</a>");
  link_ = ::CreateWindowExW(0, WC_LINK, linkText.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLink)), instance, nullptr);
  // No other rule is anchored to the link, so the rest of the layout works without it.
  if (link_ != nullptr) {
    if (haveMessageFont) SetControlFont(link_, messageFont);
    layout_.AddRule(RuleFor(link_).Left(client(8)).Bottom(SiblingAnchor(statusBar_, 8)).Size(120, 18));
  }

  // The button only borrows the bitmap, so the member has to own it for as long as the button may
  // draw it.
  settingsImage_ = LoadBitmapFromResource(kSettingsImageId);
  HWND settings = button(L"Einstellungen", kSettings, BS_BITMAP);
  if (settingsImage_) ::SendMessageW(settings, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(settingsImage_.Get()));
  layout_.AddRule(RuleFor(settings).Top(client(8)).Right(client(8)).Size(106, 22));

  HWND install = nullptr;
  // Three cases: without the service the button offers to install it, with the service but
  // machineWideChannel false it offers to start it, and otherwise there is no button. Both buttons
  // share the id kInstall, so both clicks end in OnInstallService.
  if (!ServiceExists(kServiceName)) {
    installImage_ = LoadBitmapFromResource(kInstallImageId);
    install = button(L"Installieren", kInstall, BS_BITMAP);
    if (installImage_) ::SendMessageW(install, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(installImage_.Get()));
  } else if (!machineWideChannel) {
    install = button(L"Service starten", kInstall, 0);
  }
  if (install != nullptr) layout_.AddRule(RuleFor(install).Top(client(8)).Left(client(8)).Size(106, 22));

  logoImage_ = LoadBitmapFromResource(kLogoImageId);
  if (logo_.Create(hwnd)) {
    logo_.SetBitmap(logoImage_.Get());
    ::EnableWindow(logo_.hwnd, FALSE);
    layout_.AddRule(RuleFor(logo_.hwnd)
                        .Top(SiblingAnchor(settings, 0))
                        .Left(client(8))
                        .Right(client(8))
                        .Size(0, 110)
                        .Stretch(true, false));
  }

  HWND prompt = MakeStatic(L"Bitte teilen Sie uns Ihre persönliche Support-ID mit", 0);
  layout_.AddRule(RuleFor(prompt)
                      .Top(SiblingAnchor(logo_.hwnd, 8))
                      .Left(client(8))
                      .Right(client(8))
                      .Size(0, 21)
                      .Stretch(true, false));

  HWND ownIdLabel = MakeStatic(L"ID:", SS_CENTERIMAGE);
  GiveLargeFont(ownIdLabel);
  layout_.AddRule(RuleFor(ownIdLabel).Top(SiblingAnchor(prompt, 4)).Left(client(8)).Size(50, kFieldHeight));

  // The dash stands in until backend state 2 brings an address; OnBackendState puts it back
  // whenever the registration is lost.
  ownAddress_ = MakeReadOnlyField(kOwnAddress, L"-");
  GiveLargeFont(ownAddress_);
  layout_.AddRule(RuleFor(ownAddress_)
                      .Top(SiblingAnchor(prompt, 4))
                      .Left(SiblingAnchor(ownIdLabel, 4))
                      .Right(client(8))
                      .Size(0, kFieldHeight)
                      .Stretch(true, false));

  alias_ = MakeReadOnlyField(kAlias, L"");
  GiveLargeFont(alias_);
  // The index is kept because UpdateControls switches this rule's height between 0 and 38. The tab
  // control hangs from the alias field, and the partner fields from the tab control, so they all
  // follow.
  aliasRule_ = layout_.AddRule(RuleFor(alias_)
                                   .Top(SiblingAnchor(ownAddress_, 4))
                                   .Left(SiblingAnchor(ownIdLabel, 4))
                                   .Right(client(8))
                                   .Size(0, kFieldHeight)
                                   .Stretch(true, false));

  // Its siblings, the partner fields, lie on top of it; WS_CLIPSIBLINGS keeps the tab control from
  // painting over them.
  tabs_ = ::CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTabs)), instance, nullptr);
  if (haveMessageFont) SetControlFont(tabs_, messageFont);
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<wchar_t*>(L"Sitzung beginnen");
  ::SendMessageW(tabs_, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  layout_.AddRule(RuleFor(tabs_)
                      .Top(SiblingAnchor(alias_, 8))
                      .Left(client(8))
                      .Right(client(8))
                      .Size(0, 142)
                      .Stretch(true, false));

  // The partner fields count from the tab control's bottom edge: a top anchor on a sibling
  // counts from its bottom, so 104 above it is -104.
  partnerIdLabel_ = MakeStatic(L"ID:", 0);
  GiveLargeFont(partnerIdLabel_);
  layout_.AddRule(RuleFor(partnerIdLabel_).Top(SiblingAnchor(tabs_, -104)).Left(client(16)).Size(120, kFieldHeight));

  partnerAddress_.onEnter = [this](HWND edit) { OnEditEnter(edit); };
  partnerAddress_.Create(hwnd);
  ::SendMessageW(partnerAddress_.hwnd, EM_LIMITTEXT, kAddressLimit, 0);
  GiveLargeFont(partnerAddress_.hwnd);
  // The field covers 104 to 66 units above the tab control's bottom. The password field starts 8
  // further down and covers 58 to 20, so 20 units remain below it; a taller field needs a new
  // offset or a taller tab control.
  layout_.AddRule(RuleFor(partnerAddress_.hwnd).Top(SiblingAnchor(tabs_, -104)).Right(client(16)).Size(150, kFieldHeight));

  HWND passwordLabel = MakeStatic(L"Passwort:", 0);
  GiveLargeFont(passwordLabel);

  // Enter in either partner field takes the same way as a click on the connect button, through
  // OnEditEnter.
  partnerPassword_.onEnter = [this](HWND edit) { OnEditEnter(edit); };
  partnerPassword_.Create(hwnd);
  ::SendMessageW(partnerPassword_.hwnd, EM_LIMITTEXT, kPasswordLimit, 0);
  GiveLargeFont(partnerPassword_.hwnd);
  layout_.AddRule(RuleFor(partnerPassword_.hwnd)
                      .Top(SiblingAnchor(partnerAddress_.hwnd, 8))
                      .Right(client(16))
                      .Size(150, kFieldHeight));
  // At least 135 units, and as far as the password field: the large font's fallback face
  // may need more than 135 units for the label. After the field's rule, which places it first.
  layout_.AddRule(RuleFor(passwordLabel)
                      .Top(SiblingAnchor(partnerAddress_.hwnd, 8))
                      .Left(client(16))
                      .Right(SiblingAnchor(partnerPassword_.hwnd, 4))
                      .Size(135, kFieldHeight)
                      .Stretch(true, false));

  // The tab control frames the partner fields: it lies below them.
  ::SetWindowPos(tabs_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  layout_.SetDpi(dpi);
  // SetExpanded shows these same four controls again, so the two lists have to match.
  for (HWND hidden : {tabs_, partnerAddress_.hwnd, partnerIdLabel_, connectButton_}) ::ShowWindow(hidden, SW_HIDE);
  CenterOnMonitor(hwnd);
  // Changes prepared_ only. The controls themselves are enabled or disabled at the next
  // UpdateControls.
  SetConnectState(kConnectUnavailable);
  ResizeClientHeight(kCollapsedClientHeight);
  // Created without a parent, so it does not go down with this window; WM_DESTROY destroys it
  // explicitly.
  lastConnections_.Create(nullptr);
  DockLastConnections();
}

void ApplicationWindow::ResizeClientHeight(int32_t units) {
  RECT window{};
  RECT clientRect{};
  ::GetWindowRect(hwnd, &window);
  ::GetClientRect(hwnd, &clientRect);
  // Caption and borders are the outer height less the client height. With 320 outside and 290
  // inside they take 30, so a wanted client height of 449 pixels makes a window of 479. A change
  // of height brings WM_SIZE, which arranges the controls anew.
  const int frameHeight = (window.bottom - window.top) - clientRect.bottom;
  const int height = frameHeight + UnitsToPixels(units, GetWindowDpi(hwnd));
  ::SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The layout moves the controls without redrawing them, and the window clips its children:
// the controls are repainted with it.
void ApplicationWindow::Repaint() {
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The window was centred at its first, smaller height: once grown (and with the recent window
// beside it) it is moved back into the monitor's work area where it would stand out of it.
void ApplicationWindow::KeepOnMonitor(bool withRecent) {
  RECT window{};
  ::GetWindowRect(hwnd, &window);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) return;
  const RECT& work = info.rcWork;
  // The docked window counts as part of the width, measured with its own dpi as in
  // DockLastConnections.
  const int extra = withRecent ? UnitsToPixels(kDockedWidth, GetWindowDpi(lastConnections_.hwnd)) : 0;
  int x = window.left;
  int y = window.top;
  // With a work area ending at 1920, a window from 1500 to 1880 and 300 extra, 2180 is too far
  // right, so x becomes 1920 - 300 - 380 = 1240. The maximum lets the left edge win when both
  // windows together are wider than the work area.
  if (window.right + extra > work.right) x = std::max<int>(work.left, work.right - extra - (window.right - window.left));
  // Here the top edge wins in the same way, which keeps the caption within reach on a low screen.
  if (window.bottom > work.bottom) y = std::max<int>(work.top, work.bottom - (window.bottom - window.top));
  if (x != window.left || y != window.top) {
    ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void ApplicationWindow::SetConnectState(int state) {
  std::lock_guard lock(shared_);
  prepared_.connectState = state;
}

// Goes by applied_, the copy the controls were last set from, so it needs no lock but must run on
// the window's thread.
bool ApplicationWindow::AliasShown() { return !applied_.alias.empty(); }

void ApplicationWindow::SetExpanded() {
  if (hwnd == nullptr) return;
  // Show and the onRebuilt handler test this before they show the recent window.
  expanded_ = 1;
  const bool recentVisible = lastConnections_.HasEntries() && ::IsWindowVisible(hwnd);
  ::ShowWindow(lastConnections_.hwnd, recentVisible ? SW_SHOWNOACTIVATE : SW_HIDE);
  // Size first, then the correction to the monitor, and docking last: each step reads the window
  // rectangle that the one before it left behind.
  ResizeClientHeight(AliasShown() ? kExpandedWithAliasClientHeight : kExpandedClientHeight);
  KeepOnMonitor(recentVisible);
  for (HWND shown : {tabs_, partnerAddress_.hwnd, partnerIdLabel_, connectButton_}) ::ShowWindow(shown, SW_SHOW);
  Repaint();
  DockLastConnections();
}

void ApplicationWindow::Show(bool show) {
  ::ShowWindow(hwnd, show ? SW_SHOWNORMAL : SW_HIDE);
  // Hiding the main window hides the recent window with it, which as a window without a parent
  // would otherwise stay on the screen.
  const bool recentVisible = show && expanded_ != 0 && lastConnections_.HasEntries();
  ::ShowWindow(lastConnections_.hwnd, recentVisible ? SW_SHOWNOACTIVATE : SW_HIDE);
  if (recentVisible) DockLastConnections();
}

void ApplicationWindow::DockLastConnections() {
  if (hwnd == nullptr || lastConnections_.hwnd == nullptr) return;
  RECT window{};
  ::GetWindowRect(hwnd, &window);
  RECT clientRect{};
  ::GetClientRect(hwnd, &clientRect);
  // The recent window lines up with the client area, not the caption: its left edge is the outer
  // right edge here, its top the client area's top, and its height the client height. Client
  // rectangles start at 0, so clientRect.bottom is that height.
  POINT clientTop{0, 0};
  ::ClientToScreen(hwnd, &clientTop);
  const int width = UnitsToPixels(kDockedWidth, GetWindowDpi(lastConnections_.hwnd));
  ::SetWindowPos(lastConnections_.hwnd, nullptr, window.right, clientTop.y, width, clientRect.bottom,
                 SWP_NOACTIVATE | SWP_NOZORDER);
}

void ApplicationWindow::UpdateControls() {
  if (hwnd == nullptr) return;
  {
    std::lock_guard lock(shared_);
    // Copied in one step and used without the lock from here on, so the threads that report states
    // do not wait for the window calls below, and all controls show one consistent state.
    applied_ = prepared_;
    prepared_.focusAddress = false;  // the focus moves once per session end
  }
  ::SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(applied_.status.c_str()));
  ::SetWindowTextW(ownAddress_, Utf8ToWideString(applied_.ownAddress).c_str());
  ::SetWindowTextW(alias_, Utf8ToWideString(applied_.alias).c_str());
  const bool aliasShown = AliasShown();
  // Height 0 closes the gap an unused alias field would leave. It has to be set before
  // layout_.SetDpi below, which runs the layout with it.
  layout_.rules[aliasRule_].height = aliasShown ? kFieldHeight : 0;
  ::ShowWindow(alias_, aliasShown ? SW_SHOW : SW_HIDE);
  // The fields and the recent list are usable in kConnectReady alone. The button also works in
  // kConnectUnderWay, where it cancels; in kConnectUnavailable it is disabled and keeps its last
  // caption.
  const int state = applied_.connectState;
  ::EnableWindow(partnerAddress_.hwnd, state == kConnectReady);
  ::EnableWindow(partnerPassword_.hwnd, state == kConnectReady);
  ::EnableWindow(lastConnections_.hwnd, state == kConnectReady);
  ::EnableWindow(connectButton_, state == kConnectReady || state == kConnectUnderWay);
  if (state == kConnectReady) ::SetWindowTextW(connectButton_, L"Verbinden");
  if (state == kConnectUnderWay) ::SetWindowTextW(connectButton_, L"Abbrechen");
  // OnSessionState sets this flag together with kConnectReady, so the address field has normally
  // been enabled just above; a disabled window cannot take the keyboard focus.
  if (applied_.focusAddress) {
    ::SetWindowLongPtrW(connectButton_, GWL_STYLE, ::GetWindowLongPtrW(connectButton_, GWL_STYLE) & ~BS_DEFPUSHBUTTON);
    ::SetFocus(partnerAddress_.hwnd);
    focusOnShow_ = true;  // activating the window afterwards would take the focus again
  }
  layout_.SetDpi(GetWindowDpi(hwnd));
  Repaint();
  DockLastConnections();
  // Every update leads here, so the first one opens the collapsed window. Later ones adjust the
  // height when the alias has appeared or gone.
  SetExpanded();
}

void ApplicationWindow::OnEditEnter(HWND edit) {
  // Sent as a button command, so that Enter goes through the same state checks in OnConnectClicked
  // as a click does.
  if (edit == partnerAddress_.hwnd || edit == partnerPassword_.hwnd) {
    ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(main_window_id::kConnect, BN_CLICKED), 0);
  }
}

void ApplicationWindow::OnConnectClicked() {
  int state;
  {
    std::lock_guard lock(shared_);
    // Read from prepared_, not applied_, since a state reported a moment ago may still be waiting
    // for its posted update.
    state = prepared_.connectState;
  }
  if (state == kConnectReady) {
    // Connecting belongs to the first tab; any other selection, or none (-1), leaves the click
    // without effect.
    if (::SendMessageW(tabs_, TCM_GETCURSEL, 0, 0) != 0) return;
    const std::string address = WideToUtf8String(WindowText(partnerAddress_.hwnd, kPasswordLimit));
    if (address.empty()) return;
    std::wstring password = WindowText(partnerPassword_.hwnd, kPasswordLimit);
    const bool withPassword = !password.empty();
    // An empty password is not hashed, and the listener then gets OnConnect without one.
    // HashPassword wipes the clear text, so the password must not be needed after this line.
    const std::string hash = withPassword ? HashPassword(password) : std::string();
    {
      std::lock_guard lock(shared_);
      // Blocks a second attempt until a report changes the state again. The lock ends before
      // UpdateControls, which takes it itself, and before the listener runs, which may report a
      // new state straight away.
      prepared_.connectState = kConnectUnavailable;
      prepared_.withdrawn = false;
    }
    UpdateControls();
    if (withPassword) listener_.OnConnectWithPassword(address, hash);
    else listener_.OnConnect(address);
  } else if (state == kConnectUnderWay) {
    {
      std::lock_guard lock(shared_);
      prepared_.connectState = kConnectReady;
      // Progress reports may still be on their way when the user cancels. This flag makes
      // OnSessionState drop them, so the button does not fall back to "Abbrechen".
      prepared_.withdrawn = true;
    }
    UpdateControls();
    listener_.OnCancelConnect();
  }
}

// Fills prepared_ and posts one message. Reports that arrive faster than the window handles them
// merge, because UpdateControls takes the whole latest content. A state without a case below
// changes nothing, yet still causes an update.
void ApplicationWindow::OnBackendState(uint32_t state, int32_t result, const std::string& address,
                                       const std::string& alias) {
  {
    std::lock_guard lock(shared_);
    Shared& s = prepared_;
    // In these four states there is no usable registration, so the address, the alias and the
    // ability to connect are withdrawn together; state 2 sets all three again.
    if (state == 0 || state == 1 || state == 5 || state == 6) {
      s.ownAddress = std::string(1, '-');  // a whole string: GCC 12's copy check (i686) accepts it
      s.alias.clear();
      s.connectState = kConnectUnavailable;
    }
    switch (state) {
      case 0:
        // State 0 covers both the attempt and its failure: result 0 shows the connecting text, any
        // other value the failure with its socket text.
        s.status = result != 0 ? FormatStatus(status_text::kConnectFailed, SocketResultText(result))
                               : Utf8ToWideString(status_text::kConnecting);
        break;
      case 1: s.status = Utf8ToWideString(status_text::kRegistering); break;
      case 2:
        s.status = Utf8ToWideString(status_text::kReady);
        s.connectState = kConnectReady;
        s.ownAddress = address.empty() ? "-" : address;
        s.alias = alias;
        break;
      case 5: s.status = Utf8ToWideString(status_text::kUpdating); break;
      case 6: s.status = Utf8ToWideString(status_text::kUpdateFailed); break;
      default: break;
    }
  }
  ::PostMessageW(postTarget_, main_window_message::kUpdateControls, 0, 0);
}

void ApplicationWindow::OnSessionState(uint32_t state, uint32_t endReason) {
  {
    std::lock_guard lock(shared_);
    Shared& s = prepared_;
    const bool progress = state == 0 || state == 1 || state == 3;
    // Leaves without posting, as nothing has changed.
    if (progress && s.withdrawn) return;
    // Any state that is not progress ends the withdrawal. After a cancel, a late state 1 is
    // dropped, state 5 clears the flag, and the next attempt's state 0 counts again.
    if (!progress) s.withdrawn = false;
    switch (state) {
      case 0:
        s.connectState = kConnectUnderWay;
        s.status = Utf8ToWideString(status_text::kWaitingForPartner);
        break;
      case 1:
        s.connectState = kConnectUnderWay;
        s.status = Utf8ToWideString(status_text::kRequestSubmitted);
        break;
      case 3:
        s.connectState = kConnectUnderWay;
        s.status = Utf8ToWideString(status_text::kSessionConnecting);
        break;
      case 4:
        s.connectState = kConnectReady;
        s.status = Utf8ToWideString(status_text::kReady);
        break;
      case 5:
      case 6:
        // Asks for the focus in the address field; UpdateControls uses the request up, so later
        // updates leave the focus where the user put it.
        s.focusAddress = true;
        s.connectState = kConnectReady;
        if (endReason == 0) {
          s.status = Utf8ToWideString(status_text::kReady);
        } else {
          const std::u16string_view reason = SessionCloseReasonText(endReason);
          // On Windows wchar_t is 16 bits wide like char16_t, so the same units can be read as a
          // wide string for the conversion.
          const std::string reasonUtf8 =
              WideToUtf8String(std::wstring_view(reinterpret_cast<const wchar_t*>(reason.data()), reason.size()));
          s.status = FormatStatus(status_text::kSessionFailed, reasonUtf8);
        }
        break;
      default: break;
    }
  }
  ::PostMessageW(postTarget_, main_window_message::kUpdateControls, 0, 0);
}

// Posted rather than done directly, so the window work runs on the window's own thread, whichever
// thread asks.
void ApplicationWindow::RequestShow(bool show) { ::PostMessageW(postTarget_, main_window_message::kShow, show ? 1 : 0, 0); }

void ApplicationWindow::RequestExpand() { ::PostMessageW(postTarget_, main_window_message::kExpand, 0, 0); }

LRESULT ApplicationWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // Set before CreateControls, which makes its controls children of hwnd; postTarget_ is what
      // the reporting methods post to.
      hwnd = window;
      postTarget_ = window;
      CreateControls();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case main_window_id::kConnect: OnConnectClicked(); return 0;
        case main_window_id::kSettings: listener_.OnOpenSettings(); return 0;
        case main_window_id::kInstall: listener_.OnInstallService(); return 0;
        default: return 0;
      }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header != nullptr && header->hwndFrom == link_ && (header->code == NM_CLICK || header->code == NM_RETURN)) {
        const auto* click = reinterpret_cast<const NMLINK*>(lParam);
        if (click->item.iLink == 0) g_linkOpener(kWebSiteAddress);
        return 0;
      }
      break;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      const HWND control = reinterpret_cast<HWND>(lParam);
      // Disabled and read-only edit fields ask for their colours with this message. The partner
      // fields thus turn grey while disabled, whereas the own address and the alias, which are
      // read-only all the time, take the same colours as the labels.
      if (IsEditControl(control) && control != ownAddress_ && control != alias_) {
        ::SetBkColor(dc, RGB(0xF0, 0xF0, 0xF0));
        return reinterpret_cast<LRESULT>(GreyBackgroundBrush());
      }
      return BlackOnWhite(dc);
    }
    case WM_KEYDOWN:
      if (wParam == VK_TAB) {  // sent on by the partner fields
        // The high bit of GetKeyState means that Shift is down, which turns the search to the
        // previous control.
        HWND next = ::GetNextDlgTabItem(window, ::GetFocus(), (::GetKeyState(VK_SHIFT) & 0x8000) != 0);
        if (next != nullptr) ::SetFocus(next);
        return 0;
      }
      break;
    case WM_ACTIVATE:
      // As a dialog does: the control that had the focus gets it back when the window is
      // activated again (the system would give it to the window itself).
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window, focus)) lastFocus_ = focus;
      } else if (::IsWindowVisible(window)) {
        // The remembered control may have been destroyed since, so it is checked again; without a
        // valid one the address field is the target.
        HWND target = lastFocus_ != nullptr && ::IsWindow(lastFocus_) && ::IsChild(window, lastFocus_)
                          ? lastFocus_
                          : partnerAddress_.hwnd;
        if (::IsWindowEnabled(target)) ::SetFocus(target);
      }
      return 0;
    case WM_MOVE:
      DockLastConnections();
      // Only marks the move, as this message comes many times during a drag; the costlier
      // SetExpanded waits for WM_EXITSIZEMOVE.
      moved_ = 1;
      return 0;
    case WM_EXITSIZEMOVE:
      if (moved_ != 0) {
        // After a drag, works out the height anew for the dpi at the new place and brings the
        // window back into the work area.
        SetExpanded();
        moved_ = 0;
      }
      return 0;
    case WM_SIZE:
      // Without rules there are no controls to arrange yet.
      if (!layout_.rules.empty()) {
        layout_.SetDpi(GetWindowDpi(window));
        Repaint();
        DockLastConnections();
      }
      return 0;
    case WM_DPICHANGED: {
      // Windows suggests this rectangle for the new dpi. It is applied first, and the controls are
      // then laid out inside the new size.
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      layout_.SetDpi(LOWORD(wParam));
      Repaint();
      DockLastConnections();
      return 0;
    }
    case main_window_message::kUpdateControls: UpdateControls(); return 0;
    case main_window_message::kShow:
      // Made visible before Activate, because the WM_ACTIVATE handler restores the focus in a
      // visible window only.
      Show(wParam != 0);
      if (wParam != 0) {
        // Set before Activate, whose WM_ACTIVATE would otherwise return the focus to the control
        // that had it before the session.
        if (focusOnShow_) lastFocus_ = partnerAddress_.hwnd;
        Activate();
        if (focusOnShow_) ::SetFocus(partnerAddress_.hwnd);
        focusOnShow_ = false;
      }
      return 0;
    case main_window_message::kExpand: SetExpanded(); return 0;
    case WM_USER: return 0;
    case WM_CLOSE:
      ::DestroyWindow(window);
      // The pictures outlive the controls that drew them.
      logoImage_.Reset();
      settingsImage_.Reset();
      installImage_.Reset();
      return 0;
    // The recent window has no parent to take it down, so it goes here. The quit message then ends
    // the thread's message loop.
    case WM_DESTROY:
      if (lastConnections_.hwnd != nullptr) ::DestroyWindow(lastConnections_.hwnd);
      ::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix
