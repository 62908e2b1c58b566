/*
 * Turns each session packet into its bytes and back. The three methods of a packet are tied
 * together: SerializePacket allocates exactly what GetSize returns, so GetSize has to count the
 * bytes Serialize writes, with the same text cuts and the same conditions on mode or kind.
 * Serialize puts the type byte first, while Deserialize starts behind it, because ReadPacket has
 * already checked it. Reads follow the wire order and stop at the first field that does not fit;
 * the packet may then be partly filled, so its fields mean nothing after a false return.
 */
#include "session/Packets.h"

#include "session/ScreenInfoWire.h"
#include "session/WireText.h"

namespace torvix {
namespace {

// No count is written, so the screens have to stay the last field of a packet.
void WriteScreens(PacketBuffer& out, const std::vector<ScreenInfo>& screens) {
  for (const ScreenInfo& screen : screens) WriteScreenInfo(out, screen);
}

// Screen records run to the end of the message; a partial record is a truncated message.
bool ReadScreens(PacketBuffer& in, std::vector<ScreenInfo>& screens) {
  screens.clear();
  // With 13-byte records, 26 bytes left give two screens, 27 are refused and 0 give an empty list.
  if (in.Remaining() % kScreenInfoWireSize != 0) return false;
  screens.resize(in.Remaining() / kScreenInfoWireSize);
  for (ScreenInfo& screen : screens) {
    if (!ReadScreenInfo(in, screen)) return false;
  }
  return true;
}

// Bytes the text takes after cutting, without its length field; measuring the uncut string would
// announce more bytes than are written once a text exceeds the limit.
size_t Text8Size(const std::string& text) { return FitText(text, kMaxText8).size(); }
size_t Text16Size(const std::string& text) { return FitText(text, kMaxText16).size(); }
size_t Text32Size(const std::string& text) { return FitText(text, kMaxText32).size(); }

bool ReadU32Bytes(PacketBuffer& in, std::vector<uint8_t>& bytes) {
  uint32_t length = 0;
  // The order matters: the length is only valid as a byte count once ReadU32 has succeeded.
  return in.ReadU32(length) && in.ReadBytes(bytes, length);
}

// For a last field without a length of its own, which ends where the message ends.
bool ReadRest(PacketBuffer& in, std::vector<uint8_t>& bytes) { return in.ReadBytes(bytes, in.Remaining()); }

}  // namespace

// InitPacket

void InitPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteBool(elevationPossible);
  out.WriteU64(keyboardLayout);
  WriteText32(out, machineName);
  WriteScreens(out, screens);
}

bool InitPacket::Deserialize(PacketBuffer& in) {
  uint8_t elevation = 0;
  if (!in.ReadU8(elevation) || !in.ReadU64(keyboardLayout) || !ReadText32OrNone(in, machineName)) {
    return false;
  }
  // Assigned only after the reads above succeeded, whereas keyboardLayout may already have changed
  // when the method returns false.
  elevationPossible = elevation != 0;
  return ReadScreens(in, screens);
}

size_t InitPacket::GetSize() const {
  // 14 is type 1, elevation 1, keyboard layout 8 and name length 4; a 5-byte name and two screens
  // give 14 + 5 + 26 = 45.
  return 14 + Text32Size(machineName) + kScreenInfoWireSize * screens.size();
}

// InitStreamReqPacket

void InitStreamReqPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  // The fixed size of 6 leaves 4 bytes for the parameters; if their wire form grows, GetSize here
  // and in InitStreamResPacket must grow with it.
  params.Serialize(out);
  out.WriteU8(screenIndex);
}

bool InitStreamReqPacket::Deserialize(PacketBuffer& in) {
  return params.Deserialize(in) && in.ReadU8(screenIndex);
}

// InitStreamResPacket

void InitStreamResPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  params.Serialize(out);
  out.WriteU8(cursorColorLevels);
  out.WriteU8(screenIndex);
  out.WriteU8(captureFlag);
  WriteScreens(out, screens);
}

bool InitStreamResPacket::Deserialize(PacketBuffer& in) {
  return params.Deserialize(in) && in.ReadU8(cursorColorLevels) && in.ReadU8(screenIndex) &&
         in.ReadU8(captureFlag) && ReadScreens(in, screens);
}

// Type 1, parameters 4 and three single bytes make 8; two screens bring it to 34.
size_t InitStreamResPacket::GetSize() const { return 8 + kScreenInfoWireSize * screens.size(); }

// Input

void MousePacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteBool(flag);
  out.WriteI32(x);
  out.WriteI32(y);
}

bool MousePacket::Deserialize(PacketBuffer& in) {
  return in.ReadBool(flag) && in.ReadI32(x) && in.ReadI32(y);
}

void MouseEventPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(button);
  out.WriteBool(down);
  out.WriteI32(x);
  out.WriteI32(y);
}

bool MouseEventPacket::Deserialize(PacketBuffer& in) {
  return in.ReadU8(button) && in.ReadBool(down) && in.ReadI32(x) && in.ReadI32(y);
}

void MouseWheelPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteI32(delta);
}

bool MouseWheelPacket::Deserialize(PacketBuffer& in) { return in.ReadI32(delta); }

void KeyboardEventPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteBool(down);
  out.WriteU32(virtualKey);
  out.WriteBool(extended);
  out.WriteBool(textMode);
  // Low byte first on any machine: 0x20AC goes out as AC 20. All ten units are written, used or
  // not, which keeps the packet at 28 bytes.
  for (char16_t unit : text) {
    out.WriteU8(static_cast<uint8_t>(unit & 0xFF));
    out.WriteU8(static_cast<uint8_t>(unit >> 8));
  }
}

bool KeyboardEventPacket::Deserialize(PacketBuffer& in) {
  if (!in.ReadBool(down) || !in.ReadU32(virtualKey) || !in.ReadBool(extended) || !in.ReadBool(textMode)) {
    return false;
  }
  uint8_t bytes[2 * kTextUnits];
  if (!in.ReadBytes(bytes, sizeof bytes)) return false;
  for (size_t i = 0; i < kTextUnits; ++i) {
    // AC 20 becomes 0xAC | (0x20 << 8) = 0x20AC again.
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return true;
}

// ReverseDirectionPacket

void ReverseDirectionPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteBool(started);
  WriteText8(out, displayName);
  out.WriteU32(static_cast<uint32_t>(picture.size()));
  out.WriteBytes(picture.data(), picture.size());
}

bool ReverseDirectionPacket::Deserialize(PacketBuffer& in) {
  return in.ReadBool(started) && ReadText8(in, displayName) && ReadU32Bytes(in, picture);
}

// Type 1, started 1, name length 1 and picture length 4.
size_t ReverseDirectionPacket::GetSize() const { return 7 + Text8Size(displayName) + picture.size(); }

// CursorImagePacket

void CursorImagePacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteI32(width);
  out.WriteI32(height);
  out.WriteI32(hotSpotX);
  out.WriteI32(hotSpotY);
  out.WriteU8(kind);
  out.WriteI32(codeBits);
  out.WriteU32(static_cast<uint32_t>(pixels.size()));
  out.WriteBytes(pixels.data(), pixels.size());
}

bool CursorImagePacket::Deserialize(PacketBuffer& in) {
  return in.ReadI32(width) && in.ReadI32(height) && in.ReadI32(hotSpotX) && in.ReadI32(hotSpotY) &&
         in.ReadU8(kind) && in.ReadI32(codeBits) && ReadU32Bytes(in, pixels);
}

// Small records

void AccessPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(state);
}

bool AccessPacket::Deserialize(PacketBuffer& in) { return in.ReadU8(state); }

void ClipboardTextPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  WriteText16(out, text);
  out.WriteBool(flag);
}

bool ClipboardTextPacket::Deserialize(PacketBuffer& in) { return ReadText16(in, text) && in.ReadBool(flag); }

// Type 1, text length 2 and the flag 1 that follows the text.
size_t ClipboardTextPacket::GetSize() const { return 4 + Text16Size(text); }

void TransferStartPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(transferId);
  out.WriteU8(mode);
  WriteText16(out, path);
  // GetSize tests the same condition; names held in another mode are neither counted nor sent.
  if (mode == 1) {
    for (const std::string& name : names) WriteText16(out, name);
  }
}

bool TransferStartPacket::Deserialize(PacketBuffer& in) {
  // Cleared before anything can fail, so a reused packet does not keep the names of an earlier
  // message.
  names.clear();
  if (!in.ReadU8(transferId) || !in.ReadU8(mode) || !ReadText16(in, path)) return false;
  if (mode != 1) return true;
  // Each name uses up at least its 2 length bytes, so the loop ends; a single stray byte at the
  // end makes the message invalid.
  while (in.Remaining() > 0) {
    if (!ReadText16(in, names.emplace_back())) return false;
  }
  return true;
}

size_t TransferStartPacket::GetSize() const {
  // Type, id, mode and path length make 5; a 4-byte path with names of 1 and 2 bytes gives 5 + 4 +
  // 3 + 4 = 16.
  size_t size = 5 + Text16Size(path);
  if (mode == 1) {
    for (const std::string& name : names) size += 2 + Text16Size(name);
  }
  return size;
}

void TransferAckPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(transferId);
}

bool TransferAckPacket::Deserialize(PacketBuffer& in) { return in.ReadU8(transferId); }

void PathRequestPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(kind);
  if (kind == 0) WriteText16(out, path);
}

bool PathRequestPacket::Deserialize(PacketBuffer& in) {
  // The other kinds carry no path, so one left from an earlier read must not survive.
  path.clear();
  if (!in.ReadU8(kind)) return false;
  return kind != 0 || ReadText16(in, path);
}

size_t PathRequestPacket::GetSize() const { return kind == 0 ? 4 + Text16Size(path) : 2; }

void PathResponsePacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(errorCode);
  // This limit and the one in GetSize must stay the same, or a long path would make size and
  // content disagree.
  WriteText16(out, path, kMaxPath);
  out.WriteBool(more);
  for (const PathStruct& entry : entries) WritePathStruct(out, entry);
}

bool PathResponsePacket::Deserialize(PacketBuffer& in) {
  entries.clear();
  if (!in.ReadU8(errorCode) || !ReadText16OrNone(in, path) || !in.ReadBool(more)) return false;
  // Entries carry no count; they are read until nothing is left, and a partial last one rejects
  // the message.
  while (in.Remaining() > 0) {
    if (!ReadPathStruct(in, entries.emplace_back())) return false;
  }
  return true;
}

size_t PathResponsePacket::GetSize() const {
  size_t size = 5 + FitText(path, kMaxPath).size();
  for (const PathStruct& entry : entries) size += PathStructSize(entry);
  return size;
}

void CreateFolderPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(result);
  WriteText16(out, path);
}

bool CreateFolderPacket::Deserialize(PacketBuffer& in) { return in.ReadU8(result) && ReadText16(in, path); }

size_t CreateFolderPacket::GetSize() const { return 4 + Text16Size(path); }

void DeviceSessionRequestPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteBytes(token.data(), token.size());
  WriteText32(out, firstLink);
  WriteText32(out, secondLink);
}

bool DeviceSessionRequestPacket::Deserialize(PacketBuffer& in) {
  // These lengths are plain byte counts, unlike that of InitPacket's machine name, where a set top
  // bit means no text.
  uint32_t firstLength = 0;
  uint32_t secondLength = 0;
  return in.ReadBytes(token.data(), token.size()) && in.ReadU32(firstLength) &&
         in.ReadText(firstLink, firstLength) && in.ReadU32(secondLength) &&
         in.ReadText(secondLink, secondLength);
}

size_t DeviceSessionRequestPacket::GetSize() const {
  // Type 1, token 16 without a length field, and two text lengths of 4 each.
  return 25 + Text32Size(firstLink) + Text32Size(secondLink);
}

void KeepAlivePacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(value);
}

bool KeepAlivePacket::Deserialize(PacketBuffer& in) { return in.ReadU8(value); }

void CongestionControlInfoPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU32(latency);
  out.WriteDouble(window);
}

bool CongestionControlInfoPacket::Deserialize(PacketBuffer& in) {
  return in.ReadU32(latency) && in.ReadDouble(window);
}

void FrameSlicePacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteBool(last);
  out.WriteBytes(slice.data(), slice.size());
}

bool FrameSlicePacket::Deserialize(PacketBuffer& in) { return in.ReadBool(last) && ReadRest(in, slice); }

void PausePacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteBool(pause);
}

bool PausePacket::Deserialize(PacketBuffer& in) { return in.ReadBool(pause); }

void SketchPacket::Serialize(PacketBuffer& out) const {
  out.WriteU8(kType);
  out.WriteU8(tool);
  out.WriteI32(startX);
  out.WriteI32(startY);
  out.WriteI32(endX);
  out.WriteI32(endY);
}

bool SketchPacket::Deserialize(PacketBuffer& in) {
  return in.ReadU8(tool) && in.ReadI32(startX) && in.ReadI32(startY) && in.ReadI32(endX) && in.ReadI32(endY);
}

bool ReadCameraStreamSize(PacketBuffer& in, uint32_t& width, uint32_t& height) {
  return in.ReadU32(width) && in.ReadU32(height);
}

// Copies nothing: the chunk points into the message and is valid only as long as that memory is.
// The position stays at the start of the chunk.
bool ReadCameraChunk(PacketBuffer& in, bool& last, const uint8_t*& chunk, size_t& chunkSize) {
  if (!in.ReadBool(last)) return false;
  chunk = in.Data() + in.Position();
  // Taken after the flag was read, so 11 bytes behind the type byte give a chunk of 10.
  chunkSize = in.Remaining();
  return true;
}

}  // namespace torvix
