/*
 * Runs the tabbed session window: it keeps one entry and one tab per session, shows the selected
 * entry in one of two shared views and puts a frame on each monitor that a session uses. Session
 * records and picture chunks change the entries, then ShowSelectedSession copies the chosen one
 * into its view. Frames are brought in line later, through a posted message that gathers several
 * changes into one rebuild. Clicks arrive as WM_COMMAND and leave through the listener. The
 * entries own the pictures and codes the views point to, so a view has to let go before an entry's
 * are freed.
 */
#include "apps/win/DisplayWindow.h"

#include <commctrl.h>

#include <exception>
#include <set>

#include <qrcodegen.hpp>

#include "apps/win/DisplaySessionViews.h"
#include "apps/win/SessionBarWindow.h"
#include "core/Log.h"
#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "ui/win/Dpi.h"
#include "ui/win/Drawing.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

// The side follows the dpi: 96 * 4.6875 = 450 pixels, and 144 * 4.6875 = 675.
constexpr float kDisplayWindowSidePerDpi = 4.6875f;  // 450 units
constexpr int32_t kEdgeUnits = 8;
constexpr int32_t kViewTopUnits = 24;
constexpr int kTabHeightPixels = 21;

// wchar_t has 16 bits on Windows, so both conversions copy unit by unit and surrogate pairs stay
// intact.
std::u16string ToU16(const std::wstring& wide) { return std::u16string(wide.begin(), wide.end()); }
std::wstring FromU16(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// Returns null when the library throws, as it does for a text too long for any QR code; the
// session is then shown without one.
std::unique_ptr<QrModules> EncodeQrText(const std::string& text) {
  try {
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    auto modules = std::make_unique<QrModules>();
    modules->size = code.getSize();
    modules->dark.resize(static_cast<size_t>(modules->size) * modules->size);
    for (int y = 0; y < modules->size; ++y) {
      // Modules are stored row by row: in a code of 21 modules, x = 3 and y = 2 land at 2 * 21 + 3
      // = 45.
      for (int x = 0; x < modules->size; ++x) modules->dark[static_cast<size_t>(y) * modules->size + x] = code.getModule(x, y) ? 1 : 0;
    }
    return modules;
  } catch (const std::exception& e) {
    TLOG(kLogWarning, "The web link of %u bytes cannot be shown as a QR code: %s", static_cast<unsigned>(text.size()), e.what());
  }
  return nullptr;
}

int32_t SystemDpiPixels(float unitsPerDpi) {
  return static_cast<int32_t>(static_cast<float>(GetWindowDpi(nullptr)) * unitsPerDpi);
}

// The views get a null command target because no window exists yet; OnCreate fills it in.
DisplayWindow::DisplayWindow(DisplayWindowListener& listener, std::unique_ptr<IScreenIntegrator> screens)
    : bar_(std::make_unique<SessionBarWindow>(*this)),
      listener_(listener),
      requestView_(std::make_unique<DisplayPreSessionWindow>(nullptr)),
      activeView_(std::make_unique<DisplayActiveSessionWindow>(nullptr)),
      screens_(std::move(screens)) {}

// The windows are destroyed here in the body, while the members that WindowProc uses for
// WM_DESTROY still exist.
DisplayWindow::~DisplayWindow() {
  // Frames first: their windows are owned by this one and tell it when they go.
  for (auto& [index, frame] : frames_) {
    if (frame->hwnd != nullptr) ::DestroyWindow(frame->hwnd);
  }
  if (bar_->hwnd != nullptr) ::DestroyWindow(bar_->hwnd);
  if (hwnd != nullptr) ::DestroyWindow(hwnd);
}

void DisplayWindow::DeleteAllTabs() {
  if (tabControl_ == nullptr || !::IsWindow(tabControl_)) return;
  // Runs from the last tab to the first, so a deletion does not shift the indices still to come.
  for (int i = TabCtrl_GetItemCount(tabControl_) - 1; i >= 0; --i) DeleteTab(i);
}

bool DisplayWindow::Create(HWND parent) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  const int32_t side = SystemDpiPixels(kDisplayWindowSidePerDpi);
  // WM_CREATE arrives during this call, so OnCreate has built the tab control, the views and the
  // bar before it returns. The tool window style keeps the window off the taskbar.
  HWND window = ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kWindowClassName, L"Torvix - Sitzungen",
                                  WS_POPUP, 300, 300, side, side, parent, nullptr, ToolkitInstance(), this);
  if (window == nullptr) {
    TLOG(kLogError, "CreateWindowExW of the display window failed: %lu", ::GetLastError());
    return false;
  }
  ::SetLayeredWindowAttributes(window, kDisplayColourKey, 0, LWA_COLORKEY);
  ::ShowWindow(window, SW_SHOW);
  ::UpdateWindow(window);
  return true;
}

void DisplayWindow::Show() {
  bar_->Show();
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::SetForegroundWindow(hwnd);
  ::BringWindowToTop(hwnd);
  bar_->ShowToggleImage();
}

// The width takes effect because the control has TCS_FIXEDWIDTH: 1.25 * 96 = 120 pixels at 96 dpi.
// The height does not scale with the dpi.
void DisplayWindow::SetTabSize(UINT dpi) {
  ::SendMessageW(tabControl_, TCM_SETITEMSIZE, 0, MAKELPARAM(static_cast<int>(1.25f * static_cast<float>(dpi)), kTabHeightPixels));
}

void DisplayWindow::OnCreate(HWND window) {
  layout_.owner = window;
  const UINT dpi = GetWindowDpi(window);
  tabControl_ = ::CreateWindowExW(0, WC_TABCONTROLW, L"",
                                  WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TCS_FIXEDWIDTH | TCS_FORCELABELLEFT,
                                  0, 0, 10, 10, window, nullptr, ToolkitInstance(), nullptr);
  layout_.AddRule(RuleFor(tabControl_)
                      .Top(ContainerAnchor(window, kEdgeUnits))
                      .Bottom(ContainerAnchor(window, kEdgeUnits))
                      .Left(ContainerAnchor(window, kEdgeUnits))
                      .Right(ContainerAnchor(window, kEdgeUnits))
                      .Stretch(true, true));
  // Must be set before a button can be pressed: a message posted to a null window goes to the
  // thread's queue and reaches no window procedure.
  requestView_->commandTarget = window;
  activeView_->commandTarget = window;
  requestView_->Create(tabControl_);
  activeView_->Create(tabControl_);
  // Both views cover the same area of the tab control, so at most one should be visible. The
  // larger top distance leaves room for the row of tabs.
  for (HWND view : {requestView_->hwnd, activeView_->hwnd}) {
    layout_.AddRule(RuleFor(view)
                        .Top(ContainerAnchor(tabControl_, kViewTopUnits))
                        .Bottom(ContainerAnchor(tabControl_, kEdgeUnits))
                        .Left(ContainerAnchor(tabControl_, kEdgeUnits))
                        .Right(ContainerAnchor(tabControl_, kEdgeUnits))
                        .Stretch(true, true));
    ::ShowWindow(view, SW_HIDE);  // until a tab is selected
  }
  layout_.SetDpi(dpi);
  SetTabSize(dpi);
  ShowSelectedSession();
  requestView_->Relayout();
  activeView_->Relayout();
  bar_->Create(nullptr);
}

// Each tab's lParam points to its own heap copy of the session id, since an LPARAM has only 32
// bits in a 32-bit build. The id is read from the tab, not from sessions_, so this still answers
// for a session whose entry is already erased.
uint64_t DisplayWindow::SelectedSessionId() const {
  const int selected = TabCtrl_GetCurSel(tabControl_);
  if (selected < 0) return kNoSelectedSession;
  TCITEMW item{};
  item.mask = TCIF_PARAM;
  if (!TabCtrl_GetItem(tabControl_, selected, &item) || item.lParam == 0) return kNoSelectedSession;
  return *reinterpret_cast<const uint64_t*>(item.lParam);
}

int DisplayWindow::FindSessionTab(uint64_t sessionId) const {
  const int count = TabCtrl_GetItemCount(tabControl_);
  for (int i = 0; i < count; ++i) {
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    if (TabCtrl_GetItem(tabControl_, i, &item) && item.lParam != 0 && *reinterpret_cast<const uint64_t*>(item.lParam) == sessionId) {
      return i;
    }
  }
  return -1;
}

// Frees the id copy that AddOrUpdateSession allocated, then removes the tab. Tabs must go through
// here, because the control knows nothing of that memory and would leak it.
void DisplayWindow::DeleteTab(int index) {
  TCITEMW item{};
  item.mask = TCIF_PARAM;
  if (TabCtrl_GetItem(tabControl_, index, &item)) delete reinterpret_cast<uint64_t*>(item.lParam);
  TabCtrl_DeleteItem(tabControl_, index);
}

void DisplayWindow::OnSessionRecord(const DisplayStatus& status) {
  std::unique_ptr<QrModules> code;
  // An empty link leaves the code null, which also removes a code that an earlier record gave the
  // session.
  if (!status.webLink.empty()) code = EncodeQrText(status.webLink);
  AddOrUpdateSession(status, std::move(code));
}

void DisplayWindow::AddOrUpdateSession(const DisplayStatus& status, std::unique_ptr<QrModules> qrCode) {
  const bool active = status.action == StatusAction::kActive;
  // Creates the entry on the first record for this id. Later records overwrite the fields below
  // but leave the partner picture and any half-received one alone.
  SessionEntry& entry = sessions_[status.sessionId];
  // Must be read before viewKind is overwritten; the end of the method needs to know what the
  // session was.
  const bool wasRequest = entry.viewKind == kViewRequest || entry.viewKind == kViewRequestAnswered;
  entry.monitorIndex = status.monitorIndex;
  entry.name = status.name;
  entry.state = status.state;
  entry.requestedHere = status.requestedHere;
  entry.qrCode = std::move(qrCode);
  entry.viewKind = active ? kViewActive : kViewRequest;

  // The bar's button names no session, so it is offered only while there is exactly one, active
  // and requested here. A second session hides it.
  bar_->ShowReverseButton(active && status.requestedHere && sessions_.size() == 1);

  if (FindSessionTab(status.sessionId) < 0) {
    std::wstring title = FromU16(SessionTabTitle(ToU16(Utf8ToWideString(status.name))));
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    // The control copies the text during the insert message, so `title` only has to live until
    // then.
    item.pszText = title.data();
    item.lParam = reinterpret_cast<LPARAM>(new uint64_t(status.sessionId));
    const int count = TabCtrl_GetItemCount(tabControl_);
    const int index = static_cast<int>(::SendMessageW(tabControl_, TCM_INSERTITEMW, count, reinterpret_cast<LPARAM>(&item)));
    if (index < 0) {
      // Without a tab nobody else would free the id copy. The entry stays, and the session's next
      // record tries again to add a tab.
      delete reinterpret_cast<uint64_t*>(item.lParam);
    } else {
      // A new session comes to the front even if the user had another tab open. Setting the
      // selection from code sends no TCN_SELCHANGE, so the view is refreshed explicitly below.
      TabCtrl_SetCurSel(tabControl_, index);
    }
  }
  // The view of the selected tab may be the one that just changed; show it again, whichever it is.
  ShowSelectedSession();
  PostRebuildFrames();

  // The bar is pushed aside only when a former request was updated and no unanswered one is left.
  // With two requests waiting, accepting the first changes nothing; the record that makes the
  // second active triggers it.
  if (wasRequest) {
    bool requestWaiting = false;
    for (const auto& [id, e] : sessions_) requestWaiting = requestWaiting || e.viewKind == kViewRequest;
    if (!requestWaiting && bar_->hwnd != nullptr) ::PostMessageW(bar_->hwnd, WM_COMMAND, display_control::kPushAside, 0);
  }
}

void DisplayWindow::RemoveSession(uint64_t sessionId) {
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  // The views may still point at the entry's picture and code: let them go first.
  if (SelectedSessionId() == sessionId) {
    activeView_->ShowCode(nullptr);
    requestView_->SetPicture(nullptr);
    activeView_->SetPicture(nullptr);
  }
  sessions_.erase(it);
  const int index = FindSessionTab(sessionId);
  if (index >= 0) {
    // Taken before the deletion, since removing a tab can shift or clear the selection. Indices
    // change, so the tab is found again by its id.
    const uint64_t selectedBefore = SelectedSessionId();
    DeleteTab(index);
    // Another tab the user had chosen stays chosen; the removed one gives way to the tab that
    // took its place, else to the new last one.
    int selected = selectedBefore != sessionId ? FindSessionTab(selectedBefore) : -1;
    if (selected < 0) selected = TabAfterRemoval(index, TabCtrl_GetItemCount(tabControl_));
    if (selected >= 0) {
      TabCtrl_SetCurSel(tabControl_, selected);
      ShowSelectedSession();
    } else {
      ::ShowWindow(requestView_->hwnd, SW_HIDE);
      ::ShowWindow(activeView_->hwnd, SW_HIDE);
    }
  }
  bool onlyActiveRequestedHere = false;
  // Removing one of two sessions can leave a single one that qualifies for the bar's button, so
  // the condition is worked out afresh.
  if (sessions_.size() == 1) {
    const SessionEntry& e = sessions_.begin()->second;
    onlyActiveRequestedHere = e.viewKind == kViewActive && e.requestedHere;
  }
  bar_->ShowReverseButton(onlyActiveRequestedHere);
  PostRebuildFrames();
}

// Copies the selected entry into the view that fits its kind and hides the other. It changes no
// entry, so it can be called after any update, even if the selected tab was not the one concerned.
void DisplayWindow::ShowSelectedSession() {
  if (TabCtrl_GetCurSel(tabControl_) < 0) return;
  const auto it = sessions_.find(SelectedSessionId());
  if (it == sessions_.end()) return;  // a default entry, view kind new: nothing changes
  const SessionEntry& entry = it->second;
  switch (entry.viewKind) {
    case kViewRequest:
    case kViewRequestAnswered:
      // An answered request keeps its page until the next record arrives, but with its buttons
      // disabled.
      requestView_->EnableButtons(entry.viewKind == kViewRequest);
      requestView_->SetPicture(entry.partnerPicture.Get());
      requestView_->SetName(entry.name);
      ::ShowWindow(requestView_->hwnd, SW_SHOW);
      ::ShowWindow(activeView_->hwnd, SW_HIDE);
      break;
    case kViewActive:
      activeView_->ShowCode(entry.qrCode.get());
      activeView_->SetPicture(entry.partnerPicture.Get());
      activeView_->SetName(entry.name);
      if (entry.requestedHere) {
        // Screens are listed anew each time the view is shown, so the choice matches what is
        // connected now.
        screens_->EnumerateScreens(0);
        activeView_->FillMonitors(screens_->GetScreens(), entry.monitorIndex);
      }
      activeView_->ShowDirectionControls(entry.requestedHere);
      ::ShowWindow(activeView_->hwnd, SW_SHOW);
      ::ShowWindow(requestView_->hwnd, SW_HIDE);
      break;
    default: break;
  }
}

// Collects the chunks of one picture in the entry and shows it once complete. Chunks for a session
// that is not known are ignored.
void DisplayWindow::OnPictureChunk(uint64_t sessionId, uint32_t totalSize, std::span<const uint8_t> chunk) {
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  SessionEntry& entry = it->second;
  switch (entry.picture.Add(totalSize, chunk)) {
    case PictureAssembly::Result::kRefused:
      TLOG(kLogWarning, "A partner picture of %u bytes is refused", totalSize);
      return;
    case PictureAssembly::Result::kDropped:
      TLOG(kLogWarning, "A picture chunk of %u bytes past the announced %u bytes is dropped", static_cast<unsigned>(chunk.size()), totalSize);
      return;
    case PictureAssembly::Result::kIncomplete: return;
    case PictureAssembly::Result::kComplete: break;
  }
  const std::vector<uint8_t> bytes = entry.picture.Take();
  UniqueBitmap picture = LoadPartnerPicture(bytes.data(), bytes.size());
  // A picture that cannot be decoded is stored as null all the same, and SetPicture then falls
  // back to the default picture.
  if (!picture) TLOG(kLogWarning, "The partner picture of %u bytes cannot be shown", static_cast<unsigned>(bytes.size()));
  // The assignment below frees the entry's old bitmap, so the views showing it must switch to the
  // default first.
  if (SelectedSessionId() == sessionId) {
    requestView_->SetPicture(nullptr);
    activeView_->SetPicture(nullptr);
  }
  entry.partnerPicture = std::move(picture);
  ShowSelectedSession();
}

// Several changes in a row lead to one rebuild. The flag is set only if posting succeeded;
// otherwise a failed post would block every later request.
void DisplayWindow::PostRebuildFrames() {
  if (rebuildPosted_) return;
  rebuildPosted_ = ::PostMessageW(hwnd, kRebuildFramesMessage, 0, 0) != FALSE;
}

// Frames already told to close are in closingFrames_ and do not count.
std::vector<ScreenInfo> DisplayWindow::FrameScreens() const {
  std::vector<ScreenInfo> out;
  for (const auto& [index, frame] : frames_) out.push_back(frame->Screen());
  return out;
}

// Compares the monitors the sessions use with the frames that exist, closes what is no longer
// wanted, then adds what is missing. The set means two sessions on the same monitor share one
// frame.
void DisplayWindow::RebuildFrames(bool displayChanged) {
  std::set<uint8_t> wanted;
  for (const auto& [id, entry] : sessions_) {
    // The keys are 8 bits wide. Without the range check, -1 (no monitor) would turn into 255 and
    // 256 into 0.
    if (entry.monitorIndex >= 0 && entry.monitorIndex <= 0xFF) wanted.insert(static_cast<uint8_t>(entry.monitorIndex));
  }
  bool anyNew = false;
  for (uint8_t index : wanted) anyNew = anyNew || frames_.count(index) == 0;
  // Listing the screens again is needed only for a new frame or after a display change; otherwise
  // the last list serves.
  if (anyNew || displayChanged) screens_->EnumerateScreens(0);
  const std::vector<ScreenInfo> screens = screens_->GetScreens();

  for (auto it = frames_.begin(); it != frames_.end();) {
    if (wanted.count(it->first) == 0) {
      if (it->second->hwnd != nullptr) ::PostMessageW(it->second->hwnd, WM_CLOSE, 0, 0);
      // The window closes later, when it handles the posted WM_CLOSE, and needs its object until
      // then. The object waits here until kDeleteFrameMessage reports it.
      closingFrames_.push_back(std::move(it->second));
      it = frames_.erase(it);
      continue;
    }
    if (displayChanged && it->first < screens.size()) it->second->MoveTo(screens[it->first]);
    ++it;
  }
  for (uint8_t index : wanted) {
    // An index beyond the current screens gets no frame. Since nothing is stored for it, the next
    // rebuild tries again, as it does after a failed Create.
    if (frames_.count(index) != 0 || index >= screens.size()) continue;
    auto frame = std::make_unique<CaptureIndicatorWindow>(screens[index]);
    if (frame->Create(hwnd)) frames_[index] = std::move(frame);
  }
}

void DisplayWindow::OnCommand(int id, int notification) {
  const uint64_t sessionId = SelectedSessionId();
  switch (id) {
    case display_control::kDecline:
    case display_control::kAccept:
    case display_control::kAcceptAsAdministrator: {
      auto it = sessions_.find(sessionId);
      // Drops a second click that was already queued when the first one disabled the buttons.
      if (it == sessions_.end() || it->second.viewKind != kViewRequest) return;
      // Marked and redrawn before the listener is called: sending the answer can wait up to 2000
      // ms for the channel, and the buttons should be disabled by then.
      it->second.viewKind = kViewRequestAnswered;
      ShowSelectedSession();
      if (id == display_control::kDecline) {
        listener_.DeclineSession(sessionId);
      } else {
        listener_.AcceptSession(sessionId, id == display_control::kAcceptAsAdministrator);
      }
      return;
    }
    case display_control::kEndSession: listener_.EndSession(sessionId); return;
    case display_control::kReverseDirection: listener_.ReverseDirection(sessionId); return;
    case display_control::kMonitorChoice:
      // The combo box also reports focus changes and opening or closing its list; only a new
      // choice matters here.
      if (notification == CBN_SELCHANGE) {
        const int32_t monitor = activeView_->ChosenMonitor();
        if (monitor >= 0) listener_.SelectMonitor(sessionId, static_cast<uint32_t>(monitor));
      }
      return;
    default: return;
  }
}

LRESULT DisplayWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: OnCreate(window); return 0;
    case WM_SIZE:
      layout_.SetDpi(GetWindowDpi(window));
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND: {
      RECT r{};
      ::GetClientRect(window, &r);
      // The corners outside the rounded card get the colour key, which the layered window shows as
      // transparent. Right and bottom are exclusive in a RECT, so a client area 450 pixels wide
      // ends at pixel 449.
      PaintRoundedCard(window, reinterpret_cast<HDC>(wParam), kDisplayColourKey, false, r.left, r.top, r.right - 1, r.bottom - 1);
      return 1;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Only a change made by the user arrives here; code that selects a tab calls
      // ShowSelectedSession itself.
      if (header != nullptr && header->hwndFrom == tabControl_ && header->code == TCN_SELCHANGE) ShowSelectedSession();
      return 0;
    }
    // lParam 1 marks a display change: the rebuild then lists the screens again and moves the
    // existing frames.
    case WM_DISPLAYCHANGE: ::PostMessageW(window, kRebuildFramesMessage, 0, 1); return 0;
    case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
      return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
    case WM_DPICHANGED: {
      const UINT dpi = LOWORD(wParam);
      ::InvalidateRect(window, nullptr, TRUE);
      // lParam holds the rectangle Windows suggests for the new dpi; taking it keeps the window at
      // a matching size and place.
      if (const RECT* r = reinterpret_cast<const RECT*>(lParam)) {
        ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      SetTabSize(dpi);
      layout_.SetDpi(dpi);
      // The views learn the new dpi from here: children get no WM_DPICHANGED of their own.
      requestView_->layout->SetDpi(dpi);
      activeView_->layout->SetDpi(dpi);
      ::InvalidateRect(requestView_->hwnd, nullptr, TRUE);
      ::InvalidateRect(activeView_->hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_CLOSE:
      // A sender that closes the window for the program passes wParam 1; a close by the user has
      // another value. It is noted before DestroyWindow, which runs WM_DESTROY before it returns.
      closedByUser_ = wParam != 1;
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ending_ = true;
      DeleteAllTabs();  // the tabs' id copies go before the tab control does
      ::PostQuitMessage(0);
      return 0;
    case WM_ENDSESSION:
      // wParam is 0 when the end of the Windows session was called off; the window then carries
      // on. Otherwise the process may be ended soon after this returns, so the flags are set at
      // once.
      if (wParam != 0) {
        closedByUser_ = false;
        ending_ = true;
        ::PostQuitMessage(0);
      }
      return 0;
    case kDeleteFrameMessage: {
      // The pointer is only compared, never followed, so a frame no longer in the list does no
      // harm. Erasing the element destroys the frame object.
      auto* frame = reinterpret_cast<CaptureIndicatorWindow*>(wParam);
      for (auto it = closingFrames_.begin(); it != closingFrames_.end(); ++it) {
        if (it->get() == frame) {
          closingFrames_.erase(it);
          break;
        }
      }
      return 0;
    }
    case kRebuildFramesMessage:
      // A display change does not touch the flag, because an ordinary rebuild may still be queued.
      // It is cleared before rebuilding, so a change made from then on can post again.
      if (lParam != 1) rebuildPosted_ = false;
      RebuildFrames(lParam == 1);
      return 0;
    case kRecordsReadyMessage:
      // The reader thread posts this to wake the UI thread; without a handler set the message is
      // ignored.
      if (onRecordsReady) onRecordsReady();
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix
