// The Windows-service entry of TorvixService and the local background process.
//
// ServiceControlHandler runs on the service dispatcher's thread while ServiceMain waits for
// the background work to end; they share only the status record (under its lock), the stop
// event and the runner pointer, which ServiceMain publishes once.
#pragma once

#include <windows.h>

namespace torvix {

// "--service": hands the main thread to the service manager. Returns the last error when
// the process was not started by the service manager.
int RunServiceDispatcher();

// "--local_service": the background process in the user's session.
int RunLocalServiceRole(HINSTANCE instance);

}  // namespace torvix
