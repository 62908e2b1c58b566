/*
 * Pins the wire format of the session packets by comparing what they serialise to with
 * hand-written hex, then reading that hex back into a new object. The table from Catalogue()
 * drives both the round-trip test and the truncation test, which cuts each row at every shorter
 * length. The remaining tests build their own messages for overrunning length fields, reading
 * rules, shortened texts, sizes and the messages that have no packet class. The table is built
 * once and only read, and each test makes its own packets, so the tests do not depend on their
 * order.
 */
#include "session/Packets.h"

#include "tests/support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace torvix {
namespace {

// Splits the text at whitespace and parses each token in base 16, so "0A 2C" gives {10, 44}. Empty
// text gives an empty vector, which is how the empty-message case is written. A token that does
// not start as a hex number makes std::stoul throw, and a value above FF loses its upper bits in
// the cast.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// Copies the contents, so the result stays valid when the argument is a temporary, as in
// Bytes(SerializePacket(...)).
std::vector<uint8_t> Bytes(const QueuedMessage& message) {
  return {message.Data(), message.Data() + message.Size()};
}

// One row of the catalogue: how to build the packet, the exact bytes it must give, and a
// fresh object of the same class to read them back.
struct Row {
  std::string name;
  // Builds a new packet on each call, so one test cannot change what another one sees.
  std::function<std::unique_ptr<PacketPreFab>()> make;
  // Leaves the fields at their defaults, so a value that matches after reading must have come from
  // the bytes.
  std::function<std::unique_ptr<PacketPreFab>()> empty;
  std::vector<uint8_t> bytes;
  // Comes from P::kType and not from the hex text, so a row whose first byte disagrees with its
  // class fails.
  uint8_t type;
};

// P has to be named at the call, because it cannot be deduced from a lambda passed as
// std::function<void(P&)>. The fill function is captured by value, since the row outlives this
// call, and the returned unique_ptr<P> converts to the base class pointer.
template <typename P>
Row Of(std::string name, std::function<void(P&)> fill, const std::string& hex) {
  return {std::move(name),
          [fill] {
            auto packet = std::make_unique<P>();
            fill(*packet);
            return packet;
          },
          [] { return std::make_unique<P>(); }, Hex(hex), P::kType};
}

// The parameters follow the order on the wire up to the name, which is written last: type (1
// byte), size (8), time (8), then a 2-byte length and the name. An entry therefore takes 19 bytes
// plus its name.
PathStruct Entry(std::string name, uint8_t type, uint64_t size, uint64_t time) {
  PathStruct entry;
  entry.name = std::move(name);
  entry.type = type;
  entry.size = size;
  entry.time = time;
  return entry;
}

// Puts the space before each byte, so Zeros(2) is " 00 00" and can be appended straight after a
// hex text. Whatever follows it must bring its own leading space, or two bytes would merge into
// one token.
std::string Zeros(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += " 00";
  return text;
}

// Built on the first call and shared by reference afterwards. Numbers in the expected bytes are
// big-endian; the UTF-16 text of the keyboard packet is the exception. To cover a new packet
// class, add a row here and both table-driven tests pick it up.
const std::vector<Row>& Catalogue() {
  static const std::vector<Row> rows = {
      Of<InitPacket>("init with two screens",
                     [](InitPacket& p) {
                       p.elevationPossible = true;
                       p.keyboardLayout = 0x0000000004070407;
                       p.machineName = "PC-1";
                       // A screen takes 13 bytes: index (1), x and y (4 each, signed), width and
                       // height (2 each). The x of -1920 becomes FF FF F8 80 and the width 1920
                       // becomes 07 80. No count is written; the records run to the end of the
                       // message.
                       p.screens = {{0, -1920, 0, 1920, 1080}, {1, 0, 0, 2560, 1440}};
                     },
                     "00 01 00 00 00 00 04 07 04 07 00 00 00 04 50 43 2D 31"
                     " 00 FF FF F8 80 00 00 00 00 07 80 04 38"
                     " 01 00 00 00 00 00 00 00 00 0A 00 05 A0"),
      Of<InitPacket>("init without name or screens", [](InitPacket&) {}, "00 00" + Zeros(8) + Zeros(4)),
      Of<InitStreamReqPacket>("stream request",
                              [](InitStreamReqPacket& p) {
                                p.params = {16, 16, true, false};
                                p.screenIndex = 2;
                              },
                              "04 10 10 01 00 02"),
      Of<InitStreamResPacket>("stream response",
                              [](InitStreamResPacket& p) {
                                p.params = {32, 16, false, false};
                                p.screenIndex = 1;
                                // The 08 in the expected bytes is not set in this function. It is
                                // a default of the packet and sits between the four parameter
                                // bytes and the screen index.
                                p.captureFlag = 1;
                                p.screens = {{3, 1, 2, 800, 600}};
                              },
                              "05 20 10 00 00 08 01 01 03 00 00 00 01 00 00 00 02 03 20 02 58"),
      Of<MousePacket>("mouse with negative x",
                      [](MousePacket& p) {
                        p.flag = true;
                        // Signed coordinates are 4-byte two's complement, so -5 is FF FF FF FB,
                        // while 300 is 00 00 01 2C.
                        p.x = -5;
                        p.y = 300;
                      },
                      "06 01 FF FF FF FB 00 00 01 2C"),
      Of<MouseEventPacket>("mouse button",
                           [](MouseEventPacket& p) {
                             p.button = 1;
                             p.down = true;
                             p.x = 10;
                             p.y = 20;
                           },
                           "08 01 01 00 00 00 0A 00 00 00 14"),
      Of<MouseWheelPacket>("wheel", [](MouseWheelPacket& p) { p.delta = -120; }, "09 FF FF FF 88"),
      Of<KeyboardEventPacket>("key A down",
                              [](KeyboardEventPacket& p) {
                                p.down = true;
                                // The key code takes 4 bytes. The text array is written even for a
                                // plain key event, as 20 zero bytes, so the message has a fixed
                                // length of 28 bytes.
                                p.virtualKey = 0x41;
                              },
                              "0A 01 00 00 00 41 00 00" + Zeros(20)),
      Of<KeyboardEventPacket>("typed text, little-endian",
                              [](KeyboardEventPacket& p) {
                                p.textMode = true;
                                // Each UTF-16 unit goes low byte first: 00C4 gives C4 00 and 20AC
                                // gives AC 20. The two units and the 16 zero bytes after them fill
                                // the 20 bytes of the array.
                                p.text[0] = u'\u00C4';
                                p.text[1] = u'\u20AC';
                              },
                              "0A 00 00 00 00 00 00 01 C4 00 AC 20" + Zeros(16)),
      Of<ReverseDirectionPacket>("reversal",
                                 [](ReverseDirectionPacket& p) {
                                   p.started = true;
                                   p.displayName = "Anna";
                                   // The picture has a 4-byte length, whereas the name before it
                                   // has a single length byte, which limits the name to 255 bytes.
                                   p.picture = {1, 2, 3};
                                 },
                                 "0B 01 04 41 6E 6E 61 00 00 00 03 01 02 03"),
      Of<ECNPacket>("acknowledgement", [](ECNPacket&) {}, "0D"),
      Of<CursorImagePacket>("cursor without image", [](CursorImagePacket&) {}, "0E" + Zeros(25)),
      Of<CursorImagePacket>("cursor image",
                            [](CursorImagePacket& p) {
                              p.width = 32;
                              p.height = 32;
                              p.hotSpotX = 1;
                              p.hotSpotY = 2;
                              p.kind = 3;
                              p.codeBits = 5;
                              // Two lengths precede the data: codeBits as 00 00 00 05, then the
                              // byte count as 00 00 00 02. Without an image both are zero, which
                              // gives the 25 zero bytes of the row above: 16 + 1 + 4 + 4.
                              p.pixels = {0xAB, 0xCD};
                            },
                            "0E 00 00 00 20 00 00 00 20 00 00 00 01 00 00 00 02 03 00 00 00 05 00 00 00 02 AB CD"),
      Of<AccessPacket>("access", [](AccessPacket& p) { p.state = 2; }, "0F 02"),
      Of<ClipboardTextPacket>("clipboard", [](ClipboardTextPacket& p) { p.text = "hi"; }, "10 00 02 68 69 00"),
      Of<ElevatePacket>("elevate", [](ElevatePacket&) {}, "11"),
      Of<TransferStartPacket>("transfer of names",
                              [](TransferStartPacket& p) {
                                p.transferId = 3;
                                p.mode = 1;
                                p.path = "C:";
                                // Each name has a 2-byte length, but the number of names is not
                                // written, so the reader takes names until the message ends.
                                p.names = {"a", "bc"};
                              },
                              "15 03 01 00 02 43 3A 00 01 61 00 02 62 63"),
      Of<TransferStartPacket>("transfer without names",
                              [](TransferStartPacket& p) {
                                p.transferId = 3;
                                p.path = "X";
                              },
                              "15 03 00 00 01 58"),
      Of<TransferAckPacket>("transfer ack", [](TransferAckPacket& p) { p.transferId = 7; }, "16 07"),
      Of<PathRequestPacket>("drive list", [](PathRequestPacket& p) { p.kind = 1; }, "19 01"),
      Of<PathRequestPacket>("folder listing", [](PathRequestPacket& p) { p.path = "C:\\"; }, "19 00 00 03 43 3A 5C"),
      Of<PathResponsePacket>("listing",
                             [](PathResponsePacket& p) {
                               p.path = "C:";
                               p.more = true;
                               // The second entry is empty on purpose: it still takes its full 19
                               // bytes, so an entry without a name is not mistaken for the end of
                               // the list.
                               p.entries = {Entry("x", 1, 5, 6), Entry("", 0, 0, 0)};
                             },
                             "1A 00 00 02 43 3A 01"
                             " 01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 06 00 01 78"
                             " 00" + Zeros(16) + " 00 00"),
      Of<CreateFolderPacket>("create folder",
                             [](CreateFolderPacket& p) {
                               p.result = 1;
                               p.path = "D";
                             },
                             "1B 01 00 01 44"),
      Of<DeviceSessionRequestPacket>("device request",
                                     [](DeviceSessionRequestPacket& p) {
                                       // Distinct values show that the 16 token bytes are written
                                       // in order and without a length. The two links after them
                                       // have 4-byte lengths.
                                       for (uint8_t i = 0; i < 16; ++i) p.token[i] = i;
                                       p.firstLink = "a";
                                       p.secondLink = "bc";
                                     },
                                     "20 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
                                     " 00 00 00 01 61 00 00 00 02 62 63"),
      Of<DeviceSessionCancelPacket>("device cancel", [](DeviceSessionCancelPacket&) {}, "21"),
      Of<KeepAlivePacket>("probe", [](KeepAlivePacket&) {}, "23 00"),
      Of<KeepAlivePacket>("probe reply", [](KeepAlivePacket& p) { p.value = 1; }, "23 01"),
      Of<CongestionControlInfoPacket>("congestion info",
                                      [](CongestionControlInfoPacket& p) {
                                        p.latency = 500;
                                        // The window travels as the 8 bytes of an IEEE 754 double,
                                        // most significant first: 750000.0 is 41 26 E3 60 00 00 00
                                        // 00.
                                        p.window = 750000.0;
                                      },
                                      "24 00 00 01 F4 41 26 E3 60 00 00 00 00"),
      Of<FrameSlicePacket>("last frame slice",
                           [](FrameSlicePacket& p) {
                             p.last = true;
                             // A slice has no length field; the rest of the message is the slice.
                             // That makes "25 00" a whole message with an empty slice.
                             p.slice = {0xAA, 0xBB};
                           },
                           "25 01 AA BB"),
      Of<FrameSlicePacket>("empty frame slice", [](FrameSlicePacket&) {}, "25 00"),
      Of<PausePacket>("pause", [](PausePacket& p) { p.pause = true; }, "43 01"),
      Of<SketchPacket>("sketch",
                       [](SketchPacket& p) {
                         p.tool = 2;
                         p.startX = 1;
                         p.startY = 2;
                         p.endX = 3;
                         p.endY = -4;
                       },
                       "44 02 00 00 00 01 00 00 00 02 00 00 00 03 FF FF FF FC"),
  };
  return rows;
}

// Deserialises a whole message into `packet`, the way a session's dispatcher does.
bool Read(const std::vector<uint8_t>& message, PacketPreFab& packet) {
  // Without this check the size passed below would wrap from 0 - 1 to the largest size_t.
  if (message.empty()) return false;
  // Skips the type byte without comparing it, so the caller has to pass a packet of the right
  // class.
  auto in = PacketBuffer::View(message.data() + 1, message.size() - 1);
  return packet.Deserialize(in);
}

TEST(PacketsTest, EveryTypeWritesItsExactBytesAndReadsThemBack) {
  for (const Row& row : Catalogue()) {
    SCOPED_TRACE(row.name);
    const auto packet = row.make();
    // GetSize() includes the type byte, as row.bytes does.
    EXPECT_EQ(packet->GetSize(), row.bytes.size());
    const QueuedMessage message = SerializePacket(*packet);
    EXPECT_EQ(Bytes(message), row.bytes);
    EXPECT_EQ(message.Data()[0], row.type);
    // Counted() decides whether a sender adds the message to its bytes in flight. The two
    // exceptions are types the receiver does not acknowledge, so counting them would leave bytes
    // in flight for good.
    EXPECT_EQ(message.Counted(), row.type != packet_type::kEcn && row.type != packet_type::kInit);

    auto again = row.empty();
    ASSERT_TRUE(Read(row.bytes, *again));
    // Serialising again compares the fields that were read without needing an equality operator
    // for each class.
    EXPECT_EQ(Bytes(SerializePacket(*again)), row.bytes);
    test::OfferFuzzSeed("SessionPackets", row.name, row.bytes);
  }
}

TEST(PacketsTest, TruncatedMessagesAreRejectedOrReadAsTheShorterMessage) {
  // Fields that run to the end make some prefixes whole messages in their own right; every
  // other prefix must be rejected without reading past it (ASan watches the exact copy).
  for (const Row& row : Catalogue()) {
    // Starts at 0, so the empty message is covered too, and stops one byte short of the whole row.
    for (size_t length = 0; length < row.bytes.size(); ++length) {
      SCOPED_TRACE(row.name + ", " + std::to_string(length) + " bytes");
      const std::vector<uint8_t> cut(row.bytes.begin(), row.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      auto packet = row.empty();
      if (Read(cut, *packet)) {
        // A prefix that is accepted must give back exactly its own bytes. The two-screen init cut
        // to 31 bytes, for example, is a valid init with one screen: 18 bytes up to the end of the
        // name plus one record of 13.
        EXPECT_EQ(Bytes(SerializePacket(*packet)), cut);
      }
    }
  }
}

TEST(PacketsTest, LengthFieldsThatOverrunTheMessageAreRejected) {
  struct Case {
    const char* name;
    std::function<bool(const std::vector<uint8_t>&)> read;
    std::string hex;
  };
  // Hides the packet class behind one function type, so packets of different classes fit in one
  // table. The packet is held by value, and the lambda is mutable because reading writes into it.
  auto as = [](auto packet) {
    return [packet](const std::vector<uint8_t>& message) mutable { return Read(message, packet); };
  };
  // Each length here claims more than is left: the machine name claims 0x64 = 100 bytes and has 2.
  // FF FF FF FF and 80 00 00 00 also catch a check that adds the length to a 32-bit position and
  // wraps, or that takes it as negative. The "partial" cases have no wrong length; they end inside
  // a fixed-size record, such as 3 of the 13 bytes of a screen.
  const Case cases[] = {
      {"machine name", as(InitPacket{}), "00 01" + Zeros(8) + " 00 00 00 64 41 42"},
      {"partial screen record", as(InitPacket{}), "00 01" + Zeros(8) + " 00 00 00 00 01 02 03"},
      {"clipboard text", as(ClipboardTextPacket{}), "10 FF FF 41 42"},
      {"display name", as(ReverseDirectionPacket{}), "0B 01 09 41"},
      {"picture", as(ReverseDirectionPacket{}), "0B 01 00 FF FF FF FF 01"},
      {"coded cursor pixels", as(CursorImagePacket{}), "0E" + Zeros(21) + " 00 00 00 05 01 02"},
      {"transfer path", as(TransferStartPacket{}), "15 01 00 00 05 41"},
      {"transfer name", as(TransferStartPacket{}), "15 01 01 00 00 00 04 41"},
      {"folder path", as(PathRequestPacket{}), "19 00 00 02 41"},
      {"listed path", as(PathResponsePacket{}), "1A 00 7F FF 00"},
      {"entry name", as(PathResponsePacket{}), "1A 00 00 00 00 01" + Zeros(16) + " 00 03 41"},
      {"partial entry", as(PathResponsePacket{}), "1A 00 00 00 00 01 00 00"},
      {"new folder path", as(CreateFolderPacket{}), "1B 00 00 01"},
      {"first link", as(DeviceSessionRequestPacket{}), "20" + Zeros(16) + " 80 00 00 00 41"},
      {"second link", as(DeviceSessionRequestPacket{}), "20" + Zeros(16) + " 00 00 00 00 00 00 00 02 41"},
      {"empty message", as(ECNPacket{}), ""},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.read(Hex(c.hex))) << c.name;
}

TEST(PacketsTest, ReadingRulesForFlagsAndMissingTexts) {
  InitPacket init;
  // Any non-zero elevation byte counts, and a name length with its top bit set means no name.
  ASSERT_TRUE(Read(Hex("00 02" + Zeros(8) + " 80 00 00 00"), init));
  EXPECT_TRUE(init.elevationPossible);
  EXPECT_TRUE(init.machineName.empty());
  EXPECT_TRUE(init.screens.empty());

  MousePacket mouse;
  ASSERT_TRUE(Read(Hex("06 02 00 00 00 00 00 00 00 00"), mouse));
  EXPECT_FALSE(mouse.flag);  // other booleans are true only for 1

  PathResponsePacket listing;
  ASSERT_TRUE(Read(Hex("1A 03 FF FF 01"), listing));
  // The message is the error code 03, the path length FF FF and the flag 01. The top bit of the
  // length means no path, so the flag is read directly after it and not 65535 bytes later.
  EXPECT_EQ(listing.errorCode, 3);
  EXPECT_TRUE(listing.path.empty());
  EXPECT_TRUE(listing.more);

  const auto typeOnly = Hex("04");
  InitStreamReqPacket request;
  // Unlike Read() above, ReadPacket takes the message with its type byte and checks it. A matching
  // type with no body fails, and so does a complete body behind type 05.
  EXPECT_FALSE(ReadPacket(typeOnly.data(), typeOnly.size(), request));
  const auto wrongType = Hex("05 10 10 01 00 02");
  EXPECT_FALSE(ReadPacket(wrongType.data(), wrongType.size(), request));
  const auto right = Hex("04 10 10 01 00 02");
  ASSERT_TRUE(ReadPacket(right.data(), right.size(), request));
  EXPECT_EQ(request.params, EncodingParams(16, 16, true, false));
}

TEST(PacketsTest, LongTextsAreCutOnACharacterBoundary) {
  ClipboardTextPacket clipboard;
  // The 2-byte length allows 65535 bytes. Cutting there would leave the first byte of the 3-byte
  // euro sign, so the cut moves back to 65534, which is FF FE.
  clipboard.text = std::string(65534, 'a') + "\xE2\x82\xAC";  // 65537 bytes, the euro sign last
  const auto clip = Bytes(SerializePacket(clipboard));
  // The 4 extra bytes are the type, the 2-byte length and the zero byte after the text.
  ASSERT_EQ(clip.size(), 4u + 65534u);
  EXPECT_EQ(clip[1], 0xFF);
  EXPECT_EQ(clip[2], 0xFE);

  ReverseDirectionPacket reversal;
  // The same rule with a 1-byte length: 255 would split the 2-byte character, so 254 bytes remain.
  reversal.displayName = std::string(254, 'n') + "\xC3\xA4";  // 256 bytes
  const auto rev = Bytes(SerializePacket(reversal));
  ASSERT_EQ(rev.size(), 7u + 254u);
  EXPECT_EQ(rev[2], 254);

  // The listed path of a listing keeps clear of the "no path" bit.
  PathResponsePacket listing;
  listing.path = std::string(40000, 'p');
  const auto list = Bytes(SerializePacket(listing));
  // The path is cut to 0x7FFF = 32767 bytes, as a larger length would set the top bit and be read
  // as no path. The 5 other bytes are the type, error code, path length and the flag for more.
  ASSERT_EQ(list.size(), 5u + 0x7FFF);
  PathResponsePacket read;
  ASSERT_TRUE(Read(list, read));
  EXPECT_EQ(read.path.size(), 0x7FFFu);
}

TEST(PacketsTest, SizesOfTheVariablePackets) {
  InitPacket init;
  init.machineName = std::string(20, 's');
  init.screens.resize(2);
  // 14 fixed bytes (type, elevation, layout, name length), 20 for the name and 2 x 13 for the
  // screens.
  EXPECT_EQ(init.GetSize(), 60u);
  PathRequestPacket request;
  // Only kind 0 sends its path; for these kinds a path that is set must not reach the wire. The
  // type 25 is 0x19.
  for (uint8_t kind = 1; kind <= 5; ++kind) {
    request.kind = kind;
    request.path = "ignored";
    EXPECT_EQ(Bytes(SerializePacket(request)), (std::vector<uint8_t>{25, kind}));
  }
  EncodingParams params(16, 16, true, false);
  // The parameters on their own are 4 bytes with no type byte, because they are embedded in the
  // two stream packets.
  auto out = PacketBuffer::Allocate(params.GetSize());
  params.Serialize(out);
  EXPECT_EQ(std::vector<uint8_t>(out.Data(), out.Data() + out.Size()), Hex("10 10 01 00"));
}

TEST(PacketsTest, MessagesWithoutAClass) {
  const uint8_t records[] = {1, 2, 3};
  const QueuedMessage data = SerializeRawMessage(packet_type::kTransferData, records, sizeof records);
  EXPECT_EQ(Bytes(data), Hex("14 01 02 03"));
  EXPECT_TRUE(data.Counted());
  // A null pointer is allowed together with a length of 0 and gives a message of just the type
  // byte.
  EXPECT_EQ(Bytes(SerializeRawMessage(packet_type::kResetMeter, nullptr, 0)), Hex("40"));

  const auto size = Hex("00 00 05 00 00 00 02 D0");
  auto in = PacketBuffer::View(size.data(), size.size());
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(ReadCameraStreamSize(in, width, height));
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 720u);
  // One byte short of the two 4-byte numbers.
  auto shortSize = PacketBuffer::View(size.data(), 7);
  EXPECT_FALSE(ReadCameraStreamSize(shortSize, width, height));

  const auto chunk = Hex("01 AA BB CC");
  auto chunkIn = PacketBuffer::View(chunk.data(), chunk.size());
  bool last = false;
  const uint8_t* bytes = nullptr;
  size_t count = 0;
  ASSERT_TRUE(ReadCameraChunk(chunkIn, last, bytes, count));
  EXPECT_TRUE(last);
  EXPECT_EQ(count, 3u);
  // The result points into the input instead of a copy, so the message must outlive its use.
  EXPECT_EQ(bytes, chunk.data() + 1);
  auto empty = PacketBuffer::View(chunk.data(), 0);
  EXPECT_FALSE(ReadCameraChunk(empty, last, bytes, count));
}

}  // namespace
}  // namespace torvix
