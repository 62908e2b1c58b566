// Reading the machine fingerprint's values: CPUID, the system volume's serial number and
// WMI over COM. Any thread; each call initialises COM for its own thread and undoes that
// before it returns. Every WMI enumeration step waits at most kWmiStepWaitMs, so a stuck
// WMI service delays a registration but cannot stop it.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "net/ControllerSeams.h"  // MachineIds
#include "net/Fingerprint.h"

namespace torvix {

inline constexpr long kWmiStepWaitMs = 5000;

// An owned VARIANT (VT_EMPTY when WMI gave nothing).
class WmiValue {
 public:
  WmiValue() { ::VariantInit(&value_); }
  ~WmiValue() { ::VariantClear(&value_); }
  WmiValue(const WmiValue&) = delete;
  WmiValue& operator=(const WmiValue&) = delete;
  WmiValue(WmiValue&& other) noexcept : WmiValue() { std::swap(value_, other.value_); }
  VARIANT& Get() { return value_; }
  const VARIANT& Get() const { return value_; }

 private:
  VARIANT value_;
};

// The property of the last object "SELECT * FROM <className>" returns.
WmiValue QueryWmiProperty(const wchar_t* className, const wchar_t* propertyName);

ProcessorVolumeValues ReadProcessorVolumeValues();
FirmwareValues ReadFirmwareValues();
// The whole fingerprint block (32 bytes plus the texts).
std::vector<uint8_t> CollectHardwareId();
// Both identifiers, as the registration sends them ("hardware_id", "legacy_hardware_id").
MachineIds ComputeMachineIds();

}  // namespace torvix
