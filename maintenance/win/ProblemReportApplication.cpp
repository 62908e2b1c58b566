#include "maintenance/win/ProblemReportApplication.h"

#include <commctrl.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/ThreadGuard.h"
#include "core/win/AppFolders.h"
#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/TlsContexts.h"
#include "ui/win/ProcessUi.h"

namespace torvix {
namespace {

constexpr wchar_t kWindowClass[] = L"TorvixWindow";
constexpr int kLogoResource = 105;
constexpr int kIconResource = 101;

constexpr wchar_t kExplanation[] =
    L"Bitte helfen Sie uns das Problem zu beheben in dem Sie uns den folgenden anonymisierten Fehlerbericht zusenden";

// Units of 1/96 inch to pixels at `dpi`, truncated toward zero.
int Px(int units, UINT dpi) { return static_cast<int>(static_cast<float>(units) / 96.0f * static_cast<float>(dpi)); }

struct ReportControlPlaces {
  RECT picture, heading, explanation, dontSend, send, textArea, progress;
};

// The window's layout in one place: sizes and distances in units, anchored to the client
// area's edges or to a sibling. The picture keeps its size and is centred between its
// left and right anchors; the texts, the log view and the progress bar stretch between
// theirs.
ReportControlPlaces PlaceReportControls(int width, int height, UINT dpi) {
  ReportControlPlaces p{};
  const int margin = Px(16, dpi);
  const auto stretch = [&](RECT& r, int top, int h) { r = RECT{margin, top, std::max(margin, width - margin), top + h}; };

  const int pictureWidth = Px(177, dpi);
  const int pictureLeft = margin + std::max(0, (width - 2 * margin - pictureWidth) / 2);
  p.picture = RECT{pictureLeft, margin, pictureLeft + pictureWidth, margin + Px(80, dpi)};
  stretch(p.heading, p.picture.bottom + Px(16, dpi), Px(30, dpi));
  stretch(p.explanation, p.heading.bottom + Px(16, dpi), Px(30, dpi));

  const int bottom = height - Px(8, dpi);
  const int buttonHeight = Px(28, dpi);
  p.dontSend = RECT{width - Px(8, dpi) - Px(90, dpi), bottom - buttonHeight, width - Px(8, dpi), bottom};
  p.send = RECT{p.dontSend.left - Px(8, dpi) - Px(120, dpi), bottom - buttonHeight, p.dontSend.left - Px(8, dpi), bottom};
  p.textArea = RECT{margin, p.explanation.bottom + Px(16, dpi), std::max(margin, width - margin),
                    std::max<LONG>(p.explanation.bottom + Px(16, dpi), p.dontSend.top - Px(16, dpi))};
  p.progress = RECT{margin, bottom - buttonHeight, std::max<LONG>(margin, p.send.left - Px(16, dpi)), bottom};
  return p;
}

// Without copying the old picture along: what a control shows changes with its size.
void Place(HWND control, const RECT& r) {
  ::SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

UINT SystemDpi() {
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static const auto getDpiForSystem = reinterpret_cast<GetDpiForSystemFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
  if (getDpiForSystem != nullptr) return getDpiForSystem();
  WindowDc screen(nullptr);
  return static_cast<UINT>(::GetDeviceCaps(screen.Get(), LOGPIXELSX));
}

UINT WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : SystemDpi();
}

// The one class of the program's own windows (its icon, arrow cursor, white background).
// The controls' font: the system's icon-title font at `dpi`, as the window toolkit gives its
// controls; 9 points of "Segoe UI" where the system cannot say.
HFONT CreateControlFont(UINT dpi) {
  using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  static const auto forDpi = reinterpret_cast<SystemParametersInfoForDpiFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
  LOGFONTW font{};
  if (forDpi != nullptr && forDpi(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0, dpi)) return ::CreateFontIndirectW(&font);
  if (::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0)) {
    font.lfHeight = ::MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
    return ::CreateFontIndirectW(&font);
  }
  return ::CreateFontW(-::MulDiv(9, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       L"Segoe UI");
}

bool RegisterReportWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = WhiteBackgroundBrush();
  wc.lpszClassName = kWindowClass;
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The logo (a PNG in RCDATA) decoded and scaled to fit `width` x `height` with its aspect
// kept, as a premultiplied 32-bit top-down bitmap; empty when it cannot be had.
HBITMAP LoadLogoBitmap(HINSTANCE instance, int width, int height) {
  IWICImagingFactory* factory = WicFactory();
  HRSRC resource = ::FindResourceW(instance, MAKEINTRESOURCEW(kLogoResource), MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = resource != nullptr ? ::LoadResource(instance, resource) : nullptr;
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  const DWORD size = resource != nullptr ? ::SizeofResource(instance, resource) : 0;
  if (factory == nullptr || bytes == nullptr || size == 0 || width <= 0 || height <= 0) return nullptr;

  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  UINT pictureWidth = 0, pictureHeight = 0;
  if (FAILED(factory->CreateStream(stream.Put())) ||
      FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), size)) ||
      FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Put())) ||
      FAILED(decoder->GetFrame(0, frame.Put())) || FAILED(frame->GetSize(&pictureWidth, &pictureHeight)) ||
      pictureWidth == 0 || pictureHeight == 0) {
    return nullptr;
  }
  const double scale = std::min(static_cast<double>(width) / pictureWidth, static_cast<double>(height) / pictureHeight);
  const UINT w = std::max<UINT>(1, static_cast<UINT>(pictureWidth * scale));
  const UINT h = std::max<UINT>(1, static_cast<UINT>(pictureHeight * scale));
  ComPtr<IWICBitmapScaler> scaler;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateBitmapScaler(scaler.Put())) ||
      FAILED(scaler->Initialize(frame.Get(), w, h, WICBitmapInterpolationModeFant)) ||
      FAILED(factory->CreateFormatConverter(converter.Put())) ||
      FAILED(converter->Initialize(scaler.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(w);
  info.bmiHeader.biHeight = -static_cast<LONG>(h);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  WindowDc screen(nullptr);
  UniqueGdiObject bitmap(::CreateDIBSection(screen.Get(), &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
  if (!bitmap || pixels == nullptr || FAILED(converter->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(pixels)))) {
    return nullptr;
  }
  return static_cast<HBITMAP>(bitmap.Release());
}

// Draws `bitmap` centred in the item's rectangle on white.
void DrawLogo(const DRAWITEMSTRUCT& item, HBITMAP bitmap) {
  ::FillRect(item.hDC, &item.rcItem, WhiteBackgroundBrush());
  BITMAP info{};
  if (bitmap == nullptr || ::GetObjectW(bitmap, sizeof info, &info) == 0) return;
  UniqueMemoryDc memory(::CreateCompatibleDC(item.hDC));
  const HGDIOBJ old = ::SelectObject(memory.Get(), bitmap);
  const int x = item.rcItem.left + (item.rcItem.right - item.rcItem.left - info.bmWidth) / 2;
  const int y = item.rcItem.top + (item.rcItem.bottom - item.rcItem.top - info.bmHeight) / 2;
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::AlphaBlend(item.hDC, x, y, info.bmWidth, info.bmHeight, memory.Get(), 0, 0, info.bmWidth, info.bmHeight, blend);
  ::SelectObject(memory.Get(), old);
}

std::wstring LogTextForView(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 32);
  for (char c : bytes) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return Utf8ToWideString(text);
}

bool ReadLogFile(const std::string& path, std::string& bytes) {
  UniqueHandle file(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (!file) return false;
  char piece[65536];
  DWORD got = 0;
  while (::ReadFile(file.Get(), piece, sizeof piece, &got, nullptr) && got > 0) bytes.append(piece, got);
  return true;
}

}  // namespace

ProblemReportApplication::ProblemReportApplication(bool crashMode, ReportSeams seams)
    : crashMode_(crashMode), seams_(std::move(seams)) {}

// The window is gone by now; a running job is waited for (its waits are bounded).
ProblemReportApplication::~ProblemReportApplication() {
  if (job_.valid()) job_.wait();
}

int ProblemReportApplication::Run(HINSTANCE instance) {
  instance_ = instance;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  if (!RegisterReportWindowClass(instance, &StaticWindowProc)) return 0;
  InitTlsContexts();
  InitWinsock();
  if (!Create(nullptr)) return 0;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (hwnd != nullptr && ::IsDialogMessageW(hwnd, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

void ProblemReportApplication::Activate() {
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::SetForegroundWindow(hwnd);
  ::BringWindowToTop(hwnd);
}

void ProblemReportApplication::Show(bool show) { ::ShowWindow(hwnd, show ? SW_SHOWNORMAL : SW_HIDE); }

bool ProblemReportApplication::Create(HWND parent) {
  const UINT systemDpi = SystemDpi();
  const int width = static_cast<int>(6.6666665f * static_cast<float>(systemDpi));
  const int height = static_cast<int>(5.0f * static_cast<float>(systemDpi));
  const HWND created = ::CreateWindowExW(0, kWindowClass, L"Torvix v3.1", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 300,
                                         300, width, height, parent, nullptr, instance_, this);
  if (created == nullptr) return false;
  ApplyLayout(dpi_);
  ::ShowWindow(hwnd, SW_SHOW);
  ::UpdateWindow(hwnd);
  return true;
}

LRESULT CALLBACK ProblemReportApplication::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<ProblemReportApplication*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<ProblemReportApplication*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->hwnd = nullptr;
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  return self->WindowProc(window, message, wParam, lParam);
}

void ProblemReportApplication::CreateControls() {
  const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  };
  picture_ = child(L"Static", L"", SS_OWNERDRAW, 0);
  wchar_t heading[64];
  if (crashMode_) {
    std::swprintf(heading, 64, L"Leider ist etwas schief gelaufen");
  } else {
    std::swprintf(heading, 64, L"Torvix %ls - Problem melden", L"3.1");
  }
  heading_ = child(L"Static", heading, SS_CENTER, 0);
  explanation_ = child(L"Static", kExplanation, SS_CENTER, 0);
  dontSendButton_ = child(L"BUTTON", L"Nicht senden", BS_PUSHBUTTON | WS_TABSTOP, kCommandDontSend);
  sendButton_ = child(L"BUTTON", L"Fehlerbericht senden", BS_PUSHBUTTON | WS_TABSTOP, kCommandSendReport);
  textArea_ = child(L"Edit", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, 0);
  progressBar_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_MARQUEE, 0, 0, 0, 0, hwnd, nullptr,
                                   instance_, nullptr);
  ::SendMessageW(progressBar_, PBM_SETMARQUEE, TRUE, 0);
  LoadLogText();
}

void ProblemReportApplication::LoadLogText() {
  std::string path;
  if (seams_.sources) {
    path = seams_.sources->userLog;
  } else if (!GetAppDataFilePath(path, false, "debug\\torvix.log")) {
    path.clear();
  }
  if (path.empty()) {
    ::CloseWindow(hwnd);
    return;
  }
  std::string bytes;
  ReadLogFile(path, bytes);  // a missing log shows an empty view
  logText_ = LogTextForView(bytes);
  ::SendMessageW(textArea_, EM_SETLIMITTEXT, 0, 0);
  ::SetWindowTextW(textArea_, logText_.c_str());
  // The end of the log, where the latest lines are, comes into view.
  const LRESULT lines = ::SendMessageW(textArea_, EM_GETLINECOUNT, 0, 0);
  ::SendMessageW(textArea_, EM_LINESCROLL, 0, lines);
}

void ProblemReportApplication::ApplyLayout(UINT dpi) {
  if (hwnd == nullptr || picture_ == nullptr) return;
  RECT client{};
  ::GetClientRect(hwnd, &client);
  const ReportControlPlaces places = PlaceReportControls(client.right - client.left, client.bottom - client.top, dpi);

  headingFont_.Reset(::CreateFontW(-::MulDiv(14, static_cast<int>(dpi), 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                   DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, L"Segoe"));
  textFont_.Reset(CreateControlFont(dpi));
  ::SendMessageW(heading_, WM_SETFONT, reinterpret_cast<WPARAM>(headingFont_.Get()), FALSE);
  for (HWND control : {explanation_, dontSendButton_, sendButton_, textArea_}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(textFont_.Get()), FALSE);
  }

  bitmap_.Reset(LoadLogoBitmap(instance_, places.picture.right - places.picture.left,
                               places.picture.bottom - places.picture.top));
  Place(picture_, places.picture);
  Place(heading_, places.heading);
  Place(explanation_, places.explanation);
  Place(dontSendButton_, places.dontSend);
  Place(sendButton_, places.send);
  Place(textArea_, places.textArea);
  Place(progressBar_, places.progress);
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

std::string ProblemReportApplication::DumpFolder() const {
  if (seams_.sources) return seams_.sources->dumpFolder;
  return ProgramReportSources().dumpFolder;
}

void ProblemReportApplication::StartReport() {
  ::EnableWindow(sendButton_, FALSE);
  ::EnableWindow(dontSendButton_, FALSE);
  ::ShowWindow(progressBar_, SW_SHOW);
  ReportSeams seams = seams_;
  job_ = std::async(std::launch::async, [seams = std::move(seams)] {
    RunGuarded("ProblemReport", [&] { SendProblemReport(seams); });
  });
}

LRESULT ProblemReportApplication::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      dpi_ = WindowDpi(window);
      CreateControls();
      return 0;
    case WM_SIZE:
      ApplyLayout(dpi_);
      return 0;
    case WM_DPICHANGED: {
      dpi_ = LOWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyLayout(dpi_);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kCommandSendReport) {
        // The buttons are disabled while a job runs; a posted command must not replace it
        // (the old job's future would block this thread until it ended).
        if (job_.valid()) return 0;
        ::SetTimer(window, kJobPollTimer, kJobPollMs, nullptr);
        StartReport();
        return 0;
      }
      if (LOWORD(wParam) == kCommandDontSend) {
        DeleteRegularFiles(DumpFolder());
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wParam != kJobPollTimer) break;
      if (job_.valid() && job_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        ::KillTimer(window, kJobPollTimer);
        ::SendMessageW(window, WM_CLOSE, 0, 0);
      } else {
        ::SetTimer(window, kJobPollTimer, kJobPollMs, nullptr);
      }
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->hwndItem != picture_) break;
      DrawLogo(*item, static_cast<HBITMAP>(bitmap_.Get()));
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, RGB(0, 0, 0));
      ::SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
      return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
    }
    case WM_CLOSE:
      bitmap_.Reset();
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
