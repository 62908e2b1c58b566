/*
 * Lays out machine values as one byte sequence. The longer block starts with the complete shorter
 * one, so a change to BuildProcessorVolumeBlock alters both results. Order and widths must stay
 * fixed, or the same machine would yield different bytes.
 */
#include "net/Fingerprint.h"

namespace torvix {

namespace {

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  // Lowest byte first, whatever the host's byte order: 0x12345678 is appended as 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void AppendUtf16(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

}  // namespace

std::vector<uint8_t> BuildProcessorVolumeBlock(const ProcessorVolumeValues& values) {
  std::vector<uint8_t> block;
  block.reserve(kProcessorVolumeBlockSize);
  // The masks drop what changes without the machine changing (APIC id, reserved bits, ...).
  AppendU32(block, values.eax & 0x0FFF3FFFu);
  // The two zero words count towards the size: six words of 4 bytes make the 24 bytes reserved.
  AppendU32(block, 0);
  AppendU32(block, values.ecx & 0x000065B9u);
  AppendU32(block, values.edx & 0xBFEFFBFFu);
  AppendU32(block, values.volumeSerial);
  AppendU32(block, 0);
  return block;
}

std::vector<uint8_t> BuildFingerprintBlock(const ProcessorVolumeValues& processor, const FirmwareValues& firmware) {
  std::vector<uint8_t> block = BuildProcessorVolumeBlock(processor);
  AppendUtf16(block, firmware.biosSerialNumber);
  AppendUtf16(block, firmware.biosVersion);
  AppendUtf16(block, firmware.biosManufacturer);
  AppendU32(block, firmware.processorFamily);
  AppendUtf16(block, firmware.boardProduct);
  AppendUtf16(block, firmware.boardManufacturer);
  AppendU32(block, firmware.operatingSystemSku);
  return block;
}

}  // namespace torvix
