/*
 * Converts text between UTF-8 and UTF-16, checks and cuts UTF-8, and turns bytes into Base64,
 * big-endian words and readable sizes. One strict decoder serves both Utf8ToUtf16 and IsValidUtf8,
 * so a text counts as valid exactly when its conversion has to put in no replacement character.
 * The functions keep no state between calls. Malformed text is ordinary input: it becomes U+FFFD,
 * gives false or ends the decoding early.
 */
#include "core/Text.h"


namespace torvix {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes one character at `i`. Returns the code point, or -1 for a malformed sequence; `i`
// then stands after the maximal ill-formed subpart (the rule Windows' converter follows, so
// each bad subpart becomes exactly one U+FFFD).
int32_t DecodeUtf8At(std::string_view s, size_t& i) {
  // The cast matters where char is signed: a lead byte such as 0xE2 would otherwise compare as
  // negative. The caller guarantees i < s.size().
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t need;
  uint32_t cp;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte only:
  // after 0xE0 it starts at 0xA0, since anything lower would be an overlong form of a shorter
  // sequence.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // A stray continuation byte, 0xC0, 0xC1 or anything above 0xF4 can start no character.
    // Skipping it keeps the callers' loops moving.
    ++i;
    return -1;
  }
  ++i;
  for (size_t k = 0; k < need; ++k) {
    if (i >= s.size()) return -1;
    const uint8_t b = byte(i);
    // The offending byte is not consumed, because it may start a character itself: E2 82 41 gives
    // one failure and then "A".
    if (b < lo || b > hi) return -1;
    lo = 0x80; hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return static_cast<int32_t>(cp);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: each unit written uses up at least one byte, and a four-byte character
  // gives two units.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const int32_t cp = DecodeUtf8At(utf8, i);
    if (cp < 0) {
      out.push_back(kReplacement);
    } else if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split in halves: U+1F600 gives v = 0xF600 and
      // so the pair D83D DE00.
      const uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Three bytes per unit is the worst case; a surrogate pair needs four bytes for its two units.
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (DecodeUtf8At(bytes, i) < 0) return false;
  }
  return true;
}

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte cut off and exists because the text is longer than maxBytes. For
  // 61 C3 A9 and a limit of 2, end steps from A9 back to C3 and only "a" is left. The result is a
  // view into the caller's text.
  size_t end = maxBytes;
  // Step back over continuation bytes so that the cut lands before a lead byte.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string Base64Encode(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  const size_t rest = length - i;
  if (rest > 0) {
    // Missing low bytes count as zero bits. The single byte 0x4D gives v = 0x4D0000, whose first
    // two sextets are 19 and 16, hence "TQ==".
    uint32_t v = uint32_t{p[i]} << 16;
    if (rest == 2) v |= uint32_t{p[i + 1]} << 8;
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  for (const char c : text) {
    const int v = Base64Value(c);
    if (v < 0) break;  // "=", the end of the text or a foreign character
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // A single leftover character carries only six bits, less than a byte, and is dropped.
  if (count >= 2) {
    // Moves the partial group to where a full one would have its top bytes: "TQ" is 0x4D0, shifted
    // by 12 it is 0x4D0000, and the top byte is 0x4D.
    group <<= 6 * (4 - count);
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (count == 3) out.push_back(static_cast<uint8_t>(group >> 8));
  }
  return out;
}

uint64_t ReadBigEndianU64(const uint8_t* bytes, size_t offset) {
  uint64_t v = 0;
  for (size_t k = 0; k < 8; ++k) v = (v << 8) | bytes[offset + k];
  return v;
}

void WriteBigEndianU64(uint8_t* bytes, size_t offset, uint64_t value) {
  // The inverse of ReadBigEndianU64: the shift runs from 56 down to 0. The caller provides room
  // for eight bytes at the offset.
  for (size_t k = 0; k < 8; ++k) bytes[offset + k] = static_cast<uint8_t>(value >> (56 - 8 * k));
}

std::string FormatFileSize(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
  uint64_t value = bytes;
  uint64_t remainder = 0;
  int unit = 0;
  // Only the remainder of the last division is kept, as smaller parts hardly touch the tenths.
  // Stopping at unit 3 keeps kUnits in range, so larger sizes stay in GB.
  while (value >= 1024 && unit < 3) {
    remainder = value % 1024;
    value /= 1024;
    ++unit;
  }
  // Tenths of the unit, rounded half up, in integers: no floating-point rounding twice over
  // and no decimal comma from the process locale. value < 2^34 here, so nothing overflows.
  const uint64_t tenths = ((value * 1024 + remainder) * 10 + 512) / 1024;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
  }
  text += ' ';
  text += kUnits[unit];
  return text;
}

}  // namespace torvix
