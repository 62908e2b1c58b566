/*
 * Reads values that describe the machine and hashes them into two identifiers. ComputeMachineIds
 * drives the path: CPUID, volume and WMI values go into one block, the CPUID and volume values
 * alone into a second, and each block is hashed. Every WMI value comes from its own
 * QueryWmiProperty call, which enters COM, connects and queries afresh. A value that cannot be
 * read keeps its default, so a failing WMI does not stop the computation.
 */
#include "net/win/HardwareId.h"

#include <cpuid.h>
#include <wbemidl.h>

#include <string>

#include "core/win/WinHandle.h"
#include "net/Sha256Hex.h"

namespace torvix {

namespace {

// One BSTR for the length of a call.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : value_(::SysAllocString(text)) {}
  ~Bstr() { ::SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR Get() const { return value_; }

 private:
  BSTR value_;
};

// COM for this thread: S_FALSE (already initialised the same way) still needs its matching
// uninitialise; a thread already in another apartment uses that one and undoes nothing.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    usable_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    owned_ = SUCCEEDED(hr);
  }
  ~ComScope() {
    if (owned_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool Usable() const { return usable_; }

 private:
  bool usable_ = false;
  bool owned_ = false;
};

std::u16string TextOf(const WmiValue& value) {
  const VARIANT& v = value.Get();
  if (v.vt != VT_BSTR || v.bstrVal == nullptr) return {};
  // wchar_t has 16 bits on Windows, so the units can be read as char16_t; the length is the one
  // stored with the BSTR, not a search for a zero.
  const auto* units = reinterpret_cast<const char16_t*>(v.bstrVal);
  return std::u16string(units, ::SysStringLen(v.bstrVal));
}

uint32_t NumberOf(const WmiValue& value) {
  const VARIANT& v = value.Get();
  // WMI hands out unsigned 32-bit properties as VT_I4, so large values arrive negative; the cast
  // restores them, -1 becoming 0xFFFFFFFF.
  if (v.vt == VT_I4) return static_cast<uint32_t>(v.lVal);
  if (v.vt == VT_UI4) return v.ulVal;
  return 0;
}

}  // namespace

WmiValue QueryWmiProperty(const wchar_t* className, const wchar_t* propertyName) {
  WmiValue result;
  // Declared before the COM pointers below, so that they are released before its destructor leaves
  // COM.
  ComScope com;
  if (!com.Usable()) return result;
  const HRESULT security = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // These settings hold for the whole process and can be set only once; RPC_E_TOO_LATE means they
  // are already in place, so the query goes on.
  if (FAILED(security) && security != RPC_E_TOO_LATE) return result;

  ComPtr<IWbemLocator> locator;
  if (FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.PutVoid()))) {
    return result;
  }
  ComPtr<IWbemServices> services;
  const Bstr nameSpace(L"ROOT\\CIMV2");
  if (FAILED(locator->ConnectServer(nameSpace.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    services.Put()))) {
    return result;
  }
  if (FAILED(::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    return result;
  }
  const std::wstring queryText = std::wstring(L"SELECT * FROM ") + className;
  const Bstr language(L"WQL");
  const Bstr query(queryText.c_str());
  ComPtr<IEnumWbemClassObject> enumerator;
  // With these flags the call returns without waiting for results; the waiting happens in Next
  // below, where it is bounded.
  if (FAILED(services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                 nullptr, enumerator.Put()))) {
    return result;
  }
  for (;;) {
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    // A bounded step: time-out and failure both end the enumeration with what we have.
    const HRESULT hr = enumerator->Next(kWmiStepWaitMs, 1, object.Put(), &returned);
    // A time-out and the end of the list are success codes without an object, so FAILED alone
    // would not end the loop.
    if (FAILED(hr) || returned == 0 || !object) break;
    WmiValue value;
    // Each object that has the property replaces the result of the one before; an object without
    // it leaves the result alone.
    if (SUCCEEDED(object->Get(propertyName, 0, &value.Get(), nullptr, nullptr))) {
      ::VariantClear(&result.Get());
      ::VariantCopy(&result.Get(), &value.Get());
    }
  }
  return result;
}

ProcessorVolumeValues ReadProcessorVolumeValues() {
  ProcessorVolumeValues values;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // ebx is left out: in leaf 1 it carries the APIC id of the core the thread happens to run on,
  // which can differ between calls.
  if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) {
    values.eax = eax;
    values.ecx = ecx;
    values.edx = edx;
  }
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // 0 means failure, and a value above MAX_PATH is the size a larger buffer would need, with
  // nothing usable in folder.
  if (length >= 3 && length <= MAX_PATH) {
    wchar_t root[4] = {folder[0], folder[1], folder[2], L'\0'};  // "C:\"
    DWORD serial = 0;
    if (::GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) values.volumeSerial = serial;
  }
  return values;
}

FirmwareValues ReadFirmwareValues() {
  FirmwareValues values;
  values.biosSerialNumber = TextOf(QueryWmiProperty(L"Win32_BIOS", L"SerialNumber"));
  values.biosVersion = TextOf(QueryWmiProperty(L"Win32_BIOS", L"Version"));
  values.biosManufacturer = TextOf(QueryWmiProperty(L"Win32_BIOS", L"Manufacturer"));
  values.processorFamily = NumberOf(QueryWmiProperty(L"Win32_Processor", L"Family"));
  values.boardProduct = TextOf(QueryWmiProperty(L"Win32_BaseBoard", L"Product"));
  values.boardManufacturer = TextOf(QueryWmiProperty(L"Win32_BaseBoard", L"Manufacturer"));
  values.operatingSystemSku = NumberOf(QueryWmiProperty(L"Win32_OperatingSystem", L"OperatingSystemSKU"));
  return values;
}

std::vector<uint8_t> CollectHardwareId() {
  const FirmwareValues firmware = ReadFirmwareValues();
  return BuildFingerprintBlock(ReadProcessorVolumeValues(), firmware);
}

MachineIds ComputeMachineIds() {
  MachineIds ids;
  const std::vector<uint8_t> block = CollectHardwareId();
  char hex[kSha256HexSize];
  if (Sha256Hex(block.data(), block.size(), hex)) ids.hardwareId = hex;
  const std::vector<uint8_t> legacy = BuildProcessorVolumeBlock(ReadProcessorVolumeValues());
  // The buffer can be reused because the first identifier has been taken from it; a failed hash
  // leaves its identifier unset.
  if (Sha256Hex(legacy.data(), legacy.size(), hex)) ids.legacyHardwareId = hex;
  return ids;
}

}  // namespace torvix
