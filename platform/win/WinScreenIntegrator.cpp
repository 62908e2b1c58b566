/*
 * Walks the DXGI adapters and their outputs, then asks for the current display mode of each
 * output's monitor. An output that fails one of these queries is left out, so a listed screen has
 * a position and size that were really read.
 */
#include "platform/win/WinScreenIntegrator.h"

#include <dxgi.h>

#include "core/Log.h"
#include "core/win/WinHandle.h"

namespace torvix {

void WinScreenIntegrator::EnumerateScreens(int /*unused*/) {
  // Cleared first, so a failed factory leaves an empty list and not the previous one.
  screens_.clear();
  ComPtr<IDXGIFactory1> factory;
  const HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.PutVoid());
  if (FAILED(hr)) {
    TLOG(kLogError, "CreateDXGIFactory1 failed: 0x%08lX", static_cast<unsigned long>(hr));
    return;
  }
  ComPtr<IDXGIAdapter1> adapter;
  for (UINT a = 0; factory->EnumAdapters1(a, adapter.Put()) != DXGI_ERROR_NOT_FOUND; ++a) {
    if (!adapter) continue;
    ComPtr<IDXGIOutput> output;
    // Outputs are numbered within their adapter; the duplication backend opens them by it.
    for (UINT o = 0; o <= 0xFF && adapter->EnumOutputs(o, output.Put()) != DXGI_ERROR_NOT_FOUND; ++o) {
      DXGI_OUTPUT_DESC desc{};
      if (!output || FAILED(output->GetDesc(&desc))) continue;
      MONITORINFOEXW monitor{};
      monitor.cbSize = sizeof(monitor);
      if (!GetMonitorInfoW(desc.Monitor, &monitor)) continue;
      DEVMODEW mode{};
      mode.dmSize = sizeof(mode);
      if (!EnumDisplaySettingsW(monitor.szDevice, ENUM_CURRENT_SETTINGS, &mode)) continue;
      ScreenInfo screen;
      // The output's number on its adapter, not its list position: if output 0 is skipped, output
      // 1 comes first with index 1.
      screen.index = static_cast<uint8_t>(o);
      screen.x = mode.dmPosition.x;
      screen.y = mode.dmPosition.y;
      screen.width = static_cast<int32_t>(mode.dmPelsWidth);
      screen.height = static_cast<int32_t>(mode.dmPelsHeight);
      screens_.push_back(screen);
    }
  }
}

}  // namespace torvix
