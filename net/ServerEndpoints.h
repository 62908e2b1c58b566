// Where the program finds the maker's servers.
//
// The host names are settings: built-in defaults here, each overridable by a key in
// "settings.conf". The background process reads that file from the machine-wide data
// folder when it is the service (a folder only administrators can write) and from the
// user's folder when it is a local background process (which runs as that user anyway), so
// no unprivileged user can redirect the service. The problem report, a process of the user,
// reads the file as its upload does. The ports are fixed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace torvix {

inline constexpr const char* kDefaultControlServerHost = "control.torvix.de";
inline constexpr const char* kDefaultUpdateServerHost = "update.torvix.de";
inline constexpr const char* kDefaultWebServerHost = "www.torvix.de";
inline constexpr const char* kDefaultReportServerHost = "www.torvix.de";

inline constexpr const char* kControlServerPort = "8020";
inline constexpr const char* kUpdateServerPort = "443";
inline constexpr const char* kWebServerPort = "443";
inline constexpr const char* kReportServerPort = "443";

// The keys in "settings.conf".
inline constexpr const char* kControlServerKey = "control_server";
inline constexpr const char* kUpdateServerKey = "update_server";
inline constexpr const char* kWebServerKey = "web_server";
inline constexpr const char* kReportServerKey = "report_server";

struct ServerEndpoints {
  std::string controlHost = kDefaultControlServerHost;
  std::string updateHost = kDefaultUpdateServerHost;
  std::string webHost = kDefaultWebServerHost;
  std::string reportHost = kDefaultReportServerHost;  // takes the problem reports
};

// The endpoints with every key that `lookup` finds (non-empty) in place of its default.
ServerEndpoints ResolveServerEndpoints(const std::function<std::optional<std::string>(const char* key)>& lookup);

}  // namespace torvix
