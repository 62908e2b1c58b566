// "--update_dialog": the message after an update, "Torvix wurde aktualisiert." with the
// version compiled into the running executable, in the info dialog's frame with its "Okay"
// button, tied to the background process that started it (apps/win/DialogApplication.h).
#pragma once

#include <windows.h>

#include "apps/win/InfoDialogWindow.h"

namespace torvix {

inline constexpr char kProgramVersion[] = "3.1";
inline constexpr char kUpdateDoneFormat[] = "Torvix wurde aktualisiert.\nNeue Version: %s";

class UpdateDoneWindow final : public InfoDialogWindow {
 public:
  UpdateDoneWindow();
};

int RunUpdateDialogRole(HINSTANCE instance);

}  // namespace torvix
