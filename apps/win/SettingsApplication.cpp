/*
 * Joins the settings window to the background process in both directions. OnRecord turns arriving
 * records into SettingsUpdate copies and queues them for the window, while the listener calls made
 * by the pages become records that Send writes upstream. Run fixes the order: shell, reply thread,
 * window, message loop, and at the end the queue is stopped before the shell is finished.
 */
#include "apps/win/SettingsApplication.h"

#include <memory>

#include "core/Log.h"

namespace torvix {

// The pages are given *this before the application is fully built. That works because they only
// store the reference and call it later, from their message handlers.
SettingsApplication::SettingsApplication() : window_(*this), shell_(kSettingsShellRole) {}

int SettingsApplication::Run(HINSTANCE instance) {
  if (shell_.Start(instance) != kConnectDone) return 0;
  // The greeting carries the stored settings: read it while the window is being made, and
  // show it once the window is there.
  shell_.StartReplyThread(nullptr, [this](std::span<const uint8_t> slot) { return OnRecord(slot); });
  if (!window_.Create(nullptr)) {
    // Logged first, since the teardown calls below could overwrite the thread's last error.
    TLOG(kLogError, "The settings window could not be created: %lu", ::GetLastError());
    // Has to come before Finish: a reply thread still waiting in QueueUpdate for room could not be
    // joined.
    window_.StopUpdates();
    shell_.Finish();
    return 0;
  }
  shell_.SetReplyWindow(window_.hwnd);
  shell_.RunMessageLoop(window_.hwnd);
  window_.StopUpdates();
  shell_.Finish();
  return 0;
}

// Reply thread: copies out, never touches the window.
RecordVerdict SettingsApplication::OnRecord(std::span<const uint8_t> slot) {
  SettingsUpdate update;
  switch (RecordKindOf(slot)) {
    case kRecordBackendState: {
      BackendStateRecord record;
      if (!CopyRecord(slot, record)) return RecordVerdict::kContinue;
      update.kind = SettingsUpdate::Kind::kBackendState;
      update.number = record.controllerState;
      update.alias = FieldText(record.alias);
      break;
    }
    case kRecordSettings: {
      // This copy holds the proxy password in plain text, so it is overwritten before it is freed.
      // SecureZeroMemory is used because a plain memset just before the release may be optimised
      // away.
      auto record = std::make_unique<SettingsRecord>();
      if (!CopyRecord(slot, *record)) return RecordVerdict::kContinue;
      update.kind = SettingsUpdate::Kind::kSettings;
      update.number = record->proxyMode;
      update.address = FieldText(record->proxyHost);
      update.port = FieldText(record->proxyPort);
      update.user = FieldText(record->proxyUser);
      update.password = FieldText(record->proxyPassword);
      update.unattendedSet = record->unattended != 0;
      ::SecureZeroMemory(record.get(), sizeof *record);
      break;
    }
    case kRecordOpenSettings: {
      OpenSettingsRecord record;
      if (!CopyRecord(slot, record)) return RecordVerdict::kContinue;
      update.kind = SettingsUpdate::Kind::kOpenSettings;
      update.showAlias = record.showAlias != 0;
      update.showProxy = record.showProxy != 0;
      break;
    }
    case kRecordAlias: {
      AliasRecord record;
      if (!CopyRecord(slot, record)) return RecordVerdict::kContinue;
      update.kind = SettingsUpdate::Kind::kAliasResult;
      update.number = record.code;
      break;
    }
    default:
      return RecordVerdict::kContinue;
  }
  // Returns false once the queue is stopped. The update is then dropped, and the thread carries on
  // until Finish ends it.
  window_.QueueUpdate(std::move(update));
  return RecordVerdict::kContinue;
}

void SettingsApplication::Send(const void* record, size_t length, const char* what) {
  // A failed write is only logged. The page is not told, so its controls stay as they were after
  // the click.
  const int result = shell_.Connection().Upstream().Write(record, length);
  if (result != kChannelDone) TLOG(kLogWarning, "The %s was not sent (%d)", what, result);
}

void SettingsApplication::OnSaveProxySettings(uint32_t mode, std::string_view address, std::string_view port,
                                              std::string_view user, std::string_view password) {
  // The proxy and the unattended access share one record type, each with its own valid flag. Only
  // proxyValid is set here, so the record speaks for the proxy alone.
  auto record = std::make_unique<SettingsRecord>();
  record->proxyValid = 1;
  record->proxyMode = mode;
  if (mode == kProxyManual) {
    SetFieldText(record->proxyHost, address);
    SetFieldText(record->proxyPort, port);
    SetFieldText(record->proxyUser, user);
    SetFieldText(record->proxyPassword, password);
  }
  Send(record.get(), sizeof *record, "proxy change");
  ::SecureZeroMemory(record.get(), sizeof *record);
}

void SettingsApplication::OnSetUnattendedPassword(std::string_view passwordHash) {
  auto record = std::make_unique<SettingsRecord>();
  record->unattendedValid = 1;
  record->unattended = 1;
  SetFieldText(record->unattendedHash, passwordHash);
  Send(record.get(), sizeof *record, "unattended access password");
  ::SecureZeroMemory(record.get(), sizeof *record);
}

void SettingsApplication::OnRemoveUnattendedPassword() {
  auto record = std::make_unique<SettingsRecord>();
  record->unattendedValid = 1;
  record->unattended = 0;
  Send(record.get(), sizeof *record, "removal of the unattended access password");
}

void SettingsApplication::OnRegisterAlias(std::string_view alias) {
  AliasRecord record;
  // 5 is the code for no result, the last row of the table in AliasPanel::OnAliasResult, so the
  // request carries no answer.
  record.code = 5;
  SetFieldText(record.alias, alias);
  record.registerAlias = 1;
  Send(&record, sizeof record, "alias request");
}

void SettingsApplication::OnRemoveAlias() {
  AliasRecord record;
  record.code = 5;
  record.registerAlias = 0;
  Send(&record, sizeof record, "alias removal");
}

int RunSettingsRole(HINSTANCE instance) {
  SettingsApplication application;
  return application.Run(instance);
}

}  // namespace torvix
