// The text layer of the configuration files: UTF-16 little-endian with a byte-order mark,
// lines ended by CR LF, read and written whole, exactly as the platform's Unicode text
// mode does it (so files of older versions read the same). Portable; no file access.
//
// Secrets in the files (passwords, password hashes) are stored sealed: "dpapi:" followed
// by the base64 of the protector's blob. A value without that prefix is a clear value
// written by an older version.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvix {

inline constexpr size_t kConfigPartLimit = 4095;  // characters of a key or a value

// Decodes a whole file: a UTF-16LE byte-order mark is skipped, a UTF-8 one makes the rest
// UTF-8; without a mark the bytes are UTF-16LE. CR LF becomes LF, as in text mode.
class ConfigLineReader {
 public:
  explicit ConfigLineReader(std::string_view fileBytes);

  // One "key=value" line: the first "=" ends the key, the line feed ends the value; a line
  // without "=" is all key with an empty value. False at the end of the text (a last line
  // without line break is not read) or when key or value exceeds kConfigPartLimit.
  bool ReadConfigLine(std::u16string& key, std::u16string& value);

  // The next character; false at the end.
  bool Next(char16_t& c);

 private:
  std::u16string text_;
  size_t at_ = 0;
};

// Builds a file: the byte-order mark first, then one line per call.
class ConfigLineWriter {
 public:
  ConfigLineWriter();

  // key "=" value and a line break. Line breaks inside key or value are dropped, so no
  // value can add a line of its own to the file.
  void WriteConfigLine(std::u16string_view key, std::u16string_view value);
  // Converts the value; writes nothing when key or value is empty.
  void WriteConfigLineUtf8(std::u16string_view key, std::string_view value);
  // Text as it stands (line breaks dropped), then optionally a line break.
  void Write(std::u16string_view text);
  void EndLine();

  const std::string& Bytes() const { return bytes_; }

 private:
  void Put(char16_t c);
  std::string bytes_;
};

// What protects the stored secrets (Windows data protection in the product).
class ISecretProtector {
 public:
  virtual ~ISecretProtector() = default;
  virtual bool Protect(std::string_view clear, std::string& blob) = 0;
  virtual bool Unprotect(std::string_view blob, std::string& clear) = 0;
};

inline constexpr std::string_view kSealedPrefix = "dpapi:";

// The stored form of a secret; false when the protector failed (nothing may be stored then).
bool SealSecret(ISecretProtector& protector, std::string_view clear, std::string& stored);

enum class StoredSecret {
  kClear,    // no sealed form: a clear value of an older version, taken as it is
  kOpened,   // sealed and opened
  kForeign,  // sealed, but this account or machine cannot open it: kept as it stands
};
StoredSecret OpenSecret(ISecretProtector& protector, std::string_view stored, std::string& clear);

// The Windows proxy text as host and port. "host:port" and "scheme://host:port" give host
// and port; per-protocol lists ("http=a:1;https=b:2") use the https entry, else the http
// one, else the first; "[v6]:port" keeps the brackets' content as host. Never fails:
// a text without a port gives the text as host and an empty port.
void ParseProxyText(std::string_view text, std::string& host, std::string& port);

}  // namespace torvix
