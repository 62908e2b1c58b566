// Base64 decoding of arbitrary text never reads past its input, and what it decodes
// encodes back to the same prefix of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<uint8_t> bytes = torvix::Base64Decode(text);
  const std::string again = torvix::Base64Encode(bytes.data(), bytes.size());
  // Whole groups of four re-encode exactly; the last group may differ in its padding bits.
  const size_t whole = bytes.size() / 3 * 4;
  if (again.compare(0, whole, text, 0, whole) != 0) std::abort();
  const std::u16string wide = torvix::Utf8ToUtf16(text);
  if (torvix::IsValidUtf8(text) && torvix::Utf16ToUtf8(wide) != text) std::abort();
  return 0;
}
