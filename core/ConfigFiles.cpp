/*
 * Loads and saves three small text files: program-wide settings, per-user settings, and a list of
 * recent connections with password hashes. A load reads the whole file into memory, splits it into
 * keys or characters and opens sealed secrets; a save rebuilds the full text from the fields and
 * replaces the file. Because a save starts from memory, a record has to be loaded before it is
 * changed and saved. The same holds for the connection list, whose entries start empty: Reload
 * comes before the first Add, or the older entries on disk are lost. Retry and sealing helpers are
 * shared by the classes.
 */
#include "core/ConfigFiles.h"

#include <algorithm>
#include <climits>

#include "core/ConfigPlatform.h"
#include "core/Log.h"
#include "core/Text.h"

namespace torvix {
namespace {

// These spellings are the file format. After a rename, GlobalConfig would treat the old line as an
// unknown key and leave the field empty, while LocalConfig would ignore the line and drop it at
// the next save.
constexpr std::u16string_view kProxyMode = u"proxy_mode";
constexpr std::u16string_view kProxyHost = u"proxy_host";
constexpr std::u16string_view kProxyPort = u"proxy_port";
constexpr std::u16string_view kProxyUsername = u"proxy_username";
constexpr std::u16string_view kProxyPassword = u"proxy_password";
constexpr std::u16string_view kUnattendedPassword = u"unattended_password";
constexpr std::u16string_view kReportUser = u"report_user";
constexpr std::u16string_view kReportPassword = u"report_password";
constexpr std::u16string_view kAlias = u"alias";
constexpr std::u16string_view kAddressToken = u"address_token";
constexpr std::u16string_view kJustUpdated = u"just_updated";
constexpr std::u16string_view kJustInstalled = u"just_installed";
constexpr std::u16string_view kJustUpdateFailed = u"just_update_failed";
constexpr std::u16string_view kStartFrontend = u"start_frontend";
constexpr std::u16string_view kDisplayName = u"display_name";
constexpr std::u16string_view kTrayUuid = u"tray_uuid";

// Counted in UTF-16 units while reading, before the conversion to UTF-8.
constexpr size_t kAddressLimit = 255;
// A SHA-256 hash in hex takes 256 / 4 = 64 characters.
constexpr size_t kClearHashLimit = 64;

// Decimal like the C runtime reads it: blanks, a sign, digits; saturated to int.
int ParseDecimal(std::u16string_view text) {
  // Parsing stops at the first non-digit and never fails: " -12x" gives -12, and empty text or
  // plain letters give 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // The cap is one above INT_MAX so that a negated value can still reach INT_MIN exactly; a
    // positive one is brought back to INT_MAX by the clamp below. Capping at each digit also keeps
    // long digit runs from overflowing the long long.
    value = std::min<long long>(value * 10 + (text[i] - u'0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Opens and reads the file with the retries of every configuration load. A missing file is
// created empty and tried again at once.
bool ReadWithRetries(const std::string& path, std::string& bytes) {
  int error = 0;
  // Each pass counts as an attempt, including one that only created the file. If every attempt
  // fails with a pause, the caller waits 20 x 100 ms = 2 s, normally with the record's mutex held.
  for (int attempt = 0; attempt < kConfigOpenAttempts; ++attempt) {
    switch (config_platform::ReadWholeFile(path, bytes, error)) {
      case config_platform::ReadResult::kOk: return true;
      case config_platform::ReadResult::kMissing:
        // No pause after a successful creation, since the next pass can read the new file right
        // away.
        if (!config_platform::CreateEmptyTextFile(path, error)) config_platform::SleepMs(kConfigRetryMs);
        break;
      case config_platform::ReadResult::kFailed: config_platform::SleepMs(kConfigRetryMs); break;
    }
  }
  TLOG(kLogError, "Loading config failed %d", error);
  return false;
}

bool ReplaceWithRetries(const std::string& path, const std::string& bytes, int attempts) {
  int error = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The pause comes before a retry and not after the last failure: 20 attempts wait at most 19 x
    // 100 ms, and a single attempt never waits.
    if (attempt > 0) config_platform::SleepMs(kConfigRetryMs);
    if (config_platform::ReplaceWholeFile(path, bytes, error)) return true;
  }
  TLOG(kLogError, "Saving config failed %d", error);
  return false;
}

// A secret as it goes into a file: a stored form kept from the load, or freshly sealed.
// Nothing is written when sealing fails, because a clear value must never be stored.
bool StoredFormOf(ISecretProtector& protector, const std::string& value, const std::string& foreign,
                  std::string& stored) {
  // The field still holds the unopened stored form, so it is passed through. Sealing it again
  // would wrap it twice, and the account that can open it would get sealed text instead of the
  // password. A newly set password differs from the kept form and is sealed below.
  if (!foreign.empty() && value == foreign) {
    stored = value;
    return true;
  }
  if (SealSecret(protector, value, stored)) return true;
  TLOG(kLogError, "Could not protect a stored password");
  return false;
}

}  // namespace

// ---- GlobalConfig ----

GlobalConfig::GlobalConfig(bool machineWideFile, ConfigSeams seams)
    : machineWide(machineWideFile), seams_(std::move(seams)) {
  // Machine scope is used even when the file is per user, so other accounts of this machine can
  // open these secrets. The check reads seams_ because the parameter has already been moved from.
  if (seams_.protector == nullptr) ownProtector_ = config_platform::CreateProtector(true);
}

// A path given through the seams wins, and machineWide then has no effect on the location.
bool GlobalConfig::Path(std::string& path) const {
  if (!seams_.filePath.empty()) {
    path = seams_.filePath;
    return true;
  }
  if (config_platform::DataFilePath(machineWide, "settings.conf", path)) return true;
  TLOG(kLogError, "Could not read config path");
  return false;
}

// A protector from the seams is borrowed, not owned, so it must outlive this object. When there is
// none, the constructor has filled ownProtector_.
ISecretProtector& GlobalConfig::Protector() {
  return seams_.protector != nullptr ? *seams_.protector : *ownProtector_;
}

// Fields are cleared before the file is opened, so keys absent from the file come out empty and a
// false return leaves the record blank. Saving after a failed load would write those blanks over
// the file. proxyMode is not reset: without its key it keeps the earlier value, 1 on a new object.
bool GlobalConfig::Load() {
  proxyHost.clear();
  proxyPort.clear();
  proxyUsername.clear();
  proxyPassword.clear();
  unattendedPassword.clear();
  reportUser.clear();
  reportPassword.clear();
  alias.clear();
  addressToken.clear();
  justUpdated = justInstalled = justUpdateFailed = startFrontend = false;
  extras_.clear();
  foreignProxyPassword_.clear();
  foreignUnattendedPassword_.clear();
  foreignReportPassword_.clear();

  std::string path;
  if (!Path(path)) return false;
  std::string bytes;
  if (!ReadWithRetries(path, bytes)) return false;

  ConfigLineReader reader(bytes);
  std::u16string key, value;
  while (reader.ReadConfigLine(key, value)) {
    if (key == kProxyMode) {
      proxyMode = ParseDecimal(value);
    } else if (key == kProxyHost) {
      proxyHost = Utf16ToUtf8(value);
    } else if (key == kProxyPort) {
      proxyPort = Utf16ToUtf8(value);
    } else if (key == kProxyUsername) {
      proxyUsername = Utf16ToUtf8(value);
    } else if (key == kProxyPassword || key == kUnattendedPassword || key == kReportPassword) {
      std::string& field = key == kProxyPassword ? proxyPassword
                           : key == kUnattendedPassword ? unattendedPassword
                                                        : reportPassword;
      std::string& foreign = key == kProxyPassword ? foreignProxyPassword_
                             : key == kUnattendedPassword ? foreignUnattendedPassword_
                                                          : foreignReportPassword_;
      // For a foreign secret the field holds the stored form itself. The copy lets Save tell an
      // untouched field from a password set since the load.
      if (OpenSecret(Protector(), Utf16ToUtf8(value), field) == StoredSecret::kForeign) foreign = field;
    } else if (key == kReportUser) {
      reportUser = Utf16ToUtf8(value);
    } else if (key == kAlias) {
      alias = Utf16ToUtf8(value);
    } else if (key == kAddressToken) {
      addressToken = Utf16ToUtf8(value);
    } else if (key == kJustUpdated) {
      // The presence of the key sets the flag and its value is ignored, so a line with the value 0
      // also counts as true. Save therefore leaves the line out when the flag is false.
      justUpdated = true;
    } else if (key == kJustInstalled) {
      justInstalled = true;
    } else if (key == kJustUpdateFailed) {
      justUpdateFailed = true;
    } else if (key == kStartFrontend) {
      startFrontend = true;
    } else if (!key.empty()) {
      // A repeated unknown key keeps its first position and takes the last value, so keys in
      // extras_ stay unique. Known keys also end up with their last value.
      auto it = std::find_if(extras_.begin(), extras_.end(), [&](const auto& e) { return e.first == key; });
      if (it != extras_.end()) {
        it->second = value;
      } else {
        extras_.emplace_back(key, value);
      }
    }
  }
  // Has to follow the loop, because proxyMode is known only then. In mode 1 the system's values
  // replace a host and port read from the file.
  ReadSystemProxy();
  return true;
}

// The result covers finding the path and replacing the file. A secret that cannot be sealed only
// loses its own line and is logged, while the other settings are still written.
bool GlobalConfig::Save() {
  // The mode may have been switched to 1 since the load, so host and port are refreshed here too.
  ReadSystemProxy();
  std::string path;
  if (!Path(path)) return false;

  ConfigLineWriter out;
  out.WriteConfigLine(kProxyMode, Utf8ToUtf16(std::to_string(proxyMode)));
  std::string stored;
  // The proxy details go to the file only in mode 2. Saving in mode 0 or 1 removes them from the
  // file, including user name and password, and the next Load clears them from memory.
  if (proxyMode == 2) {
    out.WriteConfigLine(kProxyHost, Utf8ToUtf16(proxyHost));
    out.WriteConfigLine(kProxyPort, Utf8ToUtf16(proxyPort));
    out.WriteConfigLine(kProxyUsername, Utf8ToUtf16(proxyUsername));
    // An empty proxy password still gets its line, unlike the two other secrets, which are left
    // out when empty.
    if (proxyPassword.empty()) {
      out.WriteConfigLine(kProxyPassword, u"");
    } else if (StoredFormOf(Protector(), proxyPassword, foreignProxyPassword_, stored)) {
      out.WriteConfigLine(kProxyPassword, Utf8ToUtf16(stored));
    }
  }
  if (!unattendedPassword.empty() &&
      StoredFormOf(Protector(), unattendedPassword, foreignUnattendedPassword_, stored)) {
    out.WriteConfigLine(kUnattendedPassword, Utf8ToUtf16(stored));
  }
  out.WriteConfigLineUtf8(kReportUser, reportUser);
  if (!reportPassword.empty() && StoredFormOf(Protector(), reportPassword, foreignReportPassword_, stored)) {
    out.WriteConfigLine(kReportPassword, Utf8ToUtf16(stored));
  }
  out.WriteConfigLineUtf8(kAlias, alias);
  out.WriteConfigLineUtf8(kAddressToken, addressToken);
  if (justUpdated) out.WriteConfigLine(kJustUpdated, u"1");
  if (justInstalled) out.WriteConfigLine(kJustInstalled, u"1");
  if (justUpdateFailed) out.WriteConfigLine(kJustUpdateFailed, u"1");
  if (startFrontend) out.WriteConfigLine(kStartFrontend, u"1");
  // Unknown keys go last, in the order they were first seen, so settings this class does not
  // understand survive a load and save.
  for (const auto& [key, value] : extras_) out.WriteConfigLine(key, value);
  return ReplaceWithRetries(path, out.Bytes(), kConfigOpenAttempts);
}

void GlobalConfig::ReadSystemProxy() {
  if (proxyMode != 1) return;
  // Cleared before the query, so a failed or empty answer leaves no proxy rather than an outdated
  // one.
  proxyHost.clear();
  proxyPort.clear();
  std::string text;
  const bool read = seams_.systemProxy ? seams_.systemProxy(text) : config_platform::QuerySystemProxy(text);
  if (!read) {
    TLOG(kLogError, "Could not retrieve proxy configuration from windows");
    return;
  }
  if (!text.empty()) ParseProxyText(text, proxyHost, proxyPort);
}

// An absent key and a key stored with an empty value both return an empty string.
std::string GlobalConfig::ExtraValue(const std::string& key) const {
  const std::u16string wanted = Utf8ToUtf16(key);
  for (const auto& [k, v] : extras_) {
    if (k == wanted) return Utf16ToUtf8(v);
  }
  return {};
}

// Changes memory only; Save puts it on disk. The key should not be one Load handles itself: its
// line would be written after the regular one and win at the next load.
void GlobalConfig::SetExtraValue(const std::string& key, const std::string& value) {
  const std::u16string wanted = Utf8ToUtf16(key);
  auto it = std::find_if(extras_.begin(), extras_.end(), [&](const auto& e) { return e.first == wanted; });
  if (value.empty()) {
    if (it != extras_.end()) extras_.erase(it);
  } else if (it != extras_.end()) {
    it->second = Utf8ToUtf16(value);
  } else {
    extras_.emplace_back(wanted, Utf8ToUtf16(value));
  }
}

// ---- LocalConfig ----

LocalConfig::LocalConfig(ConfigSeams seams) : seams_(std::move(seams)) {}

bool LocalConfig::Load(const std::string& otherPath) {
  displayName.clear();
  // An explicit path takes precedence even over the seams. Save does not remember it, so loading
  // from another path and then saving copies those settings into the regular per-user file.
  std::string path = !otherPath.empty() ? otherPath : seams_.filePath;
  if (path.empty() && !config_platform::DataFilePath(false, "usersettings.conf", path)) {
    TLOG(kLogError, "Could not read config path");
    return false;
  }
  std::string bytes;
  if (!ReadWithRetries(path, bytes)) return false;
  ConfigLineReader reader(bytes);
  std::u16string key, value;
  while (reader.ReadConfigLine(key, value)) {
    if (key == kDisplayName) displayName = Utf16ToUtf8(value);
    if (key == kTrayUuid) trayUuid = Utf16ToUtf8(value);
  }
  return true;
}

bool LocalConfig::Save() {
  std::string path = seams_.filePath;
  if (path.empty() && !config_platform::DataFilePath(false, "usersettings.conf", path)) {
    TLOG(kLogError, "Could not read config path");
    return false;
  }
  ConfigLineWriter out;
  out.WriteConfigLineUtf8(kDisplayName, displayName);
  out.WriteConfigLineUtf8(kTrayUuid, trayUuid);
  return ReplaceWithRetries(path, out.Bytes(), kConfigOpenAttempts);
}

// Clears the memory only; the file stays as it is until a Save.
void LocalConfig::Destroy() {
  displayName.clear();
  trayUuid.clear();
}

// ---- LastConnectionsList ----

// The protector is made here, not on first use, because ReadLastConnections runs without the lock.
LastConnectionsList::LastConnectionsList(ConfigSeams seams) : seams_(std::move(seams)) {
  // User scope: a hash sealed here can be opened only by the same account.
  if (seams_.protector == nullptr) ownProtector_ = config_platform::CreateProtector(false);
}

bool LastConnectionsList::Path(std::string& path) const {
  if (!seams_.filePath.empty()) {
    path = seams_.filePath;
    return true;
  }
  return config_platform::DataFilePath(false, "last_connections.conf", path);
}

ISecretProtector& LastConnectionsList::Protector() {
  return seams_.protector != nullptr ? *seams_.protector : *ownProtector_;
}

// Makes one attempt without retries and does not create a missing file; a failed read gives an
// empty list. It leaves entries_ alone, which is why it can run without the lock.
std::vector<LastConnection> LastConnectionsList::ReadLastConnections() {
  std::vector<LastConnection> list;
  std::string path, bytes;
  int error = 0;
  if (!Path(path) || config_platform::ReadWholeFile(path, bytes, error) != config_platform::ReadResult::kOk) return list;

  ConfigLineReader reader(bytes);
  std::u16string address, field;
  bool inField = false;
  // The size is tested before the next character is taken, so reading ends at 20 entries. Text
  // becomes an entry only when a line break arrives, and the breaks below end the read but keep
  // the entries already collected.
  for (char16_t c; list.size() < kLastConnectionsLimit && reader.Next(c);) {
    if (c == u'\n') {
      LastConnection entry;
      entry.address = Utf16ToUtf8(address);
      const StoredSecret kind = OpenSecret(Protector(), Utf16ToUtf8(field), entry.password);
      // Only a clear hash has a known length; a sealed one from another account is kept.
      if (kind == StoredSecret::kClear && entry.password.size() > kClearHashLimit) break;
      entry.sealed = kind == StoredSecret::kForeign;
      // A line without an address is skipped, and reading goes on with the next one.
      if (!entry.address.empty()) list.push_back(std::move(entry));
      address.clear();
      field.clear();
      inField = false;
    } else if (!inField && c == u';') {
      // Only the first separator splits the line; later ones become part of the password field.
      inField = true;
    } else if (!inField) {
      if (address.size() >= kAddressLimit) break;
      address.push_back(c);
    } else {
      if (field.size() >= kConfigPartLimit) break;
      field.push_back(c);
    }
  }
  return list;
}

// Add calls this with the mutex held, since it walks entries_.
void LastConnectionsList::Write() {
  std::string path;
  if (!Path(path)) return;
  ConfigLineWriter out;
  for (const LastConnection& entry : entries_) {
    out.Write(Utf8ToUtf16(entry.address));
    out.Write(u";");
    std::string stored;
    // A sealed entry is written back verbatim. The flag does the work of the kept copies in
    // GlobalConfig, so the call below passes an empty foreign form. An entry without a hash, or
    // one whose sealing fails, keeps its address with nothing after the separator.
    if (entry.sealed) {
      out.Write(Utf8ToUtf16(entry.password));
    } else if (!entry.password.empty() && StoredFormOf(Protector(), entry.password, {}, stored)) {
      out.Write(Utf8ToUtf16(stored));
    }
    out.EndLine();
  }
  // A single attempt, so Add never sleeps while holding the lock.
  ReplaceWithRetries(path, out.Bytes(), 1);
}

// Takes the mutex itself, so the caller must not already hold it. A null passwordHash stores an
// empty password, even if the address had one before.
void LastConnectionsList::Add(const std::string& address, const std::string* passwordHash) {
  // An address is one field of a ";"-separated line: one that holds a separator or a line
  // break could not be read back as itself.
  if (address.empty() || address.find_first_of(";\r\n") != std::string::npos) {
    TLOG(kLogWarning, "Last connection not stored: the address holds a separator");
    return;
  }
  std::lock_guard lock(mutex);
  // Removing the old entry first keeps addresses unique and lets a known one move to the front
  // without pushing another out. A new address on a full list makes 21 entries, and the resize
  // drops the oldest.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const LastConnection& e) { return e.address == address; }),
                 entries_.end());
  LastConnection entry;
  entry.address = address;
  if (passwordHash != nullptr) entry.password = *passwordHash;
  entries_.insert(entries_.begin(), std::move(entry));
  if (entries_.size() > kLastConnectionsLimit) entries_.resize(kLastConnectionsLimit);
  Write();
}

void LastConnectionsList::Reload() {
  // The file is read before the lock is taken, so other threads wait only for the move.
  std::vector<LastConnection> fresh = ReadLastConnections();
  std::lock_guard lock(mutex);
  entries_ = std::move(fresh);
}

std::vector<LastConnection> LastConnectionsList::Entries() {
  std::lock_guard lock(mutex);
  return entries_;
}

}  // namespace torvix
