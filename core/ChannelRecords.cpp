/*
 * Converts between mailbox slots and typed records, and fills the status and settings records from
 * the background process's own data. The parsers copy the header out first, check the length in
 * that copy, and only then hand out a view of the bytes behind it, which still lie in the slot.
 * The writers check sizes before touching the slot, then store the header followed by the variable
 * part.
 */
#include "core/ChannelRecords.h"

#include <algorithm>

#include "core/Text.h"

namespace torvix {

void SetFieldTextBytes(char* field, size_t size, std::string_view text) {
  // The padding length below relies on the cut text being no longer than size.
  const std::string_view cut = CutUtf8(text, size);
  std::memcpy(field, cut.data(), cut.size());
  // Zeroing the rest ends a shorter text for FieldText and leaves no old bytes in the field.
  std::memset(field + cut.size(), 0, size - cut.size());
}

bool ParseDataRecord(std::span<const uint8_t> slot, std::span<const uint8_t>& payload) {
  DataRecordHeader header;
  if (slot.size() < sizeof header) return false;
  std::memcpy(&header, slot.data(), sizeof header);
  if (header.kind != kRecordData) return false;
  const size_t length = header.payloadLength;  // read once: the peer may change the slot
  // The slot is known to hold the 12-byte header, so the subtraction cannot wrap; a 100-byte slot
  // allows at most 88 payload bytes.
  if (length > kMaxDataPayload || length > slot.size() - sizeof header) return false;
  payload = slot.subspan(sizeof header, length);
  return true;
}

bool ParseSessionControlRecord(std::span<const uint8_t> slot, SessionControlRecord& header,
                               std::span<const uint8_t>& picture) {
  // The copy happens before the kind test, so header may be overwritten even when the result is
  // false; picture changes only on success.
  if (!CopyRecord(slot, header)) return false;
  const size_t length = header.pictureLength;
  if (length > kMaxProfilePicture || length > slot.size() - sizeof header) return false;
  picture = slot.subspan(sizeof header, length);
  return true;
}

bool ParsePictureChunk(std::span<const uint8_t> slot, PictureChunkHeader& header, std::span<const uint8_t>& chunk) {
  if (!CopyRecord(slot, header)) return false;
  const size_t length = header.chunkLength;
  // CopyRecord has already ensured room for the header. A continuation other than 0 or 1 is
  // refused along with a bad length.
  if (length > kMaxPictureChunk || length > slot.size() - sizeof header || header.continuation > 1) return false;
  chunk = slot.subspan(sizeof header, length);
  return true;
}

size_t WriteDataRecord(std::span<uint8_t> slot, std::span<const uint8_t> payload) {
  DataRecordHeader header;
  if (payload.size() > kMaxDataPayload || slot.size() < sizeof header ||
      payload.size() > slot.size() - sizeof header) {
    return 0;
  }
  header.payloadLength = static_cast<uint32_t>(payload.size());
  std::memcpy(slot.data(), &header, sizeof header);
  // An empty span may have a null data pointer, which memcpy does not accept even for zero bytes.
  if (!payload.empty()) std::memcpy(slot.data() + sizeof header, payload.data(), payload.size());
  return sizeof header + payload.size();
}

size_t WriteSessionControlRecord(std::span<uint8_t> slot, SessionControlRecord header,
                                 std::span<const uint8_t> picture) {
  if (picture.size() > kMaxProfilePicture || slot.size() < sizeof header ||
      picture.size() > slot.size() - sizeof header) {
    return 0;
  }
  // Kind and length are set here, whatever the caller left in its copy of the header.
  header.kind = kRecordSessionControl;
  header.pictureLength = static_cast<uint32_t>(picture.size());
  std::memcpy(slot.data(), &header, sizeof header);
  if (!picture.empty()) std::memcpy(slot.data() + sizeof header, picture.data(), picture.size());
  return sizeof header + picture.size();
}

size_t WritePictureChunk(std::span<uint8_t> slot, PictureChunkHeader header, std::span<const uint8_t> chunk) {
  if (chunk.size() > kMaxPictureChunk || slot.size() < sizeof header || chunk.size() > slot.size() - sizeof header) {
    return 0;
  }
  header.kind = kRecordPictureChunk;
  header.chunkLength = static_cast<uint32_t>(chunk.size());
  std::memcpy(slot.data(), &header, sizeof header);
  if (!chunk.empty()) std::memcpy(slot.data() + sizeof header, chunk.data(), chunk.size());
  return sizeof header + chunk.size();
}

size_t PictureChunkCapacity(size_t slotSize) {
  // A slot with room for the header alone gives 0, which a caller cutting a picture must not use
  // as a step. A slot of 1024 gives 1000; one of 1000050 leaves 1000026 and is limited to 1000007.
  if (slotSize <= sizeof(PictureChunkHeader)) return 0;
  return std::min(slotSize - sizeof(PictureChunkHeader), kMaxPictureChunk);
}

SessionStatusRecord BuildSessionStatusRecord(const SessionStart& start) {
  SessionStatusRecord r;  // every field, the reserved block included, starts zeroed
  r.sessionId = start.sessionId;
  r.state = start.state;
  r.endReason = start.endReason;
  r.monitorIndex = start.monitorIndex;
  SetFieldText(r.displayName, start.displayName);
  r.outgoing = start.outgoing ? 1 : 0;
  r.initiator = start.initiator ? 1 : 0;
  r.password = start.password ? 1 : 0;
  r.hasWebLink = start.webLink.empty() ? 0 : 1;
  SetFieldText(r.webLink, start.webLink);
  r.show = start.show ? 1 : 0;
  r.released = start.released ? 1 : 0;
  return r;
}

SettingsRecord BuildBackendSettingsRecord(const BackendSettings& settings) {
  SettingsRecord r;
  r.partFlag1 = 1;
  r.proxyValid = 1;
  r.unattendedValid = 1;
  r.partFlag4 = 1;
  r.proxyMode = settings.proxyMode;
  // In other modes the four texts stay zeroed, even if the settings still hold values.
  if (settings.proxyMode == kProxyModeConfigured) {
    SetFieldText(r.proxyHost, settings.proxyHost);
    SetFieldText(r.proxyPort, settings.proxyPort);
    SetFieldText(r.proxyUser, settings.proxyUser);
    SetFieldText(r.proxyPassword, settings.proxyPassword);
  }
  // Only the flag is sent; unattendedHash keeps its zeros.
  r.unattended = settings.hasUnattendedPassword ? 1 : 0;
  r.hasAlias = settings.hasAlias ? 1 : 0;
  return r;
}

}  // namespace torvix
