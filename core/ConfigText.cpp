/*
 * Turns the bytes of a configuration file into key and value pairs and back, and interprets two
 * kinds of text: stored secrets and proxy settings. The reader decodes its whole input in the
 * constructor; ReadConfigLine and Next then advance one shared position. The writer only appends
 * to one byte string, which starts with the mark its constructor puts there. SealSecret and
 * OpenSecret are the two directions of one stored form, told apart from clear text by its prefix.
 */
#include "core/ConfigText.h"

#include <vector>

#include "core/Text.h"

namespace torvix {

ConfigLineReader::ConfigLineReader(std::string_view bytes) {
  std::u16string raw;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    raw = Utf8ToUtf16(bytes.substr(3));
  } else {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') bytes.remove_prefix(2);
    raw.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      // Both bytes pass through uint8_t because char may be signed: E4 00 has to give 00E4, while
      // a sign-extended E4 would give FFE4. An odd byte at the end forms no character and is
      // dropped.
      raw.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
  }
  text_.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == u'\r' && i + 1 < raw.size() && raw[i + 1] == u'\n') continue;
    text_.push_back(raw[i]);
  }
}

bool ConfigLineReader::Next(char16_t& c) {
  if (at_ >= text_.size()) return false;
  c = text_[at_++];
  return true;
}

// Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c". On false, key and value
// may hold a partial line, and after an over-long part the position is in mid-line, so a further
// call would not start at a line's beginning.
bool ConfigLineReader::ReadConfigLine(std::u16string& key, std::u16string& value) {
  key.clear();
  value.clear();
  std::u16string* part = &key;
  for (char16_t c; Next(c);) {
    if (c == u'\n') return true;
    if (c == u'=' && part == &key) {
      part = &value;
      continue;
    }
    if (part->size() >= kConfigPartLimit) return false;
    part->push_back(c);
  }
  return false;
}

ConfigLineWriter::ConfigLineWriter() { bytes_ = "\xFF\xFE"; }

void ConfigLineWriter::Put(char16_t c) {
  bytes_.push_back(static_cast<char>(c & 0xFF));
  bytes_.push_back(static_cast<char>(c >> 8));
}

void ConfigLineWriter::Write(std::u16string_view text) {
  for (char16_t c : text) {
    if (c != u'\r' && c != u'\n') Put(c);
  }
}

void ConfigLineWriter::EndLine() {
  Put(u'\r');
  Put(u'\n');
}

void ConfigLineWriter::WriteConfigLine(std::u16string_view key, std::u16string_view value) {
  Write(key);
  Put(u'=');
  Write(value);
  EndLine();
}

void ConfigLineWriter::WriteConfigLineUtf8(std::u16string_view key, std::string_view value) {
  if (key.empty() || value.empty()) return;
  WriteConfigLine(key, Utf8ToUtf16(value));
}

bool SealSecret(ISecretProtector& protector, std::string_view clear, std::string& stored) {
  std::string blob;
  if (!protector.Protect(clear, blob)) return false;
  stored = std::string(kSealedPrefix) + Base64Encode(blob);
  return true;
}

StoredSecret OpenSecret(ISecretProtector& protector, std::string_view stored, std::string& clear) {
  if (stored.substr(0, kSealedPrefix.size()) != kSealedPrefix) {
    clear = stored;
    return StoredSecret::kClear;
  }
  const std::vector<uint8_t> blob = Base64Decode(stored.substr(kSealedPrefix.size()));
  if (!blob.empty() &&
      protector.Unprotect(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()), clear)) {
    return StoredSecret::kOpened;
  }
  // A failed Unprotect may have touched clear, so it is set again, to the sealed text with its
  // prefix. Callers must check for kForeign before sealing the result, or it would be sealed
  // twice.
  clear = stored;
  return StoredSecret::kForeign;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// From a list like "http=a:1;https=b:2" (";" or blanks between entries) the entry to use.
std::string_view ChooseEntry(std::string_view text) {
  std::string_view first, http, https;
  size_t at = 0;
  // The bound includes size() because substr accepts that position and yields an empty entry,
  // which is skipped; after the last entry, at becomes size() + 1 and ends the loop.
  while (at <= text.size()) {
    size_t end = text.find_first_of("; \t", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (first.empty()) first = entry;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view scheme = entry.substr(0, eq);
    if (scheme == "https" && https.empty()) https = entry.substr(eq + 1);
    if (scheme == "http" && http.empty()) http = entry.substr(eq + 1);
  }
  if (!https.empty()) return https;
  if (!http.empty()) return http;
  // Reached when neither scheme gave an address: "socks=c:3" yields "c:3", and a plain "proxy:80"
  // is used whole.
  const size_t eq = first.find('=');
  return eq == std::string_view::npos ? first : first.substr(eq + 1);
}

}  // namespace

void ParseProxyText(std::string_view text, std::string& host, std::string& port) {
  std::string_view entry = ChooseEntry(Trim(text));
  const size_t scheme = entry.find("://");
  if (scheme != std::string_view::npos) entry.remove_prefix(scheme + 3);
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) entry = entry.substr(0, slash);
  if (!entry.empty() && entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close != std::string_view::npos) {
      // For "[::1]:3128" close is 4, so the host is the three characters "::1" and rest is
      // ":3128". Handling brackets first keeps the colons inside them from being taken for the
      // port separator.
      host = entry.substr(1, close - 1);
      const std::string_view rest = entry.substr(close + 1);
      port = rest.size() > 1 && rest.front() == ':' ? rest.substr(1) : std::string_view();
      return;
    }
  }
  const size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) {
    host = entry;
    port.clear();
    return;
  }
  host = entry.substr(0, colon);
  port = entry.substr(colon + 1);
}

}  // namespace torvix
