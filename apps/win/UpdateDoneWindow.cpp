/*
 * Formats the version message while the window is being constructed, then hands that window to a
 * dialog application whose result the role returns.
 */
#include "apps/win/UpdateDoneWindow.h"

#include <cstdio>
#include <string>

#include "apps/win/DialogApplication.h"

namespace torvix {
namespace {

std::string UpdateDoneText() {
  // With "3.1" the text takes 44 characters plus the terminator; snprintf would cut a longer one
  // at 95.
  char text[96];
  std::snprintf(text, sizeof text, kUpdateDoneFormat, kProgramVersion);
  return text;
}

}  // namespace

UpdateDoneWindow::UpdateDoneWindow() : InfoDialogWindow(UpdateDoneText()) {}

int RunUpdateDialogRole(HINSTANCE instance) {
  UpdateDoneWindow window;
  DialogApplication dialog(window, DialogTie::kBackgroundProcess);
  return dialog.Run(instance);
}

}  // namespace torvix
