#pragma once
// The catalogue of session packets. Each class writes its type byte and fields in wire order
// (see session/Packet.h for the framework); sizes in the comments are whole messages.
// H->V host side to viewer, V->H viewer to host side, V->D device viewer to the device.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/EncodingParams.h"
#include "core/ScreenInfo.h"
#include "session/Packet.h"
#include "session/PathStruct.h"

namespace torvix {

// H->V, the host side's first message. 14 + name + 13 per screen. Never counted in the
// congestion window (see session/Packet.h).
struct InitPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kInit;
  InitPacket() { notCounted = 1; }
  bool elevationPossible = false;  // read as true for any non-zero byte
  uint64_t keyboardLayout = 0;
  std::string machineName;  // empty: written as length 0; a length with its top bit set reads as none
  std::vector<ScreenInfo> screens;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// V->H: start or change the stream. 6.
struct InitStreamReqPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kInitStreamRequest;
  EncodingParams params;
  uint8_t screenIndex = 0;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 6; }
};

// H->V: the stream as started. 8 + 13 per screen.
struct InitStreamResPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kInitStreamResponse;
  EncodingParams params;
  uint8_t cursorColorLevels = 8;
  uint8_t screenIndex = 0;
  uint8_t captureFlag = 0;  // 1 desktop duplication, 0 GDI
  std::vector<ScreenInfo> screens;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// Both: H->V cursor position (flag = the host's own user moves the mouse); V->H pointer
// position (flag 0). 10.
struct MousePacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kMouse;
  bool flag = false;
  int32_t x = 0;
  int32_t y = 0;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 10; }
};

// V->H. 11.
struct MouseEventPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kMouseEvent;
  uint8_t button = 0;  // 0 left, 1 right, 2 middle
  bool down = false;
  int32_t x = 0;
  int32_t y = 0;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 11; }
};

// V->H. 5.
struct MouseWheelPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kMouseWheel;
  int32_t delta = 0;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 5; }
};

// V->H. 28. The text (text mode, key code 0) is 10 UTF-16 code units in little-endian order,
// zero-filled: the one field of the catalogue that is not big-endian.
struct KeyboardEventPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kKeyboardEvent;
  static constexpr size_t kTextUnits = 10;
  bool down = false;
  uint32_t virtualKey = 0;
  bool extended = false;
  bool textMode = false;
  std::array<char16_t, kTextUnits> text{};
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 28; }
};

// Both: a reversal of the session direction. 7 + name + picture. The name is cut to 255
// bytes on a character boundary; an empty picture means none.
struct ReverseDirectionPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kReverseDirection;
  bool started = false;
  std::string displayName;
  std::vector<uint8_t> picture;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// Both: acknowledges 4096 received bytes. 1. Never counted.
struct ECNPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kEcn;
  ECNPacket() { notCounted = 1; }
  void Serialize(PacketBuffer& out) const override { out.WriteU8(kType); }
  bool Deserialize(PacketBuffer&) override { return true; }
  size_t GetSize() const override { return 1; }
};

// H->V. 26 + coded length; without an image all 25 field bytes are 0.
struct CursorImagePacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kCursorImage;
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotSpotX = 0;
  int32_t hotSpotY = 0;
  uint8_t kind = 0;
  int32_t codeBits = 0;
  std::vector<uint8_t> pixels;  // the coded pixels
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 26 + pixels.size(); }
};

// H->V. 2. 0 the host side reaches the input desktop, 1 it does not, 2 the host-side
// process was lost and is being restarted.
struct AccessPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kAccess;
  uint8_t state = 0;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 2; }
};

// Both. 4 + text; the text is cut to 65535 bytes on a character boundary.
struct ClipboardTextPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kClipboardText;
  std::string text;
  bool flag = false;  // not used by this program
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// V->H. 1.
struct ElevatePacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kElevate;
  void Serialize(PacketBuffer& out) const override { out.WriteU8(kType); }
  bool Deserialize(PacketBuffer&) override { return true; }
  size_t GetSize() const override { return 1; }
};

// V->H. 5 + path, and in mode 1 (2 + name) per name, names to the end.
struct TransferStartPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kTransferStart;
  uint8_t transferId = 0;
  uint8_t mode = 0;
  std::string path;
  std::vector<std::string> names;  // mode 1 only
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// H->V. 2.
struct TransferAckPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kTransferAck;
  uint8_t transferId = 0;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 2; }
};

// V->H. Kind 0 lists `path` (4 + path); 1 drive list, 2 Downloads, 3 profile folder,
// 4 Desktop, 5 Documents carry no path (2).
struct PathRequestPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kPathRequest;
  uint8_t kind = 0;
  std::string path;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// H->V. 5 + path + (19 + name) per entry, entries to the end. A listed-path length with its
// top bit set reads as no path, so the path is cut to 32767 bytes.
struct PathResponsePacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kPathResponse;
  static constexpr size_t kMaxPath = 0x7FFF;
  uint8_t errorCode = 0;
  std::string path;
  bool more = false;
  std::vector<PathStruct> entries;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// V->H request (result 0), H->V result. 4 + path.
struct CreateFolderPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kCreateFolder;
  uint8_t result = 0;
  std::string path;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// V->H. 25 + texts.
struct DeviceSessionRequestPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kDeviceSessionRequest;
  std::array<uint8_t, 16> token{};
  std::string firstLink;
  std::string secondLink;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;
};

// V->H. 1.
struct DeviceSessionCancelPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kDeviceSessionCancel;
  void Serialize(PacketBuffer& out) const override { out.WriteU8(kType); }
  bool Deserialize(PacketBuffer&) override { return true; }
  size_t GetSize() const override { return 1; }
};

// Both, also on the device link. 2. 0 a latency probe, any other value its reply.
struct KeepAlivePacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kKeepAlive;
  uint8_t value = 0;
  bool IsReply() const { return value != 0; }
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 2; }
};

// H->V every 2.5 s. 13. The window travels as the IEEE-754 bit pattern.
struct CongestionControlInfoPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kCongestionControlInfo;
  uint32_t latency = 0;
  double window = 0;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 13; }
};

// H->V. 2 + slice, slice bytes to the end (at most kMaxSliceBytes when sent).
struct FrameSlicePacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kFrameSlice;
  bool last = false;
  std::vector<uint8_t> slice;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 2 + slice.size(); }
};

// V->D. 2.
struct PausePacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kPause;
  bool pause = false;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 2; }
};

// V->D. 18.
struct SketchPacket final : PacketPreFab {
  static constexpr uint8_t kType = packet_type::kSketch;
  uint8_t tool = 0;
  int32_t startX = 0;
  int32_t startY = 0;
  int32_t endX = 0;
  int32_t endY = 0;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return 18; }
};

// The device's messages without a class: type 65 (u32 width, u32 height of the camera
// stream) and type 66 (last-chunk byte, chunk bytes to the end). `in` starts after the type
// byte; the chunk view points into the message.
bool ReadCameraStreamSize(PacketBuffer& in, uint32_t& width, uint32_t& height);
bool ReadCameraChunk(PacketBuffer& in, bool& last, const uint8_t*& chunk, size_t& chunkSize);

}  // namespace torvix
