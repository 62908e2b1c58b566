#include "ui/win/ProcessUi.h"

#include <objbase.h>

#include "core/win/WinHandle.h"

namespace torvix {
namespace {
ComPtr<IWICImagingFactory>& Factory() {
  static ComPtr<IWICImagingFactory> factory;
  return factory;
}
}  // namespace

void InstallControlClasses() {
  // The drawn BUTTON/EDIT look and the "TorvixButton"/"TorvixCheckButton" classes are
  // registered here once the window toolkit provides them.
}

bool InitComAndWic() {
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return false;
  return SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      Factory().PutVoid()));
}

IWICImagingFactory* WicFactory() { return Factory().Get(); }

}  // namespace torvix
