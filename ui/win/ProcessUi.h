// Process-wide user-interface state set up once at the start of every process.
#pragma once

#include <windows.h>
#include <wincodec.h>

namespace torvix {

// Replaces the class window procedures of the system BUTTON and EDIT classes for this
// process (restored at exit) and registers the program's own button classes, so that
// every control is drawn in the program's look. Idempotent.
void InstallControlClasses();

// COM (apartment-threaded, no OLE1 DDE) and the process-wide WIC imaging factory.
bool InitComAndWic();
IWICImagingFactory* WicFactory();

}  // namespace torvix
