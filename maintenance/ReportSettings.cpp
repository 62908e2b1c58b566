/*
 * Fills a ReportSettings from the configuration, trying the machine-wide file first when the
 * service is installed and then the user's. Read loads one file under the config's mutex, and Take
 * copies the values out before the GlobalConfig goes.
 */
#include "maintenance/ReportSettings.h"

#include <mutex>
#include <optional>

#include "net/ServerEndpoints.h"

namespace torvix {
namespace {

void Take(GlobalConfig& config, ReportSettings& settings) {
  settings.host = ResolveServerEndpoints([&](const char* key) -> std::optional<std::string> {
                    return config.ExtraValue(key);
                  }).reportHost;
  settings.user = config.reportUser;
  settings.password = config.reportPassword;
  // Mode 1 with a host but no port gives false, and settings.proxy is then empty.
  settings.useProxy = config.proxyMode != 0 && !config.proxyHost.empty() && !config.proxyPort.empty();
  settings.proxy = settings.useProxy ? HttpProxy{config.proxyHost, config.proxyPort, config.proxyUsername,
                                                 config.proxyPassword}
                                     : HttpProxy{};
}

bool Read(bool machineWide, const ConfigSeams& seams, ReportSettings& settings) {
  GlobalConfig config(machineWide, seams);
  // Declared after `config`, so the mutex is unlocked before it is destroyed with its owner.
  std::lock_guard lock(config.mutex);
  if (!config.Load()) return false;
  Take(config, settings);
  return true;
}

}  // namespace

bool ReadReportSettings(bool serviceInstalled, const ConfigSeams& seams, ReportSettings& settings) {
  settings = ReportSettings{};
  settings.host = kDefaultReportServerHost;
  // Only a failed read falls through; a machine-wide file without an account still ends the
  // search.
  if (serviceInstalled && Read(true, seams, settings)) return true;
  return Read(false, seams, settings);
}

}  // namespace torvix
