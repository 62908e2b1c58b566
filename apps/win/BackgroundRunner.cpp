#include "apps/win/BackgroundRunner.h"

#include "core/ConfigFiles.h"
#include "core/Log.h"
#include "maintenance/win/UpdateClient.h"
#include "net/Controller.h"
#include "net/ControllerLink.h"
#include "net/ControllerSettings.h"
#include "net/win/ControllerHostWin.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "net/win/SessionHandler.h"
#include "net/win/TlsContexts.h"

namespace torvix {
namespace {

// Members in the order they depend on each other: the settings record and the list of last
// connections first, the TLS connection and the client's seams, the client, and the
// session handler, which reports to the client.
class BackgroundRunner final : public IBackgroundRunner {
 public:
  BackgroundRunner(bool service, const BackgroundRunnerSeams& seams)
      : config_(service),
        tls_(ControlTlsContext(), &socket_),
        link_(tls_),
        settings_(config_, seams.controlPort),
        host_(service),
        update_(settings_.Endpoints().updateHost, seams.updatePort, &config_),
        controller_(service, Controller::Seams{link_, settings_, host_, update_}, seams.controllerTimings),
        handler_(service, config_, lastConnections_, controller_, seams.sessionTimings) {
    lastConnections_.Reload();
    controller_.SetSessions(&handler_);
  }

  // The client's threads run the handler's tick: they end before the handler goes.
  ~BackgroundRunner() override {
    controller_.Stop();
    controller_.Join();
  }

  void Start() override { controller_.Start(); }
  void Stop() override { controller_.Stop(); }
  DWORD WaitUntilEnded() override {
    controller_.Join();
    return 0;
  }
  void OnConsoleDisconnect() override { handler_.OnSystemContextLost(); }

 private:
  GlobalConfig config_;
  LastConnectionsList lastConnections_;
  NetworkSocketWin socket_;
  SSLSocket tls_;
  SocketControlLink link_;
  ControllerSettings settings_;
  ControllerHostWin host_;
  UpdateClientWin update_;
  Controller controller_;
  SessionHandler handler_;
};

}  // namespace

std::unique_ptr<IBackgroundRunner> CreateBackgroundRunner(bool service, const BackgroundRunnerSeams& seams) {
  if (!InitTlsContexts()) TLOG(kLogError, "TLS could not be set up");
  if (!InitWinsock()) TLOG(kLogError, "Winsock could not be started");
  return std::make_unique<BackgroundRunner>(service, seams);
}

}  // namespace torvix
