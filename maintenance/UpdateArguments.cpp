#include "maintenance/UpdateArguments.h"

#include <algorithm>
#include <cctype>

namespace torvix {
namespace {

// A quote or blank would split the argument; a control character (CR, LF, NUL) would end or
// extend the request line.
bool IsPlainCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F && c != '"';
}

// A file name may hold blanks (the argument is quoted), but no quote or control character.
bool IsNameCharacter(char c) { return c == ' ' || IsPlainCharacter(c); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool IsAcceptableDownloadPath(std::string_view path) {
  return !path.empty() && path.front() == '/' && std::all_of(path.begin(), path.end(), IsPlainCharacter);
}

bool IsAcceptableTargetName(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  if (name.size() <= kExe.size() || !EqualsIgnoringCase(name.substr(name.size() - kExe.size()), kExe)) return false;
  if (name.front() == ' ' || !std::all_of(name.begin(), name.end(), IsNameCharacter)) return false;
  if (name.find_first_of("\\/:") != std::string_view::npos || name.find("..") != std::string_view::npos) return false;
  return !EqualsIgnoringCase(name, kUpdaterCopyName) && !EqualsIgnoringCase(name, kDownloadFileName);
}

std::optional<std::string> UpdaterArguments(bool service, std::string_view path, std::string_view name) {
  if (!IsAcceptableDownloadPath(path) || !IsAcceptableTargetName(name)) return std::nullopt;
  std::string text = service ? kUpdatingServiceMode : kUpdatingPortableMode;
  text.append(" \"").append(path).append("\" \"").append(name).append("\"");
  if (text.size() > kUpdaterArgumentsLimit) return std::nullopt;
  return text;
}

}  // namespace torvix
