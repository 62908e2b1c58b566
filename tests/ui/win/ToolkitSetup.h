// The toolkit's process set-up for test executables, as a product process does it at start:
// the drawn BUTTON/EDIT classes and own button classes, COM with the WIC factory, dpi
// support with GDI+, and the "TorvixWindow" class. Once per process, on the test thread.
#pragma once

#include <windows.h>

#include "ui/win/ProcessUi.h"
#include "ui/win/Toolkit.h"

namespace torvix::test {

inline bool PrepareToolkit() {
  static const bool ready = [] {
    InstallControlClasses();
    const bool wic = InitComAndWic();
    InitDpiSupport();
    return wic && RegisterWindowClass(::GetModuleHandleW(nullptr));
  }();
  return ready;
}

}  // namespace torvix::test
