/*
 * Checks the byte layout of the fingerprint blocks: a processor and volume part with some
 * processor bits masked away, then firmware values appended in a set order.
 */
#include "net/Fingerprint.h"

#include <gtest/gtest.h>

namespace torvix {
namespace {

TEST(Fingerprint, BlockWithoutFirmwareValuesIs32Bytes) {
  // 24 bytes of processor and volume data plus two 4-byte firmware integers; empty strings add
  // nothing.
  EXPECT_EQ(BuildFingerprintBlock({}, {}).size(), 32u);
  EXPECT_EQ(BuildProcessorVolumeBlock({}).size(), kProcessorVolumeBlockSize);
}

TEST(Fingerprint, MaskedBitsDoNotChangeTheBlock) {
  ProcessorVolumeValues a{0x000306C3, 0x7FFAFBBF, 0xBFEBFBFF, 0x1234ABCD};
  ProcessorVolumeValues b = a;
  // ORing in a mask's complement changes only bits outside the mask, so the block must stay equal.
  b.eax |= ~0x0FFF3FFFu;
  b.ecx |= ~0x000065B9u;
  b.edx |= ~0xBFEFFBFFu;
  EXPECT_EQ(BuildProcessorVolumeBlock(a), BuildProcessorVolumeBlock(b));
  b.volumeSerial ^= 1;
  EXPECT_NE(BuildProcessorVolumeBlock(a), BuildProcessorVolumeBlock(b));
}

TEST(Fingerprint, LayoutIsLittleEndianInTableOrder) {
  const ProcessorVolumeValues cpu{0x01020304, 0x00006000, 0x00000001, 0xA1B2C3D4};
  FirmwareValues fw;
  fw.biosSerialNumber = u"S";
  fw.biosVersion = u"V\u00e4";
  fw.biosManufacturer = u"";
  fw.processorFamily = 0x0B;
  fw.boardProduct = u"P";
  fw.boardManufacturer = u"M";
  fw.operatingSystemSku = 0x30;
  // Strings go in as UTF-16 units with neither length nor terminator, so biosVersion takes the
  // four bytes 56 00 E4 00.
  const std::vector<uint8_t> block = BuildFingerprintBlock(cpu, fw);
  const std::vector<uint8_t> expected = {
      0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x00, 0x60, 0, 0, 0x01, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0,
      'S',  0,    'V',  0,    0xE4, 0, 0x0B, 0, 0, 0, 'P', 0, 'M', 0, 0x30, 0, 0, 0};
  EXPECT_EQ(block, expected);
}

}  // namespace
}  // namespace torvix
