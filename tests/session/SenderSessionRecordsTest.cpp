// The records the host side builds from what its partner sent.
#include "session/HostSideRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace torvix {
namespace {

// A link field holds at most 1023 bytes of text before its terminator. Two-byte characters show
// the boundary rule: 511 of them take 1022 bytes, and the 512th would need bytes 1023 and 1024, so
// it is left out whole.
TEST(SenderSessionRecords, DeviceLinkTextsAreCutOnACharacterBoundaryAndStayTerminated) {
  struct Case {
    const char* name;
    std::string text;
    size_t kept;
  };
  const Case cases[] = {
      {"short", "https://a", 9},
      {"exactly 1023 bytes", std::string(1023, 'a'), 1023},
      {"5000 bytes", std::string(5000, 'a'), 1023},
      {"5000 bytes of two-byte characters", [] { std::string s; for (int i = 0; i < 2500; ++i) s += "\xC3\xA4"; return s; }(), 1022},
  };
  const std::array<uint8_t, 16> token = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text goes into both links, so each field is checked for its own cut and terminator.
    const DeviceSessionRequestRecord r = BuildDeviceSessionRequestRecord(c.text, c.text, token);
    EXPECT_EQ(r.kind, kRecordDeviceSessionRequest);
    EXPECT_EQ(r.request, 0);
    EXPECT_EQ(r.cancel, 0);
    EXPECT_EQ(std::memcmp(r.token, token.data(), 16), 0);
    for (const char* field : {r.firstLink, r.secondLink}) {
      EXPECT_EQ(std::strlen(field), c.kept);
      EXPECT_EQ(std::string(field), c.text.substr(0, c.kept));
    }
  }
  // A cancel record is told apart by its cancel flag alone, and its link fields must read as empty
  // strings.
  const DeviceSessionRequestRecord cancel = BuildDeviceSessionCancelRecord();
  EXPECT_EQ(cancel.cancel, 1);
  EXPECT_EQ(cancel.request, 0);
  EXPECT_EQ(cancel.firstLink[0], 0);
}

// The limit is 100000 bytes. One byte more and the picture is dropped entirely, never shortened,
// while the command, session id and name still go through.
TEST(SenderSessionRecords, AReversalKeepsGoingWithoutAPictureTooLargeForTheRecord) {
  std::vector<uint8_t> slot(kProcessMailboxSize);
  struct Case {
    size_t picture;
    uint32_t recorded;
  };
  for (const Case& c : {Case{0, 0}, Case{100000, 100000}, Case{100001, 0}, Case{150000, 0}}) {
    SCOPED_TRACE(c.picture);
    const std::vector<uint8_t> picture(c.picture, 0x42);
    const SessionControlRecord header = BuildReversalRecord(77, true, "Bo");
    const size_t written = WriteSessionControlRecord(slot, header, FitRecordPicture(picture));
    // The returned length covers the header plus the picture actually kept, so 100001 bytes in
    // gives the bare header size.
    ASSERT_EQ(written, sizeof(SessionControlRecord) + c.recorded);
    SessionControlRecord read;
    std::span<const uint8_t> behind;
    // Parsing sees only the written part of the slot; the rest of the mailbox must not show up as
    // picture bytes in `behind`.
    ASSERT_TRUE(ParseSessionControlRecord(std::span<const uint8_t>(slot.data(), written), read, behind));
    EXPECT_EQ(read.command, kCommandReverseGivenIdentity);
    EXPECT_EQ(read.sessionId, 77u);
    EXPECT_EQ(FieldText(read.displayName), "Bo");
    EXPECT_EQ(behind.size(), c.recorded);
  }
  // The flag alone selects the command: with false it is the own-identity one, even though a name
  // is passed.
  EXPECT_EQ(BuildReversalRecord(1, false, "Anna").command, kCommandReverseOwnIdentity);
  // A name longer than its field is cut before the character that would not fit whole.
  std::string name = "a";
  // The leading "a" shifts the two-byte characters to odd offsets, so 1 + 511 * 2 = 1023 bytes fit
  // exactly.
  for (int i = 0; i < 1000; ++i) name += "\xC3\xA4";
  const SessionControlRecord longName = BuildReversalRecord(1, true, name);
  EXPECT_EQ(FieldText(longName.displayName), name.substr(0, 1023));
}

TEST(SenderSessionRecords, ScreenChoice) {
  // All eight bytes of the id differ, so a field cut to 32 bits or written in the wrong order
  // would show.
  const MonitorChoiceRecord r = BuildMonitorChoiceRecord(0x1122334455667788ull, 2);
  EXPECT_EQ(r.kind, kRecordMonitorChoice);
  EXPECT_EQ(r.sessionId, 0x1122334455667788ull);
  EXPECT_EQ(r.monitorIndex, 2u);
}

}  // namespace
}  // namespace torvix
