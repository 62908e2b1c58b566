/*
 * Joins the settings window, the shell's connection and the stored profile. A save runs from the
 * page through the listener into the configuration and then upstream as a record. A
 * profile-changed record coming in goes from the reply thread through a posted message to
 * LoadProfile on the UI thread. LoadProfile sends no record itself, so the echo of this process's
 * own change ends there.
 */
#include "apps/win/LocalSettingsApplication.h"

#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/ProcessUtils.h"

namespace torvix {

LocalSettingsApplication::LocalSettingsApplication()
    : window_(*this, [this] { LoadProfile(); }), shell_(kLocalSettingsShellRole) {}

int LocalSettingsApplication::Run(HINSTANCE instance) {
  if (shell_.Start(instance) != kConnectDone) return 0;
  if (!window_.Create(nullptr)) {
    TLOG(kLogError, "The personal settings window could not be created: %lu", ::GetLastError());
    return 0;
  }
  LoadProfile();
  shell_.StartReplyThread(window_.hwnd, [this](std::span<const uint8_t> slot) {
    if (RecordKindOf(slot) == kRecordProfileChanged) window_.RequestProfileReload();
    return RecordVerdict::kContinue;
  });
  shell_.RunMessageLoop(window_.hwnd);
  shell_.Finish();
  return 0;
}

void LocalSettingsApplication::LoadProfile() {
  std::string name;
  {
    // The lock covers the file work and is released before the window is touched; the name leaves
    // the block as a local copy.
    std::lock_guard lock(config_.mutex);
    config_.Load();
    if (config_.displayName.empty()) {
      config_.displayName = GetInteractiveUserName();
      if (!config_.Save()) TLOG(kLogWarning, "The display name could not be saved");
    }
    name = config_.displayName;
  }
  window_.Profile().ShowDisplayName(name);
  window_.Profile().LoadPicture();
}

void LocalSettingsApplication::OnSaveDisplayName(std::string_view name) {
  {
    std::lock_guard lock(config_.mutex);
    // Loading first applies the new name to the file's present state, not to what an earlier load
    // left in memory.
    config_.Load();
    config_.displayName = std::string(name);
    if (!config_.Save()) TLOG(kLogWarning, "The display name could not be saved");
  }
  // The record is its kind byte alone and carries no name, so this process reads the profile again
  // when one arrives.
  const uint8_t record = kRecordProfileChanged;
  const int result = shell_.Connection().Upstream().Write(&record, sizeof record);
  if (result != kChannelDone) TLOG(kLogWarning, "The profile change was not sent (%d)", result);
}

// The machine-wide settings can only be changed with administrator rights when the
// background process is the service.
void LocalSettingsApplication::OnOpenGlobalSettings() { LaunchSelf(machineWideChannel, "--settings"); }

void LocalSettingsApplication::OnProblemReport() { LaunchSelf(false, "--problem_report"); }

int RunLocalSettingsRole(HINSTANCE instance) {
  LocalSettingsApplication application;
  return application.Run(instance);
}

}  // namespace torvix
