// What the problem report reads from "settings.conf": the upload host (built in, or the
// "report_server" key), the upload account and the proxy.
//
// The file is the one the rest of the program uses on this machine: the machine-wide one
// when the service is installed, else the user's; when the machine-wide one cannot be read,
// the user's. The upload account has no built-in value. Any thread.
#pragma once

#include <string>

#include "core/ConfigFiles.h"
#include "net/HttpClient.h"

namespace torvix {

struct ReportSettings {
  std::string host;
  std::string user;
  std::string password;
  bool useProxy = false;  // proxy mode not 0 and proxy host and port both set
  HttpProxy proxy;

  bool HasAccount() const { return !user.empty() && !password.empty(); }
};

// False when no file could be read; `settings` then holds the built-in host only.
bool ReadReportSettings(bool serviceInstalled, const ConfigSeams& seams, ReportSettings& settings);

}  // namespace torvix
