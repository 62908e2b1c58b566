/*
 * Holds the process-wide state the windows rely on: instance, icon, the dpi entry points and the
 * two saved class procedures. Replacing a class procedure works through SwapClassProc, which
 * returns the old one; the subclass procedures fetch it through SavedButtonClassProc and
 * SavedEditClassProc, and exit handlers swap it back. The set-up functions can be called again
 * without repeating work that succeeded.
 */
#include "ui/win/Toolkit.h"

#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdlib>

#include "core/Log.h"
#include "ui/win/StandardControls.h"
#include "ui/win/Window.h"

namespace torvix {
namespace {

HINSTANCE g_instance = nullptr;
HICON g_icon = nullptr;
WNDPROC g_savedButtonProc = nullptr;
WNDPROC g_savedEditProc = nullptr;

// A missing module or export yields a null pointer, so callers must test the entry before calling
// it.
template <typename Fn>
void LookUp(HMODULE module, const char* name, Fn& target) {
  target = module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// Replaces the class procedure of a system class through a temporary window of that class and
// returns the procedure it had.
WNDPROC SwapClassProc(const wchar_t* className, WNDPROC replacement) {
  HWND temporary = ::CreateWindowExW(0, className, L"", 0, 0, 0, 200, 20, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (temporary == nullptr) {
    TLOG(kLogError, "CreateWindowExW of a temporary system control failed: %lu", ::GetLastError());
    return nullptr;
  }
  // Changing the class affects windows created later; the temporary one keeps the procedure it was
  // created with and is destroyed through it.
  const auto previous = reinterpret_cast<WNDPROC>(::GetClassLongPtrW(temporary, GCLP_WNDPROC));
  ::SetClassLongPtrW(temporary, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(replacement));
  ::DestroyWindow(temporary);
  return previous;
}

// The saved pointer stays set afterwards, because controls created earlier still run the
// replacement and call on through it.
void RestoreButtonClassProc() {
  if (g_savedButtonProc != nullptr) SwapClassProc(L"BUTTON", g_savedButtonProc);
}
void RestoreEditClassProc() {
  if (g_savedEditProc != nullptr) SwapClassProc(L"EDIT", g_savedEditProc);
}

}  // namespace

const DpiFunctions& SystemDpiFunctions() {
  // A function-local static, so the lookup runs once, on the first call.
  static const DpiFunctions functions = [] {
    DpiFunctions f;
    HMODULE user32 = ::GetModuleHandleW(L"USER32");
    LookUp(user32, "GetDpiForWindow", f.getDpiForWindow);
    LookUp(user32, "GetDpiForSystem", f.getDpiForSystem);
    LookUp(user32, "SystemParametersInfoForDpi", f.systemParametersInfoForDpi);
    LookUp(user32, "AdjustWindowRectExForDpi", f.adjustWindowRectExForDpi);
    return f;
  }();
  return functions;
}

void InitDpiSupport() {
  (void)SystemDpiFunctions();
  ::InitCommonControls();
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_USEREX_CLASSES | ICC_LINK_CLASS;
  if (!::InitCommonControlsEx(&controls)) {
    ::MessageBoxW(nullptr, L"Error loading controls", L"Error", MB_OK | MB_ICONERROR);
  }
  static ULONG_PTR gdiplusToken = 0;
  // Zero means not started. A failed start puts it back to zero, so a later call tries again,
  // while a successful one is not repeated.
  if (gdiplusToken == 0) {
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, background thread, external codecs
    if (Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr) != Gdiplus::Ok) {
      TLOG(kLogError, "GdiplusStartup failed");
      gdiplusToken = 0;
    }
  }
}

bool RegisterWindowClass(HINSTANCE instance) {
  g_instance = instance;
  g_icon = ::LoadIconW(instance, MAKEINTRESOURCEW(kProgramIconId));
  // The instance and icon above are stored even when the class already exists; registering it a
  // second time would fail.
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(instance, kWindowClassName, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &IWindow::StaticWindowProc;
  wc.hInstance = instance;
  wc.hIcon = g_icon;
  wc.hIconSm = g_icon;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // A system colour in place of a brush must be given as its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClassName;
  if (::RegisterClassExW(&wc) != 0) return true;
  // A failed registration still counts as success if the class is there after all.
  return ::GetClassInfoExW(instance, kWindowClassName, &existing) != FALSE;
}

HINSTANCE ToolkitInstance() { return g_instance != nullptr ? g_instance : ::GetModuleHandleW(nullptr); }
HICON ProgramIcon() { return g_icon; }

void ReplaceControlClassProcs() {
  static bool done = false;
  if (done) return;
  // Set before the swaps, so a failed swap is not tried again. A second swap after a successful
  // one would save the replacement as the original, and the procedure would call itself without
  // end.
  done = true;
  g_savedButtonProc = SwapClassProc(L"BUTTON", &SubclassedButtonProc);
  if (g_savedButtonProc != nullptr) std::atexit(&RestoreButtonClassProc);
  g_savedEditProc = SwapClassProc(L"EDIT", &SubclassedEditProc);
  if (g_savedEditProc != nullptr) std::atexit(&RestoreEditClassProc);
}

// The fallback gives CallWindowProcW a valid procedure even when the swap failed.
WNDPROC SavedButtonClassProc() { return g_savedButtonProc != nullptr ? g_savedButtonProc : &::DefWindowProcW; }
WNDPROC SavedEditClassProc() { return g_savedEditProc != nullptr ? g_savedEditProc : &::DefWindowProcW; }

}  // namespace torvix
