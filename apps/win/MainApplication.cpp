/*
 * Runs the main window on two threads. The main thread pumps the window's messages, while the
 * shell's reply thread passes each record from the background process to OnRecord, which updates
 * the window. The listener methods go the other way and send the user's requests upstream. Both
 * sides share the session id, which is atomic, and the settings, which are used under their own
 * mutex.
 */
#include "apps/win/MainApplication.h"

#include "apps/win/Main.h"
#include "apps/win/PendingRoles.h"
#include "core/ConstantTables.h"
#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/ProcessUtils.h"

namespace torvix {

// The id starts as a random number and is replaced by the one in each session status record;
// OnCancelConnect sends whichever it holds.
MainApplication::MainApplication(double helloVersion)
    : window_(*this), shell_(kMainWindowShellRole, helloVersion), sessionId_(RandomU64()) {}

bool MainApplication::Run(HINSTANCE instance) {
  const int connected = shell_.Start(instance);
  // Any connection failure other than the refusal ends the role quietly as false.
  if (connected != kConnectDone) return connected == kConnectRefusedAsNewer;
  // The window has to exist before the reply thread starts, since that thread is given its handle
  // and OnRecord writes to it.
  if (!window_.Create(nullptr)) {
    TLOG(kLogError, "The main window could not be created");
    return false;
  }
  shell_.StartReplyThread(window_.hwnd, [this](std::span<const uint8_t> slot) { return OnRecord(slot); });
  {
    // The reply thread is already running and may reload the settings at the same moment, hence
    // the lock.
    std::lock_guard lock(config_.mutex);
    config_.Load();
  }
  window_.SetExpanded();
  shell_.RunMessageLoop(window_.hwnd);
  shell_.Finish();
  return false;
}

void MainApplication::ReloadProfile() {
  std::lock_guard lock(config_.mutex);
  config_.Load();
}

RecordVerdict MainApplication::OnRecord(std::span<const uint8_t> slot) {
  switch (RecordKindOf(slot)) {
    case kRecordBackendState: {
      BackendStateRecord record;
      // A record that cannot be copied is skipped, and the thread carries on with the next one.
      if (!CopyRecord(slot, record)) break;
      window_.OnBackendState(record.controllerState, record.reason, FieldText(record.ownAddress),
                             FieldText(record.alias));
      break;
    }
    case kRecordSessionStatus: {
      SessionStatusRecord record;
      if (!CopyRecord(slot, record)) break;
      sessionId_ = record.sessionId;
      window_.OnSessionState(record.state, record.endReason);
      // State 4 hides the window, and 5 or 6 brings it back; other states leave its visibility
      // alone.
      if (record.state == 4) window_.RequestShow(false);
      if (record.state == 5 || record.state == 6) window_.RequestShow(true);
      // Released: the background process lets this window go; acknowledged once, then the
      // reply thread ends and closes the window.
      if (record.released != 0) return RecordVerdict::kStopAfterThis;
      break;
    }
    case kRecordLastConnectionsChanged:
      // The record serves only as a signal; the list itself is read again here.
      window_.LastConnections().OfferEntries(lastConnections_.ReadLastConnections());
      break;
    case kRecordProfileChanged:
      ReloadProfile();
      window_.RequestExpand();
      break;
    default: break;
  }
  return RecordVerdict::kContinue;
}

std::string MainApplication::DisplayName() {
  std::string name;
  {
    // The lock covers just the copy of the name. The fallback to the interactive user's name runs
    // after it is released.
    std::lock_guard lock(config_.mutex);
    name = config_.displayName;
  }
  return name.empty() ? GetInteractiveUserName() : name;
}

// The sends wait for the upstream slot without a time-out, so no lock is held across them.
void MainApplication::OnConnect(std::string_view address) {
  const std::string name = DisplayName();
  if (!shell_.Connection().SendConnectRequest(address, name)) TLOG(kLogWarning, "The session request was not sent");
}

void MainApplication::OnConnectWithPassword(std::string_view address, std::string_view passwordHash) {
  const std::string name = DisplayName();
  if (!shell_.Connection().SendConnectWithPassword(address, passwordHash, name)) {
    TLOG(kLogWarning, "The session request was not sent");
  }
}

void MainApplication::OnCancelConnect() {
  if (!shell_.Connection().SendSessionCommand(kCommandEnd, sessionId_)) TLOG(kLogWarning, "The cancel was not sent");
}

void MainApplication::OnOpenSettings() { LaunchSelf(false, "--local_settings"); }

void MainApplication::OnInstallService() {
  // A service is installed, yet this channel is not the machine-wide one, so an elevated process
  // swaps the local background process for the service. Otherwise the background process is asked
  // to install.
  if (ServiceExists(kServiceName) && !machineWideChannel) {
    LaunchSelf(true, "--service_replace_local");
    return;
  }
  // The record consists of its kind byte alone.
  const uint8_t request = kRecordInstallRequest;
  const int result = shell_.Connection().Upstream().Write(&request, sizeof request);
  if (result != kChannelDone) TLOG(kLogWarning, "The install request was not sent (%d)", result);
}

int RunMainWindowRole(HINSTANCE instance) {
  MainApplication application;
  return application.Run(instance) ? kMainWindowRefusedAsNewer : 0;
}

}  // namespace torvix
