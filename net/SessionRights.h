// The decisions of the session handler that do not need Windows: who may change what, which
// interactive process may take a waiting session's place, how a settings record from a
// front end changes "settings.conf" and what a front end is told about the settings.
//
// As the Windows service the background process runs as SYSTEM while its local channel is
// open to every interactive user, so the rights below depend on the verified elevation of
// the process at the other end (BackendChannel::elevated) and on who started it. The local
// background process runs as the same user as every process it talks to; there every
// request counts, as it always did.
//
// Pure functions, any thread; ApplySettingsRecord expects the caller to hold the
// configuration's lock.
#pragma once

#include <cstdint>

#include "core/ChannelRecords.h"
#include "net/SessionTypes.h"

namespace torvix {

class GlobalConfig;

// A settings or alias change from a front end (it writes the machine-wide settings and
// registers names with the control server).
bool MayChangeSettings(bool service, bool channelElevated);
// Whether a front end may learn the proxy user and password.
bool MayReadProxyCredentials(bool service, bool channelElevated);
// Accept, accept with administrator rights and decline: as the service only from the
// on-screen display, which is the one that asks the user at this machine.
bool MayAnswerRequest(bool service, bool fromDisplay);
// The service elevates a host side only for a session that the user accepted with
// administrator rights; the local background process relies on the elevation prompt.
bool MayElevate(bool service, bool acceptedAsAdministrator);

// What the handler knows of a waiting session and of a process that just connected.
struct WaitingSession {
  bool waiting = false;
  bool elevatedWait = false;  // only an elevated process will do
  bool administrator = false;
  uint32_t processType = 0;
  uint32_t expectedProcessId = 0;  // the process started for it; 0 when not known
};
struct ConnectingProcess {
  uint32_t processType = 0;
  bool elevated = false;
  uint32_t processId = 0;
  bool startedHere = false;  // the background process started this id for this type
};
// Whether the process may become the session's interactive process. As the service only a
// process it started itself will do (the one started for this session, or one it started
// for this type that has not connected yet, such as an earlier restart that was slow to
// come up), so no other user's process can take a session's screen or input.
bool SessionTakesProcess(bool service, const WaitingSession& session, const ConnectingProcess& process);

// The settings record as the background process sends it to one front end; without the
// proxy credentials when `withCredentials` is false. Takes the fields from `config` as they
// are (the caller loads it under its lock).
SettingsRecord SettingsRecordFor(const GlobalConfig& config, bool withCredentials);

enum class SettingsChange { kSaved, kSavedReconnect };
// Applies a front end's settings record: Load, the proxy part (byte 2) and the unattended
// part (byte 3), Save. kSavedReconnect when the proxy part or byte 1 was set. A proxy mode
// other than 0, 1 or 2 leaves the proxy settings as they were.
SettingsChange ApplySettingsRecord(const SettingsRecord& record, GlobalConfig& config);

// Token comparison that takes the same time wherever the tokens differ.
bool TokensEqual(const SessionToken& a, const SessionToken& b);

}  // namespace torvix
