#include "apps/win/TrayApplication.h"

#include <commctrl.h>
#include <objbase.h>
#include <rpc.h>
#include <windowsx.h>

#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

// The id used when the system cannot make one.
constexpr GUID kFallbackTrayGuid = {0x5d1c3a57, 0x8b0e, 0x4c61, {0x9e, 0x2b, 0x7a, 0x4f, 0x3c, 0x2d, 0x1e, 0x90}};

class SystemShell final : public ITrayIconShell {
 public:
  bool Notify(DWORD message, NOTIFYICONDATAW& data) override { return ::Shell_NotifyIconW(message, &data) != FALSE; }
};

// The id as Windows writes it, without braces.
std::string FormatTrayGuid(GUID guid) {
  RPC_WSTR text = nullptr;
  if (::UuidToStringW(&guid, &text) != RPC_S_OK || text == nullptr) return {};
  std::string utf8 = WideToUtf8String(reinterpret_cast<const wchar_t*>(text));
  ::RpcStringFreeW(&text);
  return utf8;
}

bool ParseTrayGuid(const std::string& text, GUID& guid) {
  if (text.empty()) return false;
  std::wstring braced = L"{" + Utf8ToWideString(text) + L"}";
  return SUCCEEDED(::CLSIDFromString(braced.c_str(), &guid));
}

}  // namespace

ITrayIconShell& SystemTrayIconShell() {
  static SystemShell shell;
  return shell;
}

TrayApplication::TrayApplication(ITrayIconShell& shell) : shell_(shell), application_(kTrayShellRole) {}

TrayApplication::~TrayApplication() {
  HWND window = window_;
  if (window != nullptr && ::IsWindow(window)) ::DestroyWindow(window);
}

int TrayApplication::Run(HINSTANCE instance) {
  application_.Prepare(instance);
  sessionMutex_.Reset(::CreateMutexW(nullptr, FALSE, kTrayMutexName));
  if (!sessionMutex_ || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    TLOG(kLogInfo, "A tray already runs in this session; this one ends");
    sessionMutex_.Reset();
    return 0;
  }
  if (application_.Connect() != kConnectDone) {
    sessionMutex_.Reset();
    return 0;
  }
  if (!CreateTrayWindow(instance)) {
    TLOG(kLogError, "The tray window could not be created: %lu", ::GetLastError());
    application_.Finish();
    sessionMutex_.Reset();
    return 0;
  }
  // The window exists before the reply thread: the thread's WM_CLOSE always finds it.
  application_.StartReplyThread(window_, [](std::span<const uint8_t>) { return RecordVerdict::kContinue; });
  {
    std::lock_guard lock(config_.mutex);
    config_.Load();
    LoadTrayGuid();
  }
  ShowIcon(true);
  application_.RunMessageLoop(nullptr);
  application_.Finish();
  sessionMutex_.Reset();
  return 0;
}

bool TrayApplication::CreateTrayWindow(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!::GetClassInfoExW(instance, kTrayWindowClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &TrayApplication::TrayWindowProc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kProgramIconId));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEW(kTrayMenuId);
    wc.lpszClassName = kTrayWindowClass;
    if (::RegisterClassExW(&wc) == 0) return false;
  }
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // Never shown: it only receives the icon's notifications and the menu's commands.
  HWND window = ::CreateWindowExW(0, kTrayWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 250, 200, nullptr,
                                  nullptr, instance, this);
  if (window == nullptr) return false;
  window_ = window;
  // An elevated tray still hears of a new taskbar from the (unelevated) shell.
  if (taskbarCreated_ != 0) ::ChangeWindowMessageFilterEx(window, taskbarCreated_, MSGFLT_ALLOW, nullptr);
  return true;
}

// Under the configuration's lock.
void TrayApplication::LoadTrayGuid() {
  if (ParseTrayGuid(config_.trayUuid, guid_)) return;
  if (!config_.trayUuid.empty()) TLOG(kLogWarning, "The stored tray icon id is not valid and is replaced");
  if (FAILED(::CoCreateGuid(&guid_))) guid_ = kFallbackTrayGuid;
  config_.trayUuid = FormatTrayGuid(guid_);
  if (!config_.Save()) TLOG(kLogWarning, "The tray icon id could not be saved");
}

void TrayApplication::ReplaceTrayGuid() {
  std::lock_guard lock(config_.mutex);
  config_.Load();
  config_.trayUuid.clear();
  LoadTrayGuid();
}

// Every call names the icon by its GUID and by the window with id 0.
NOTIFYICONDATAW TrayApplication::IconData(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.load();
  data.uID = 0;
  data.uFlags = flags | NIF_GUID;
  data.guidItem = guid_;
  return data;
}

bool TrayApplication::AddTrayIcon() {
  NOTIFYICONDATAW data = IconData(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  data.uCallbackMessage = kTrayIconMessage;
  HICON icon = nullptr;
  if (FAILED(::LoadIconMetric(ToolkitInstance(), MAKEINTRESOURCEW(kProgramIconId), LIM_SMALL, &icon))) {
    // Without the common controls of version 6: the small size of the same icon.
    icon = static_cast<HICON>(::LoadImageW(ToolkitInstance(), MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                           ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  }
  data.hIcon = icon;
  wcsncpy_s(data.szTip, kTrayTip, _TRUNCATE);
  const bool added = shell_.Notify(NIM_ADD, data);
  if (added) {
    NOTIFYICONDATAW version = IconData(0);
    version.uVersion = kTrayIconVersion;
    if (!shell_.Notify(NIM_SETVERSION, version)) TLOG(kLogWarning, "The tray icon's version could not be set");
  }
  if (icon != nullptr) ::DestroyIcon(icon);  // the shell keeps a copy
  return added;
}

bool TrayApplication::DeleteIcon() {
  NOTIFYICONDATAW data = IconData(0);
  return shell_.Notify(NIM_DELETE, data);
}

void TrayApplication::RemoveIcon() {
  if (!iconAdded_) return;
  iconAdded_ = false;
  if (DeleteIcon()) {
    TLOG(kLogInfo, "The tray icon was removed");
  } else {
    TLOG(kLogWarning, "The tray icon could not be removed");
  }
}

// At start an icon of this GUID can only be a leftover of a tray that ended without removing
// it (one tray per session): it is removed, so that the new icon is the working one.
void TrayApplication::ShowIcon(bool atStart) {
  if (DeleteIcon() && atStart) TLOG(kLogInfo, "A leftover tray icon of this id was removed");
  iconAdded_ = AddTrayIcon();
  if (!iconAdded_) {
    // Windows ties an icon's GUID to the program's path: after a move, the old id fails.
    ReplaceTrayGuid();
    iconAdded_ = AddTrayIcon();
  }
  if (!iconAdded_) TLOG(kLogWarning, "The tray icon could not be added");
}

LRESULT CALLBACK TrayApplication::TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<TrayApplication*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return tray->WindowProc(window, message, wParam, lParam);
}

LRESULT TrayApplication::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    TLOG(kLogInfo, "The taskbar was created anew; the tray icon is added again");
    ShowIcon(false);
    return 0;
  }
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      // While the window still exists: some shells know the icon only by it.
      RemoveIcon();
      ::PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      if (OnTrayCommand(LOWORD(wParam))) return 0;
      break;
    case kTrayIconMessage:
      // Version 4: the event in the low word of lParam, the anchor point in wParam, its
      // coordinates signed (a monitor left of or above the primary one has negative ones).
      switch (LOWORD(lParam)) {
        case WM_CONTEXTMENU:
          ShowTrayMenu(window, GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam));
          return 0;
        case WM_LBUTTONDOWN:
          ++clicks_;
          return 0;
        case WM_LBUTTONDBLCLK:
          if (clicks_ > 0) {
            clicks_ = 0;
            OnTrayCommand(tray_command::kOpen);
          }
          return 0;
        default:
          return 0;
      }
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void TrayApplication::ShowTrayMenu(HWND window, int x, int y) {
  HMENU menu = ::LoadMenuW(ToolkitInstance(), MAKEINTRESOURCEW(kTrayMenuId));
  if (menu == nullptr) {
    TLOG(kLogError, "LoadMenuW of the tray menu failed: %lu", ::GetLastError());
    return;
  }
  HMENU popup = ::GetSubMenu(menu, 0);
  if (popup != nullptr) {
    // The menu closes when the user clicks elsewhere only while its owner is in front.
    ::SetForegroundWindow(window);
    const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    ::TrackPopupMenu(popup, TPM_RIGHTBUTTON | align, x, y, 0, window, nullptr);
    ::PostMessageW(window, WM_NULL, 0, 0);
  }
  ::DestroyMenu(menu);
}

bool TrayApplication::OnTrayCommand(int commandId) {
  switch (commandId) {
    case tray_command::kOpen:
      LaunchSelf(false, "--app");
      return true;
    case tray_command::kLocalSettings:
      LaunchSelf(false, "--local_settings");
      return true;
    case tray_command::kGlobalSettings:
      OpenGlobalSettings();
      return true;
    case tray_command::kExit:
      // Stopping the service takes administrator rights.
      LaunchSelf(machineWideChannel, "--exit");
      return true;
    default:
      return false;
  }
}

// The background process learns first that the settings should open on the proxy page, and
// has taken that record before the settings process starts and asks it.
void TrayApplication::OpenGlobalSettings() {
  OpenSettingsRecord record;
  record.showAlias = 0;
  record.showProxy = 1;
  ServiceChannel& upstream = application_.Connection().Upstream();
  int result = upstream.Write(&record, sizeof record);
  if (result == kChannelDone) result = upstream.WaitWritable(kChannelWriteTimeoutMs);
  if (result != kChannelDone) TLOG(kLogWarning, "The open-settings record was not taken (%d)", result);
  LaunchSelf(machineWideChannel, "--settings");
}

int RunTrayRole(HINSTANCE instance) {
  TrayApplication tray;
  return tray.Run(instance);
}

}  // namespace torvix
