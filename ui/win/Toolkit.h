// Process set-up of the window toolkit: the one window class of every own window, the
// optional dpi functions of the system, common controls and GDI+, and the replacement of the
// class procedures of the system BUTTON and EDIT classes.
//
// Call order: at program start `InstallControlClasses` (ui/win/ProcessUi.h) replaces the
// class procedures and registers the own button classes; every interactive process then calls
// `InitDpiSupport` and `RegisterWindowClass` once before its first window. All of it runs on
// the UI thread before any window exists; afterwards the state is only read.
//
// Painting needs GDI+, which `InitDpiSupport` starts for the life of the process.
#pragma once

#include <windows.h>

namespace torvix {

inline constexpr wchar_t kWindowClassName[] = L"TorvixWindow";
inline constexpr int kProgramIconId = 101;

// Looks up the optional dpi functions, loads the common controls (list view, extended combo
// box, SysLink; a message box "Error loading controls" when that fails, then carries on) and
// starts GDI+.
void InitDpiSupport();

// Stores the instance, loads icon 101 and registers "TorvixWindow" (IWindow::StaticWindowProc)
// unless it exists; true when the class exists afterwards. A second call succeeds as well.
bool RegisterWindowClass(HINSTANCE instance);
HINSTANCE ToolkitInstance();  // the instance given to RegisterWindowClass (the exe's otherwise)
HICON ProgramIcon();          // icon 101 of that instance; may be empty

// The system's optional dpi functions; each is empty where the system lacks it. Looked up on
// first use (InitDpiSupport does that at start).
struct DpiFunctions {
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
  UINT(WINAPI* getDpiForSystem)() = nullptr;
  BOOL(WINAPI* systemParametersInfoForDpi)(UINT, UINT, PVOID, UINT, UINT) = nullptr;
  BOOL(WINAPI* adjustWindowRectExForDpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
};
const DpiFunctions& SystemDpiFunctions();

// Once per process (a second call does nothing): BUTTON and EDIT get SubclassedButtonProc and
// SubclassedEditProc as class procedures, so every button and edit created afterwards, those
// of system dialogs included, is drawn by the program. The saved procedures are put back at
// process exit.
void ReplaceControlClassProcs();
// The class procedures BUTTON and EDIT had before (DefWindowProcW before the replacement).
WNDPROC SavedButtonClassProc();
WNDPROC SavedEditClassProc();

}  // namespace torvix
