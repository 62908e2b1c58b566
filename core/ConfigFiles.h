// The three configuration files of the program:
//   GlobalConfig         "settings.conf" (machine-wide for the service, else per user)
//   LocalConfig          "usersettings.conf" (per user)
//   LastConnectionsList  "last_connections.conf" (per user)
// Each record has its own mutex; callers hold it around Load, the change and Save, so a
// read-modify-write is atomic within the process. Processes do not coordinate: opening is
// retried (20 attempts, 100 ms apart) to bridge moments when another process holds a file.
// Saves replace the file in one step. Secrets are stored sealed (machine scope in
// settings.conf, user scope in last_connections.conf); clear values of older files are read
// and sealed at the next save; sealed values this account cannot open are kept as they are.
//
// ConfigSeams exist for tests only (a file path, a deterministic protector, a proxy source);
// the product constructs the records without them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ConfigText.h"

namespace torvix {

struct ConfigSeams {
  std::string filePath;                                  // empty: the data-folder file
  ISecretProtector* protector = nullptr;                 // null: Windows data protection
  std::function<bool(std::string& proxyText)> systemProxy;  // empty: the user's Windows proxy
};

inline constexpr int kConfigOpenAttempts = 20;
inline constexpr unsigned kConfigRetryMs = 100;

class GlobalConfig {
 public:
  explicit GlobalConfig(bool machineWide, ConfigSeams seams = {});

  std::mutex mutex;
  void Lock() { mutex.lock(); }
  void Unlock() { mutex.unlock(); }

  bool Load();
  bool Save();
  // In proxy mode 1: proxy host and port := the current user's Windows proxy.
  void ReadSystemProxy();

  // Keys this class does not know, kept from Load to Save (UTF-8).
  std::string ExtraValue(const std::string& key) const;
  void SetExtraValue(const std::string& key, const std::string& value);  // empty value: removed

  const bool machineWide;
  int proxyMode = 1;  // 0 none, 1 the Windows proxy, 2 the configured one
  std::string proxyHost;
  std::string proxyPort;
  std::string proxyUsername;
  std::string proxyPassword;
  std::string unattendedPassword;  // upper-case hex SHA-256 of the password
  // The account of the problem-report upload; the password is stored sealed. No account is
  // built in: without one the report is not sent.
  std::string reportUser;
  std::string reportPassword;
  std::string alias;
  std::string addressToken;
  bool justUpdated = false;
  bool justInstalled = false;
  bool justUpdateFailed = false;
  bool startFrontend = false;

 private:
  bool Path(std::string& path) const;
  ISecretProtector& Protector();

  ConfigSeams seams_;
  std::unique_ptr<ISecretProtector> ownProtector_;
  std::vector<std::pair<std::u16string, std::u16string>> extras_;
  // Stored forms read but not openable here; a field still holding one is saved unchanged.
  std::string foreignProxyPassword_;
  std::string foreignUnattendedPassword_;
  std::string foreignReportPassword_;
};

class LocalConfig {
 public:
  explicit LocalConfig(ConfigSeams seams = {});

  std::mutex mutex;
  void Lock() { mutex.lock(); }
  void Unlock() { mutex.unlock(); }

  // From `otherPath` when given, else from the per-user file.
  bool Load(const std::string& otherPath = {});
  bool Save();
  // Back to the defaults (both texts empty).
  void Destroy();

  std::string displayName;
  std::string trayUuid;

 private:
  ConfigSeams seams_;
};

struct LastConnection {
  std::string address;
  // Upper-case hex SHA-256 of the password used, or empty. When `sealed` is set it is the
  // stored form that this account cannot open (written by another account), kept as it is.
  std::string password;
  bool sealed = false;
};

inline constexpr size_t kLastConnectionsLimit = 20;

class LastConnectionsList {
 public:
  explicit LastConnectionsList(ConfigSeams seams = {});

  std::mutex mutex;

  // Reads the file without the lock (newest first, at most 20).
  std::vector<LastConnection> ReadLastConnections();
  // Under the lock: the address moves to the front (with this password field), the list is
  // cut to 20 and written.
  void Add(const std::string& address, const std::string* passwordHash);
  // Under the lock: the list := ReadLastConnections().
  void Reload();
  std::vector<LastConnection> Entries();  // a copy, under the lock

 private:
  bool Path(std::string& path) const;
  ISecretProtector& Protector();
  void Write();

  ConfigSeams seams_;
  std::unique_ptr<ISecretProtector> ownProtector_;
  std::vector<LastConnection> entries_;
};

}  // namespace torvix
