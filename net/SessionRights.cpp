/*
 * Holds the rules on what a peer may do and carries settings between the configuration and the
 * record exchanged with it. The four May functions allow everything outside the service; within it
 * their second argument decides. The two record functions are counterparts: one fills a record
 * from the configuration, the other loads the configuration, applies a record and saves it.
 */
#include "net/SessionRights.h"

#include "core/ConfigFiles.h"
#include "core/Log.h"

namespace torvix {

bool MayChangeSettings(bool service, bool channelElevated) { return !service || channelElevated; }

bool MayReadProxyCredentials(bool service, bool channelElevated) { return !service || channelElevated; }

bool MayAnswerRequest(bool service, bool fromDisplay) { return !service || fromDisplay; }

bool MayElevate(bool service, bool acceptedAsAdministrator) { return !service || acceptedAsAdministrator; }

bool SessionTakesProcess(bool service, const WaitingSession& session, const ConnectingProcess& process) {
  if (!session.waiting || session.processType != process.processType) return false;
  // An elevated wait takes only an elevated process; otherwise an elevated process would
  // run a session the user did not accept with administrator rights.
  const bool rightsFit = session.elevatedWait ? process.elevated : (session.administrator || !process.elevated);
  if (!rightsFit) return false;
  if (!service) return true;  // one user runs every process here
  // Zero is refused first, so it can never match a session whose expected process ID is also zero.
  if (process.processId == 0) return false;
  return process.processId == session.expectedProcessId || process.startedHere;
}

SettingsRecord SettingsRecordFor(const GlobalConfig& config, bool withCredentials) {
  BackendSettings settings;
  settings.proxyMode = static_cast<uint32_t>(config.proxyMode);
  settings.proxyHost = config.proxyHost;
  settings.proxyPort = config.proxyPort;
  if (withCredentials) {
    settings.proxyUser = config.proxyUsername;
    settings.proxyPassword = config.proxyPassword;
  }
  // Only whether a password or alias is set goes into the record, not its text.
  settings.hasUnattendedPassword = !config.unattendedPassword.empty();
  settings.hasAlias = !config.alias.empty();
  return BuildBackendSettingsRecord(settings);
}

SettingsChange ApplySettingsRecord(const SettingsRecord& record, GlobalConfig& config) {
  // Loading comes first, as the record may carry only some parts and the rest is saved as loaded.
  config.Load();
  bool proxyChanged = false;
  if (record.proxyValid != 0) {
    // An unknown mode skips the proxy part only; the unattended part below is still applied.
    if (record.proxyMode > kProxyModeConfigured) {
      WriteLog("SessionHandler", kLogWarning, "Settings with unknown proxy mode %u ignored", record.proxyMode);
    } else {
      proxyChanged = true;
      // Cleared for every accepted mode, so switching away from a configured proxy leaves no old
      // host or credentials behind.
      config.proxyHost.clear();
      config.proxyPort.clear();
      config.proxyUsername.clear();
      config.proxyPassword.clear();
      config.proxyMode = static_cast<int>(record.proxyMode);
      if (record.proxyMode == kProxyModeConfigured) {
        config.proxyHost = FieldText(record.proxyHost);
        config.proxyPort = FieldText(record.proxyPort);
        config.proxyUsername = FieldText(record.proxyUser);
        config.proxyPassword = FieldText(record.proxyPassword);
      }
    }
  }
  if (record.unattendedValid != 0) {
    // A valid part with `unattended` 0 removes the password; an invalid part leaves it alone.
    config.unattendedPassword.clear();
    if (record.unattended != 0) config.unattendedPassword = FieldText(record.unattendedHash);
  }
  config.Save();
  // An accepted proxy part asks for a reconnect even when its values equal the old ones.
  return proxyChanged || record.partFlag1 != 0 ? SettingsChange::kSavedReconnect : SettingsChange::kSaved;
}

bool TokensEqual(const SessionToken& a, const SessionToken& b) {
  // Collects the differing bits of all bytes instead of stopping at the first mismatch, so the
  // running time does not tell how many leading bytes were right.
  uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace torvix
