#include "apps/win/DialogApplication.h"

#include "apps/win/InfoDialogWindow.h"
#include "core/Log.h"

namespace torvix {

int DialogApplication::Run(HINSTANCE instance) {
  const bool tied = tie_ == DialogTie::kBackgroundProcess;
  if (tied) {
    const int connected = shell_.Start(instance);
    if (connected != kConnectDone) return connected;
  } else {
    shell_.Prepare(instance);
  }
  if (!window_.Create(nullptr)) {
    TLOG(kLogError, "The dialog window could not be created: %lu", ::GetLastError());
    shell_.Finish();
    return kDialogWindowFailed;
  }
  // Every record is only acknowledged: what counts is that the channel lives.
  if (tied) shell_.StartReplyThread(window_.hwnd, [](std::span<const uint8_t>) { return RecordVerdict::kContinue; });
  const int last = shell_.RunMessageLoop(window_.hwnd);
  shell_.Finish();
  return tied ? 0 : last;
}

int RunInfoDialog(HINSTANCE instance, std::string_view message, DialogTie tie) {
  InfoDialogWindow window(message);
  DialogApplication dialog(window, tie);
  return dialog.Run(instance);
}

int RunInstallDialogRole(HINSTANCE instance) {
  return RunInfoDialog(instance, "Torvix wurde installiert.", DialogTie::kBackgroundProcess);
}

void ShowStandaloneInfo(const char* text) {
  RunInfoDialog(::GetModuleHandleW(nullptr), text != nullptr ? text : "", DialogTie::kStandalone);
}

}  // namespace torvix
