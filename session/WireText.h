#pragma once
// Length-prefixed UTF-8 texts inside packets. A sender cuts a text that does not fit its
// length field on a character boundary; size and writer use the same cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/PacketBuffer.h"
#include "core/Text.h"

namespace torvix {

inline constexpr size_t kMaxText8 = 0xFF;
inline constexpr size_t kMaxText16 = 0xFFFF;
inline constexpr size_t kMaxText32 = 0x7FFFFFFF;  // a set top bit means "no text"

inline std::string_view FitText(const std::string& text, size_t maxBytes) {
  return text.size() <= maxBytes ? std::string_view(text) : CutUtf8(text, maxBytes);
}

inline void WriteText8(PacketBuffer& out, const std::string& text) {
  const std::string_view cut = FitText(text, kMaxText8);
  out.WriteU8(static_cast<uint8_t>(cut.size()));
  out.WriteBytes(cut.data(), cut.size());
}

inline void WriteText16(PacketBuffer& out, const std::string& text, size_t maxBytes = kMaxText16) {
  const std::string_view cut = FitText(text, maxBytes);
  out.WriteU16(static_cast<uint16_t>(cut.size()));
  out.WriteBytes(cut.data(), cut.size());
}

inline void WriteText32(PacketBuffer& out, const std::string& text) {
  const std::string_view cut = FitText(text, kMaxText32);
  out.WriteU32(static_cast<uint32_t>(cut.size()));
  out.WriteBytes(cut.data(), cut.size());
}

inline bool ReadText8(PacketBuffer& in, std::string& text) {
  uint8_t length = 0;
  return in.ReadU8(length) && in.ReadText(text, length);
}

inline bool ReadText16(PacketBuffer& in, std::string& text) {
  uint16_t length = 0;
  return in.ReadU16(length) && in.ReadText(text, length);
}

// A length with its top bit set stands for no text (and no text bytes).
inline bool ReadText16OrNone(PacketBuffer& in, std::string& text) {
  uint16_t length = 0;
  if (!in.ReadU16(length)) return false;
  if (length & 0x8000u) {
    text.clear();
    return true;
  }
  return in.ReadText(text, length);
}

inline bool ReadText32OrNone(PacketBuffer& in, std::string& text) {
  uint32_t length = 0;
  if (!in.ReadU32(length)) return false;
  if (length & 0x80000000u) {
    text.clear();
    return true;
  }
  return in.ReadText(text, length);
}

}  // namespace torvix
