// What the updater is told on its command line, and what it accepts.
//
// The background process starts the updater copy with three arguments: the mode
// ("--updating_service" or "--updating_portable"), the download path that the control server
// announced, and the file name of the executable to replace. The path goes into the GET
// request's line and the name names the file that is replaced and started again, so both
// are checked where the updater is started and again where the updater reads them:
// - a download path starts with "/" and holds no quote, no blank and no control character
//   (nothing that could end the request line or the argument early);
// - a target name is a plain file name ending in ".exe" (no "\", "/", ":", "..", quote or
//   control character, no leading blank), and never the updater's own copy or the download;
// - the argument text fits the 535 characters the updater's command line has room for.
// Portable and stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvix {

inline constexpr size_t kUpdaterArgumentsLimit = 535;
inline constexpr char kUpdaterCopyName[] = "TorvixUpdater.exe";
inline constexpr char kDownloadFileName[] = "update.exe";
inline constexpr char kUpdatingServiceMode[] = "--updating_service";
inline constexpr char kUpdatingPortableMode[] = "--updating_portable";

bool IsAcceptableDownloadPath(std::string_view path);
bool IsAcceptableTargetName(std::string_view name);

// `<mode> "<path>" "<name>"`, or nothing when either is not acceptable or the text would be
// longer than kUpdaterArgumentsLimit.
std::optional<std::string> UpdaterArguments(bool service, std::string_view path, std::string_view name);

}  // namespace torvix
