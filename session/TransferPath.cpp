/*
 * Joins a transfer's folder to a relative path, and decides whether a path sent by the partner may
 * be used below such a folder. The decision checks the UTF-8 first, then cuts the path at each
 * backslash and puts every component through the tests for characters, ending and device names;
 * one refused component refuses the whole path. The join checks only for an empty folder, so a
 * partner's path must pass the other function first.
 */
#include "session/TransferPath.h"

#include <cctype>

#include "core/Text.h"

namespace torvix {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Windows opens the device for such a name in any folder, whatever follows the first dot.
bool IsDeviceName(std::string_view component) {
  // Without a dot, find gives npos and substr keeps the whole component. "nul .txt" becomes "nul "
  // here and "nul" once the spaces are gone, so it is still caught.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsIgnoringCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!EqualsIgnoringCase(stem, "COM") && !EqualsIgnoringCase(stem, "LPT")) return false;
  const std::string_view number = base.substr(3);
  // "COM1" is a device, while "COM0" and "COM10" remain usable names.
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3) count as digits there too.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool IsAcceptableComponent(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return false;
    switch (c) {
      case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return false;
      default: break;
    }
  }
  if (component.back() == '.' || component.back() == ' ') return false;
  return !IsDeviceName(component);
}

}  // namespace

std::string JoinTransferPath(std::string_view folder, std::string_view relative) {
  if (folder.empty()) return {};
  std::string path(folder);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += relative;
  return path;
}

bool IsAcceptablePartnerPath(std::string_view relative) {
  if (relative.empty() || !IsValidUtf8(relative)) return false;
  for (size_t start = 0;;) {
    const size_t end = relative.find('\\', start);
    // For the last component end is npos, and substr clamps the huge count to what is left. A
    // leading, doubled or trailing backslash yields an empty component, which is refused.
    if (!IsAcceptableComponent(relative.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace torvix
