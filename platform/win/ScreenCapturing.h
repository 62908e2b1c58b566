// Builds the best screen capturer the session can have right now.
#pragma once

#include <memory>

#include "platform/IScreenCapturer.h"

namespace torvix {

// Desktop duplication when it starts within five attempts 100 ms apart, else GDI screen
// copy; null (logged as Critical) when neither works. `screen` is the position in the
// enumerated screen list. Blocks the caller for up to about half a second.
std::unique_ptr<IScreenCapturer> CreateScreenCapturer(int screen);

}  // namespace torvix
