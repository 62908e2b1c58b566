/*
 * Holds what the process sets up once at start: the control classes, COM with one shared WIC
 * factory, and dpi awareness. InitComAndWic fills the factory that WicFactory hands out, so it has
 * to succeed first. Dpi awareness is requested from the newest system call down to the oldest,
 * stopping at the first that accepts.
 */
#include "ui/win/ProcessUi.h"

#include <objbase.h>

#include "core/win/WinHandle.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {
ComPtr<IWICImagingFactory>& Factory() {
  static ComPtr<IWICImagingFactory> factory;
  return factory;
}
}  // namespace

void InstallControlClasses() {
  ReplaceControlClassProcs();
  RegisterButtonClass();
  RegisterCheckButtonClass();
}

bool InitComAndWic() {
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return false;
  return SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      Factory().PutVoid()));
}

// Null until InitComAndWic has succeeded. The pointer is borrowed: the static keeps the reference,
// so callers must not release it.
IWICImagingFactory* WicFactory() { return Factory().Get(); }

void SetPerMonitorDpiAwareness() {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // Looked up by name, since a direct import would keep the program from loading where user32
  // lacks this export.
  if (auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then the first per-monitor form.
    if (set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))) || set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3)))) {
      return;
    }
  }
  if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    auto set = reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness")));
    const bool done = set != nullptr && SUCCEEDED(set(2));  // PROCESS_PER_MONITOR_DPI_AWARE
    if (done) return;  // shcore stays loaded: the setting is the process's from here on
    ::FreeLibrary(shcore);
  }
  ::SetProcessDPIAware();
}

}  // namespace torvix
