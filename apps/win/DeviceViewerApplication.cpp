#include "apps/win/DeviceViewerApplication.h"

#include <cstdio>

#include "apps/win/DialogApplication.h"
#include "core/ConstantTables.h"
#include "core/Log.h"
#include "core/Text.h"

namespace torvix {

DeviceViewerApplication::DeviceViewerApplication()
    : window_(&session_), shell_(kDeviceViewerShellRole), session_(window_, *this) {}

DeviceViewerApplication::~DeviceViewerApplication() { Shutdown(); }

void DeviceViewerApplication::Shutdown() {
  shell_.Connection().SignalClosed();
  reader_.Join();
  session_.Stop();
  shell_.Finish();
}

int DeviceViewerApplication::Run(HINSTANCE instance) {
  if (shell_.Start(instance) != kConnectDone) return 0;
  // The reader first: the background process waits only so long for its records to be read.
  reader_.Start(
      "DeviceViewerApplication", shell_.Connection(), session_,
      [this](std::span<const uint8_t> slot) {
        SessionStatusRecord status;
        if (RecordKindOf(slot) == kRecordSessionStatus && CopyRecord(slot, status)) endReason_ = status.endReason;
      },
      [this] { window_.OnChannelEnded(); });
  // Without a renderer the window stays hidden; the process still follows its channel.
  if (!window_.Create(nullptr) && window_.hwnd == nullptr) {
    Shutdown();
    return 0;
  }
  shell_.RunMessageLoop(window_.hwnd);
  Shutdown();
  return window_.ClosedByUser() ? 0 : static_cast<int>(endReason_.load());
}

bool DeviceViewerApplication::Send(const QueuedMessage& message) {
  return shell_.Connection().SendData(std::span<const uint8_t>(message.Data(), message.Size()));
}

int RunDeviceViewerRole(HINSTANCE instance) {
  int reason = 0;
  {
    DeviceViewerApplication application;
    reason = application.Run(instance);
  }
  // Told once the session and its connection are gone, by the info dialog, which closes by
  // itself should the background process go as well.
  if (reason != 0) {
    char text[256];
    std::snprintf(text, sizeof text, kDeviceSessionEndedText, Utf16ToUtf8(SessionCloseReasonText(reason)).c_str());
    RunInfoDialog(instance, text, DialogTie::kBackgroundProcess);
  }
  return 0;
}

}  // namespace torvix
