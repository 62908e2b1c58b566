// The machine fingerprint sent at registration: "hardware_id" over processor, volume,
// firmware, board and operating-system data, "legacy_hardware_id" over the processor and
// volume part alone. The assembly here is portable; reading the values is Windows code
// (net/win/HardwareId.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvix {

inline constexpr size_t kProcessorVolumeBlockSize = 24;

// CPUID leaf 1 registers and the serial number of the system volume.
struct ProcessorVolumeValues {
  uint32_t eax = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
  uint32_t volumeSerial = 0;
};

// What WMI said; a text WMI did not give as a string stays empty, a number it did not give
// as a 32-bit integer stays 0.
struct FirmwareValues {
  std::u16string biosSerialNumber;
  std::u16string biosVersion;
  std::u16string biosManufacturer;
  uint32_t processorFamily = 0;
  std::u16string boardProduct;
  std::u16string boardManufacturer;
  uint32_t operatingSystemSku = 0;
};

// The 24 bytes: masked EAX, 0, masked ECX, masked EDX, volume serial, 0 (little-endian).
std::vector<uint8_t> BuildProcessorVolumeBlock(const ProcessorVolumeValues& values);
// That block, then the texts as UTF-16LE without terminator and the two numbers in the
// fingerprint's order: 32 bytes plus twice the code units of the five texts.
std::vector<uint8_t> BuildFingerprintBlock(const ProcessorVolumeValues& processor, const FirmwareValues& firmware);

}  // namespace torvix
