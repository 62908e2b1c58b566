/*
 * Reads and changes the stored settings for the control-server connection. LoadLocked refreshes
 * config_ and copies token, endpoints and proxy into the last-read members. ReadConnection and
 * Endpoints answer from those copies, so they still work after a failed load, while the password
 * hash and the start flags are taken from config_ only after a successful one.
 */
#include "net/ControllerSettings.h"

#include <optional>
#include <utility>

#include "core/ConfigFiles.h"
#include "core/Log.h"

namespace torvix {
namespace {

// Returns a reference, so ClearStartFlag can write through it. kStartFrontend leaves the switch
// and shares the final return.
bool& FlagOf(GlobalConfig& config, StartFlag flag) {
  switch (flag) {
    case StartFlag::kJustUpdateFailed:
      return config.justUpdateFailed;
    case StartFlag::kJustInstalled:
      return config.justInstalled;
    case StartFlag::kJustUpdated:
      return config.justUpdated;
    case StartFlag::kStartFrontend:
      break;
  }
  return config.startFrontend;
}

}  // namespace

ControllerSettings::ControllerSettings(GlobalConfig& config, std::string controlPort)
    : config_(config), controlPort_(std::move(controlPort)) {}

bool ControllerSettings::LoadLocked() {
  if (!config_.Load()) return false;
  // A token held back by a failed load replaces the one just read. This comes before lastToken_ is
  // copied, which would otherwise go back to the older token of the file.
  if (unsavedToken_) {
    config_.addressToken = std::move(*unsavedToken_);
    unsavedToken_.reset();
    config_.Save();
  }
  lastToken_ = config_.addressToken;
  lastEndpoints_ = ResolveServerEndpoints([this](const char* key) -> std::optional<std::string> {
    return config_.ExtraValue(key);
  });
  // Loading has just asked Windows for the user's proxy when the mode says so.
  lastProxy_.mode = static_cast<uint32_t>(config_.proxyMode);
  lastProxy_.host = config_.proxyHost;
  lastProxy_.port = config_.proxyPort;
  lastProxy_.user = config_.proxyUsername;
  lastProxy_.password = config_.proxyPassword;
  return true;
}

IControllerSettings::Connection ControllerSettings::ReadConnection() {
  Connection connection;
  std::lock_guard<std::mutex> lock(config_.mutex);
  if (!LoadLocked()) TLOG(kLogWarning, "Connecting with the settings read last");
  connection.controlHost = lastEndpoints_.controlHost;
  connection.controlPort = controlPort_;
  connection.addressToken = lastToken_;
  connection.proxy = lastProxy_;
  return connection;
}

void ControllerSettings::StoreAddressToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(config_.mutex);
  if (!LoadLocked()) {
    // Saving now would replace every other setting by its default.
    TLOG(kLogWarning, "Address token saved later: the settings could not be read");
    lastToken_ = token;
    // A second token arriving before a successful load replaces the first, so only the newest is
    // written.
    unsavedToken_ = token;
    return;
  }
  config_.addressToken = token;
  lastToken_ = token;
  config_.Save();
}

std::string ControllerSettings::UnattendedPasswordHash() {
  std::lock_guard<std::mutex> lock(config_.mutex);
  if (!LoadLocked()) return {};
  return config_.unattendedPassword;
}

bool ControllerSettings::HasStartFlag(StartFlag flag) {
  std::lock_guard<std::mutex> lock(config_.mutex);
  return LoadLocked() && FlagOf(config_, flag);
}

void ControllerSettings::ClearStartFlag(StartFlag flag) {
  std::lock_guard<std::mutex> lock(config_.mutex);
  // A flag that is already clear causes no write to the file.
  if (!LoadLocked() || !FlagOf(config_, flag)) return;
  FlagOf(config_, flag) = false;
  config_.Save();
}

ServerEndpoints ControllerSettings::Endpoints() {
  std::lock_guard<std::mutex> lock(config_.mutex);
  // The result can be ignored: a failed load leaves lastEndpoints_ as it was.
  LoadLocked();
  return lastEndpoints_;
}

}  // namespace torvix
