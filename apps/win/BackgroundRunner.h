// The background process's work: the connection to the control server with its session
// handler, for the Windows service and for the local background process ("--local_service").
//
// The entry (apps/win/ServiceEntry.cpp) creates one runner, calls Start once, and then waits
// in WaitUntilEnded until the client has stopped: on a stop request from an interactive
// process, a service STOP, a local channel that cannot listen, or, for the local background
// process, when no user window is left. Stop and OnConsoleDisconnect may be called from any
// thread (the service control handler) while WaitUntilEnded waits.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "net/ControllerTimings.h"
#include "net/ServerEndpoints.h"
#include "net/SessionTypes.h"

namespace torvix {

class IBackgroundRunner {
 public:
  virtual ~IBackgroundRunner() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;                 // any thread
  virtual DWORD WaitUntilEnded() = 0;      // returns the exit code of the wait
  virtual void OnConsoleDisconnect() = 0;  // any thread
};

// The product runs with the defaults. Test programs that run the real background process
// against fakes hand in their fakes' ports and scaled waits; nothing outside the process
// can change them.
struct BackgroundRunnerSeams {
  std::string controlPort = kControlServerPort;
  std::string updatePort = kUpdateServerPort;
  ControllerTimings controllerTimings = kControllerTimings;
  SessionTimings sessionTimings = kSessionTimings;
};

// `service`: the Windows service (machine-wide settings and channel); otherwise the local
// background process of the user. Also starts Winsock and the TLS contexts of the process.
std::unique_ptr<IBackgroundRunner> CreateBackgroundRunner(bool service, const BackgroundRunnerSeams& seams = {});

}  // namespace torvix
