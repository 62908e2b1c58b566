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

// Makes the process aware of each monitor's dpi (the newest form the system offers, loaded at
// run time), so that window and screen sizes are real pixels. Call before any window is made
// or any screen is listed.
void SetPerMonitorDpiAwareness();

}  // namespace torvix
