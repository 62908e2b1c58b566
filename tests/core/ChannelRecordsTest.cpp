/*
 * Tests fix the byte layout of the channel records and the checks made when they are read back.
 * GoldenCases fills each record, and GoldenBytes compares chosen runs of its bytes with values
 * built by Le32, Le64 and Text. The tests after it hand slots to CopyRecord and the Parse
 * functions, with right lengths as well as lengths that exceed a limit or the slot. A writer
 * returns the number of bytes it used, or 0 when the payload does not fit, and a parsed payload is
 * a view into the slot.
 */
#include "core/ChannelRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace torvix {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the object as it lies in memory, any gaps between fields included, so Record must be
// trivially copyable.
template <typename Record>
Bytes BytesOf(const Record& r) {
  Bytes out(sizeof r);
  std::memcpy(out.data(), &r, sizeof r);
  return out;
}

// Shifts put the low byte first whatever the host's order: 0x1234 becomes 34 12 00 00. BytesOf
// keeps the host's order, so the two agree on a little-endian machine.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Le64(uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}
// Comparing the terminator too proves that the text ends there and was not followed by more
// characters.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }  // with its terminator

// One run of bytes at an offset from the record's start. Bytes that no run covers are not
// compared.
struct Golden {
  size_t offset;
  Bytes bytes;
};

struct GoldenCase {
  const char* name;
  // Size of the whole result, with the payload for records that carry one.
  size_t size;
  // Runs inside the test loop, under the trace that names the case.
  std::function<Bytes()> build;
  std::vector<Golden> expected;
};

// Each record filled with distinct values; the expected bytes are written out by hand from
// the layout, so a moved field or a changed width shows up here.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"hello", 40,
       [] {
         // The record kind is not set here or in the other builders, so the bytes at offset 0
         // check what the record or its writer puts there. The four zero bytes at 12 bring the
         // 8-byte version to offset 16.
         HelloRecord h;
         h.processId = 0x1234;
         h.processType = kProcessTray;
         h.version = kChannelVersion;
         h.sessionId = 2;
         h.rejectFlag = 1;
         return BytesOf(h);
       },
       {{0, Le32(0)},
        {4, Le32(0x1234)},
        {8, Le32(7)},
        {12, Le32(0)},
        {16, Le64(0x4008CCCCCCCCCCCDull)},  // 3.1 as an IEEE double
        {24, Le32(2)},
        {28, Le32(0)},
        {32, {1, 0, 0, 0, 0, 0, 0, 0}}}},
      {"backend state", 2060,
       [] {
         BackendStateRecord r;
         r.controllerState = 3;
         // A negative number shows the two's complement form: -2 is FE FF FF FF in the record.
         r.reason = -2;
         // Both texts have 1024 bytes of room: 12 + 1024 = 1036 for the alias, and 1036 + 1024 =
         // 2060, the record's size.
         SetFieldText(r.ownAddress, "123 456 789");
         SetFieldText(r.alias, "@alias");
         return BytesOf(r);
       },
       {{0, {2, 0, 0, 0}}, {4, Le32(3)}, {8, Le32(0xFFFFFFFE)}, {12, Text("123 456 789")}, {1036, Text("@alias")}}},
      {"session status", 10280,
       [] {
         SessionStart s;
         s.state = 4;
         s.endReason = 5;
         s.outgoing = true;
         s.password = true;
         s.initiator = true;
         s.show = true;
         s.released = true;
         // Lands at offset 24. The next case leaves SessionStart at its defaults and expects
         // 0xFFFFFFFF there.
         s.monitorIndex = 1;
         // Eight different bytes, so a swapped order or a cut to 32 bits would show.
         s.sessionId = 0x0102030405060708ull;
         s.displayName = "Anna";
         // The link has 8192 bytes of room, from 2080 up to the flags at 10272.
         s.webLink = "https://x/y";
         return BytesOf(BuildSessionStatusRecord(s));
       },
       {{0, {4, 0, 0, 0, 0, 0, 0, 0}},
        {8, Le64(0x0102030405060708ull)},
        {16, Le32(4)},
        {20, Le32(5)},
        {24, Le32(1)},
        {28, Text("Anna")},
        {1052, Bytes(1024, 0)},
        {2076, {1, 1, 1, 1}},
        {2080, Text("https://x/y")},
        {10272, {1, 1, 0, 0, 0, 0, 0, 0}}}},
      {"session status without web link", 10280,
       [] { return BytesOf(BuildSessionStatusRecord(SessionStart{})); },
       {{24, Le32(0xFFFFFFFF)}, {2076, {0, 0, 0, 0}}, {2080, {0}}}},
      {"settings in configured proxy mode", 3476,
       [] {
         BackendSettings s;
         s.proxyMode = 2;
         s.proxyHost = "proxy";
         // The port field is shorter than its neighbours: 1164 - 1036 = 128 bytes against 1024 for
         // host, user and password.
         s.proxyPort = "3128";
         s.proxyUser = "u";
         s.proxyPassword = "p";
         s.hasUnattendedPassword = true;
         s.hasAlias = true;
         return BytesOf(BuildBackendSettingsRecord(s));
       },
       {{0, {6, 1, 1, 1, 1}},
        {8, Le32(2)},
        {12, Text("proxy")},
        {1036, Text("3128")},
        {1164, Text("u")},
        {2188, Text("p")},
        {3212, {1, 0}},
        {3473, {1, 0, 0}}}},
      {"settings in system proxy mode leave the proxy texts out", 3476,
       [] {
         BackendSettings s;
         // Mode 1 must drop the host and password set below. One zero byte at 12 and at 2188 is
         // enough to make each text empty.
         s.proxyMode = 1;
         s.proxyHost = "proxy";
         s.proxyPassword = "secret";
         return BytesOf(BuildBackendSettingsRecord(s));
       },
       {{8, Le32(1)}, {12, {0}}, {2188, {0}}, {3212, {0, 0}}}},
      {"open settings", 3,
       [] {
         OpenSettingsRecord r;
         r.showProxy = 1;
         return BytesOf(r);
       },
       {{0, {7, 0, 1}}}},
      {"alias", 1036,
       [] {
         AliasRecord r;
         r.code = 5;
         SetFieldText(r.alias, "firma");
         r.registerAlias = 1;
         return BytesOf(r);
       },
       {{0, {10, 0, 0, 0}}, {4, Le32(5)}, {8, Text("firma")}, {1032, {1, 0, 0, 0}}}},
      {"device session request", 2067,
       [] {
         // This record has no alignment gaps: the token takes bytes 3 to 18, the links start at
         // the odd offsets 19 and 1043, and 1043 + 1024 = 2067 is the size.
         DeviceSessionRequestRecord r;
         r.request = 1;
         for (int i = 0; i < 16; ++i) r.token[i] = uint8_t(0xA0 + i);
         SetFieldText(r.firstLink, "one");
         SetFieldText(r.secondLink, "two");
         return BytesOf(r);
       },
       {{0, {11, 1, 0, 0xA0, 0xA1}}, {18, {0xAF}}, {19, Text("one")}, {1043, Text("two")}}},
      {"monitor choice", 24,
       [] {
         // The fields end at 20; four more zero bytes round the size up to 24, a multiple of the
         // 8-byte session id.
         MonitorChoiceRecord r;
         r.sessionId = 9;
         r.monitorIndex = 2;
         return BytesOf(r);
       },
       {{0, {17, 0, 0, 0, 0, 0, 0, 0}}, {8, Le64(9)}, {16, Le32(2)}, {20, Le32(0)}}},
      {"data record", 12 + 3,
       [] {
         Bytes slot(64);
         const uint8_t payload[] = {0xDE, 0xAD, 0x01};
         // Cuts the roomy slot to the bytes used, 12 + 3 = 15. A refused write returns 0 and would
         // fail the size check.
         slot.resize(WriteDataRecord(slot, payload));
         return slot;
       },
       {{0, {3, 0, 0, 0}}, {4, Le32(3)}, {8, Le32(0)}, {12, {0xDE, 0xAD, 0x01}}}},
      {"session control with a picture", 3360 + 2,
       [] {
         Bytes slot(4000);
         SessionControlRecord h;
         // All 64 bits set, as the run at offset 8 shows.
         h.sessionId = kNewSessionId;
         h.command = kCommandConnectWithPassword;
         SetFieldText(h.partnerAddress, "987 654 321");
         // 64 characters fill 1044 to 1107, and the zero expected at 1108 ends the text inside its
         // field.
         SetFieldText(h.passwordHash, std::string(64, 'A'));
         SetFieldText(h.displayName, "Ich");
         const uint8_t picture[] = {0x89, 0x50};
         // The header's pictureLength is left alone above; the writer takes it from the span, so 2
         // is expected at 3352.
         slot.resize(WriteSessionControlRecord(slot, h, picture));
         return slot;
       },
       {{0, {5, 0, 0, 0, 0, 0, 0, 0}},
        {8, Le64(~0ull)},
        {16, Le32(5)},
        {20, Text("987 654 321")},
        {1044, Bytes(64, 'A')},
        {1108, {0}},
        {1304, Bytes(1024, 0)},
        {2328, Text("Ich")},
        {3352, Le32(2)},
        {3360, {0x89, 0x50}}}},
      {"session control without a picture", 3360,
       [] {
         Bytes slot(4000);
         SessionControlRecord h;
         h.command = kCommandEnd;
         slot.resize(WriteSessionControlRecord(slot, h, {}));
         return slot;
       },
       {{0, {5}}, {3352, Le32(0)}}},
      {"picture chunk", 24 + 2,
       [] {
         Bytes slot(100);
         PictureChunkHeader h;
         h.totalSize = 1000;
         h.sessionId = 7;
         h.continuation = 1;
         const uint8_t chunk[] = {1, 2};
         // Here too the writer fills in the length: chunkLength is not set, yet offset 16 must
         // hold 2.
         slot.resize(WritePictureChunk(slot, h, chunk));
         return slot;
       },
       {{0, Le32(15)}, {4, Le32(1000)}, {8, Le64(7)}, {16, Le32(2)}, {20, Le32(1)}, {24, {1, 2}}}},
  };
}

TEST(ChannelRecords, GoldenBytes) {
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.build();
    ASSERT_EQ(bytes.size(), c.size);
    for (const Golden& g : c.expected) {
      // Must come before the slice below, whose iterators would otherwise run past the end of the
      // record.
      ASSERT_LE(g.offset + g.bytes.size(), bytes.size()) << "offset " << g.offset;
      EXPECT_EQ(Bytes(bytes.begin() + g.offset, bytes.begin() + g.offset + g.bytes.size()), g.bytes)
          << "offset " << g.offset;
    }
  }
}

TEST(ChannelRecords, FixedRecordsReadBackFromTheirBytes) {
  MonitorChoiceRecord m;
  m.sessionId = 0xFFEE;
  m.monitorIndex = 3;
  MonitorChoiceRecord back;
  ASSERT_TRUE(CopyRecord(BytesOf(m), back));
  EXPECT_EQ(back.sessionId, 0xFFEEu);
  EXPECT_EQ(back.monitorIndex, 3u);

  Bytes shortSlot = BytesOf(m);
  // 23 of 24 bytes: a slot even one byte short is refused.
  shortSlot.pop_back();
  EXPECT_FALSE(CopyRecord(shortSlot, back));
  Bytes otherKind = BytesOf(m);
  // The size still fits, so only the kind in the first byte can cause the refusal.
  otherKind[0] = kRecordClose;
  EXPECT_FALSE(CopyRecord(otherKind, back));
}

TEST(ChannelRecords, TextFieldsCutOnCharactersAndReadToTheFieldEnd) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // "ä" is two bytes in UTF-8. After seven letters it would need bytes 8 and 9 of an 8-byte field,
  // after six it ends exactly at byte 8.
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {std::string(8, 'x'), std::string(8, 'x')},       // fills the field: no terminator
      {std::string(9, 'x'), std::string(8, 'x')},       // cut to the field
      {"abcdefg\xC3\xA4", "abcdefg"},                    // "ä" would be split: left out
      {"abcdef\xC3\xA4", "abcdef\xC3\xA4"},              // fits exactly
  };
  for (const Case& c : cases) {
    char field[8];
    // Filled with a non-zero byte so that the loop below proves SetFieldText clears the rest of
    // the field and leaves no old bytes in it.
    std::memset(field, 0x55, sizeof field);
    SetFieldText(field, c.text);
    // With all 8 bytes in use there is no terminator, so FieldText has to stop at the field's
    // size.
    EXPECT_EQ(FieldText(field), c.stored) << c.text;
    for (size_t i = c.stored.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << c.text;
  }
}

TEST(ChannelRecords, VariableRecordsCheckTheirLengthsAgainstLimitAndSlot) {
  // A data record that fills a whole per-process mailbox passes; one byte more is refused.
  Bytes slot(kProcessMailboxSize);
  Bytes payload(kMaxDataPayload, 0x5A);
  ASSERT_EQ(WriteDataRecord(slot, payload), kProcessMailboxSize);
  std::span<const uint8_t> read;
  ASSERT_TRUE(ParseDataRecord(slot, read));
  EXPECT_EQ(read.size(), kMaxDataPayload);
  EXPECT_EQ(read.data(), slot.data() + 12);  // read in place
  payload.push_back(0);
  EXPECT_EQ(WriteDataRecord(slot, payload), 0u);

  struct Case {
    const char* name;
    size_t slotSize;
    uint32_t claimedLength;
    bool ok;
  };
  // A 100-byte slot has 100 - 12 = 88 bytes for the payload. In the limit case the slot has room
  // to spare, so only the limit can refuse it. 0xFFFFFFFF + 12 would wrap to 11 in 32 bits and
  // seem to fit.
  const Case dataCases[] = {
      {"length within the slot", 100, 88, true},
      {"length past the slot", 100, 89, false},
      {"length past the limit", kProcessMailboxSize + 16, uint32_t(kMaxDataPayload + 1), false},
      {"huge length", 100, 0xFFFFFFFF, false},
      {"slot shorter than the header", 11, 0, false},
  };
  for (const Case& c : dataCases) {
    // At least 12 bytes at first, so that the header copy stays in bounds; the resize then cuts
    // the slot to the size under test, even to 11.
    Bytes s(std::max<size_t>(c.slotSize, 12));
    DataRecordHeader h;
    // The length is written straight into the header because WriteDataRecord would not produce a
    // false one.
    h.payloadLength = c.claimedLength;
    std::memcpy(s.data(), &h, sizeof h);
    s.resize(c.slotSize);
    EXPECT_EQ(ParseDataRecord(s, read), c.ok) << c.name;
  }

  // The slot of the 100001-byte picture holds all of it, so that case tests the limit alone, and
  // the last one tests the slot alone.
  const Case pictureCases[] = {
      {"no picture", 3360, 0, true},
      {"largest picture", 3360 + 100000, 100000, true},
      {"picture over the limit", 3360 + 100001, 100001, false},
      {"picture past the slot", 3360 + 10, 11, false},
  };
  for (const Case& c : pictureCases) {
    Bytes s(c.slotSize);
    SessionControlRecord h;
    h.pictureLength = c.claimedLength;
    std::memcpy(s.data(), &h, sizeof h);
    SessionControlRecord header;
    std::span<const uint8_t> picture;
    EXPECT_EQ(ParseSessionControlRecord(s, header, picture), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(picture.size(), c.claimedLength);
    }
  }
  Bytes small(4000);
  EXPECT_EQ(WriteSessionControlRecord(small, SessionControlRecord{}, Bytes(641)), 0u);
  // 4000 - 3360 = 640, so this picture fills the slot to its last byte and the one above is one
  // byte too long.
  EXPECT_EQ(WriteSessionControlRecord(small, SessionControlRecord{}, Bytes(640)), 4000u);
}

TEST(ChannelRecords, PictureChunksCarryTheTotalAndContinuation) {
  // A picture larger than one chunk goes out in pieces: first flag 0, then 1, each with the total.
  const size_t slotSize = 24 + 10;
  Bytes picture(25);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i);
  const size_t capacity = PictureChunkCapacity(slotSize);
  ASSERT_EQ(capacity, 10u);
  Bytes reassembled;
  std::vector<uint32_t> flags;
  for (size_t offset = 0; offset < picture.size(); offset += capacity) {
    Bytes slot(slotSize);
    PictureChunkHeader h;
    h.totalSize = uint32_t(picture.size());
    h.sessionId = 42;
    h.continuation = offset == 0 ? 0 : 1;
    // 25 bytes at 10 a chunk go out as 10, 10 and 5.
    const size_t n = std::min(capacity, picture.size() - offset);
    ASSERT_NE(WritePictureChunk(slot, h, std::span<const uint8_t>(picture).subspan(offset, n)), 0u);
    PictureChunkHeader back;
    std::span<const uint8_t> chunk;
    ASSERT_TRUE(ParsePictureChunk(slot, back, chunk));
    EXPECT_EQ(back.totalSize, 25u);
    EXPECT_EQ(back.sessionId, 42u);
    flags.push_back(back.continuation);
    // The last slot still has room for 10 bytes, so the chunk must follow the stored length of 5;
    // otherwise five zeros would end up in the picture.
    reassembled.insert(reassembled.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(flags, (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_EQ(reassembled, picture);
  EXPECT_EQ(PictureChunkCapacity(kProcessMailboxSize), kMaxPictureChunk);

  Bytes slot(100);
  PictureChunkHeader h;
  // One more than the 100 - 24 = 76 bytes behind the header.
  h.chunkLength = 77;
  std::memcpy(slot.data(), &h, sizeof h);
  PictureChunkHeader back;
  std::span<const uint8_t> chunk;
  EXPECT_FALSE(ParsePictureChunk(slot, back, chunk));
}

}  // namespace
}  // namespace torvix
